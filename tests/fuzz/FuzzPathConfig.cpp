// Audio path configurations: parsed, then loaded through the program's loader and
// made into a path of the program's performance, which is dropped again.
#include <cstdint>
#include <string>

#include "document/Program.h"
#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/files/AudioPathConfig.h"
#include "platform/os/Text.h"
#include "tests/fuzz/FuzzSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CProgram& program = fuzz::AudioProgram();
    const std::string xml(reinterpret_cast<const char*>(data), size);
    music::AudioPathConfigData parsed;
    std::string error;
    // Text that does not parse stops here, before the scratch file and the loader come into it.
    if (FAILED(music::ParseAudioPathConfig(xml, &parsed, &error))) return 0;
    const std::u16string path = os::Utf8ToUtf16(fuzz::WriteScratch("path.xml", data, size));
    ComPtr<IUnknown> config;
    if (FAILED(program.LoadObjectFromFile(CLSID_DirectMusicAudioPathConfig, IID_IUnknown,
                                          path.c_str(), config.ReleaseAndGetVoidAddress())))
        return 0;
    ComPtr<IDirectMusicAudioPath> audioPath;
    // The result is not checked: with or without a path, the configuration still has to be
    // released below.
    program.GetPerformance()->CreateAudioPath(config.Get(), TRUE,
                                              audioPath.ReleaseAndGetAddressOf());
    audioPath = nullptr;
    // The loader caches by name and every input is written as path.xml, so the object must leave
    // the cache here; otherwise the next input could be handed this one's configuration.
    program.GetLoader()->ReleaseObjectByUnknown(config.Get());
    fuzz::Advance(5);
    return 0;
}
