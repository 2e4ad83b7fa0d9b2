/*
 * Checks in two steps that a path names a regular file and that the shared font store can load it,
 * and otherwise prints the reason under the command's name.
 */
#include "tools/corvel/SoundFontCheck.h"

#include <cstdio>
#include <filesystem>

#include "platform/music/sound/SoundFontBank.h"

namespace corvel_tool {

bool CheckSoundFont(const std::string& path, const char* command) {
    // With an error code status() does not throw; a missing path simply fails the regular-file
    // test.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::is_regular_file(status)) {
        std::fprintf(
            stderr, "corvel %s: cannot read sound font %s: %s\n", command, path.c_str(),
            std::filesystem::is_directory(status) ? "a folder, not a file" : "no such file");
        return false;
    }
    // The store keeps what it loaded, so the synthesizer's own load costs nothing more.
    int font = -1;
    if (FAILED(music::CFontStore::Shared()->LoadFile(path, &font))) {
        std::fprintf(stderr, "corvel %s: %s is not an SF2, SF3 or DLS collection\n", command,
                     path.c_str());
        return false;
    }
    return true;
}

}  // namespace corvel_tool
