#pragma once
// Audio path configurations: our XML files, e.g.
//   <AudioPathConfig Channels="128">
//     <Buffer Name="Main" PChannels="0-127" Volume="0" Send="Echo" SendVolume="-600" Reverb="1">
//       <Effect CLSID="{8E3CED0B-672E-4F8E-93D7-B8620F11C80A}" Name="Pcmtap" Data="00"/>
//     </Buffer>
//     <MixinBuffer Name="Echo"><Effect CLSID="{...}"/></MixinBuffer>
//   </AudioPathConfig>
// PChannels lists path channels as ranges ("0-15,32-47"); a channel plays through
// every buffer that lists it, numbered per channel in file order. Data is the effect's persisted
// state in hex, loaded through its IPersistStream.
#include <string>
#include <vector>

#include "platform/com/Unknown.h"

namespace music {

struct EffectConfig {
    CLSID clsid{};
    std::string name;
    std::vector<std::uint8_t> data;
    bool hasData = false;
};

struct BufferConfig {
    std::string name;
    bool mixin = false;
    bool reverb = false;  // the synthesizer adds its reverb to this buffer
    bool mono = false;    // a mono buffer (standard mono paths)
    std::vector<std::pair<DWORD, DWORD>> pchannels;  // [first, last] path channels
    LONG volume = 0;
    std::string send;  // a mix-in buffer's name, or empty
    LONG sendVolume = 0;
    std::vector<EffectConfig> effects;
};

struct AudioPathConfigData {
    DWORD channels = 0;
    std::vector<BufferConfig> buffers;  // ordinary buffers and mix-ins, in file order
};

// Parses and checks a configuration; the error names what is wrong.
HRESULT ParseAudioPathConfig(const std::string& xml, AudioPathConfigData* out,
                             std::string* error = nullptr);

// What a configuration object (CLSID_DirectMusicAudioPathConfig) holds.
struct IAudioPathConfigData : IUnknown {
    static constexpr IID kIid{
        0x7B0C3D58, 0x2E91, 0x4A6F, {0xA0, 0x4D, 0x83, 0x5B, 0x1E, 0x62, 0xC9, 0x07}};
    using Base = IUnknown;

    virtual const AudioPathConfigData& Config() = 0;

protected:
    ~IAudioPathConfigData() = default;
};

}  // namespace music
