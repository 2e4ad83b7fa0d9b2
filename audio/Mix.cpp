/*
 * Gives each channel's overrides their starting values, copies a whole mix at once, and searches
 * the channels for a collection name.
 */
#include "audio/Mix.h"

#include <cstring>

CMix::CMix() {
    for (int ch = 0; ch < kChannels; ++ch) {
        m_alVolume[ch] = 100;
        // Spreads the channels evenly from left to right: channel 0 gets 4, channel 15 gets 124.
        m_alPan[ch] = 8 * ch + 4;
        m_adwPatch[ch] = (ch == 9) ? kDrumKit : 0;
        m_abOverride[ch] = false;
        m_adwUseEmbedded[ch] = 0;
        m_abMuteInternal[ch] = false;
        m_aszDLSCollection[ch][0] = 0;
        m_alMIDIChannel[ch] = -1;
        m_alMIDIProgram[ch] = 0;
    }
}

void CMix::SetMix(const CMix* pSource) {
    if (pSource && pSource != this) *this = *pSource;
}

bool CMix::UsesDLSCollection(const char* pszDLSCollection) const {
    if (!pszDLSCollection) return false;
    for (int ch = 0; ch < kChannels; ++ch)
        if (std::strcmp(m_aszDLSCollection[ch], pszDLSCollection) == 0) return true;
    return false;
}
