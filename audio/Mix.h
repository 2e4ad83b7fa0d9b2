#pragma once
// Per-channel overrides of a segment: instrument, volume, pan, MIDI channel,
// which embedded changes survive, and whether the synthesizer plays the channel.
// Read and Write live with the program file, in document/ElementFile.cpp.
#include "platform/os/BaseTypes.h"

namespace tinyxml2 {
class XMLElement;
}

constexpr DWORD UseEmbeddedPatch = 0x1;
constexpr DWORD UseEmbeddedVolume = 0x2;
constexpr DWORD UseEmbeddedPan = 0x4;
constexpr DWORD UseEmbeddedOther = 0x8000;

class CMix {
public:
    static constexpr int kChannels = 16;
    static constexpr std::size_t kDLSNameSize = 40;
    static constexpr DWORD kDrumKit = 0x80000000u;

    CMix();

    void SetMix(const CMix* pSource);
    // Any channel, overridden or not, naming the collection (case-sensitive).
    bool UsesDLSCollection(const char* pszDLSCollection) const;

    LONG GetVolume(int ch) const { return m_alVolume[ch]; }
    LONG GetPan(int ch) const { return m_alPan[ch]; }
    DWORD GetPatch(int ch) const { return m_adwPatch[ch]; }
    bool GetOverride(int ch) const { return m_abOverride[ch]; }
    DWORD GetUseEmbedded(int ch) const { return m_adwUseEmbedded[ch]; }
    bool GetMuteInternal(int ch) const { return m_abMuteInternal[ch]; }
    const char* GetDLSCollection(int ch) const { return m_aszDLSCollection[ch]; }
    LONG GetMIDIChannel(int ch) const { return m_alMIDIChannel[ch]; }
    LONG GetMIDIProgram(int ch) const { return m_alMIDIProgram[ch]; }

    // Reads the Mix child of a Segment element; writes one when a channel is overridden.
    bool Read(const tinyxml2::XMLElement* pSegmentItem);
    bool Write(tinyxml2::XMLElement* pParent) const;

    LONG m_alVolume[kChannels];
    LONG m_alPan[kChannels];
    DWORD m_adwPatch[kChannels];
    bool m_abOverride[kChannels];
    DWORD m_adwUseEmbedded[kChannels];
    bool m_abMuteInternal[kChannels];
    char m_aszDLSCollection[kChannels][kDLSNameSize];
    LONG m_alMIDIChannel[kChannels];
    LONG m_alMIDIProgram[kChannels];
};

// What the synthesizer is told to select on each channel of a mix once its collections are
// downloaded: a channel naming a collection selects that collection's own patch.
struct CChannelPatches {
    DWORD adwMix[CMix::kChannels] = {};       // the mix patch each entry was made for
    DWORD adwSounding[CMix::kChannels] = {};  // what to select instead
    bool abSet[CMix::kChannels] = {};
    DWORD Sounding(int ch, DWORD dwMixPatch) const {
        return abSet[ch] && adwMix[ch] == dwMixPatch ? adwSounding[ch] : dwMixPatch;
    }
};
