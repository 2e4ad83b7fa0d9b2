#pragma once
// The one audio set-up every performance of this system takes: a dynamic stereo
// default path, 100 voices at 44100 Hz, the synthesizer made at once. Ours, not
// the platform's; a thin use of InitAudio, so callers keep its results.
#include "platform/music/DMusicPerformance.h"

namespace music {

inline HRESULT InitStereoAudio(IDirectMusicPerformance8* pPerformance, DWORD dwPChannelCount,
                               IDirectMusic** ppDirectMusic = nullptr) {
    DMUS_AUDIOPARAMS params{};
    params.dwSize = sizeof params;
    params.fInitNow = TRUE;
    params.dwValidData = DMUS_AUDIOPARAMS_VOICES | DMUS_AUDIOPARAMS_SAMPLERATE;
    params.dwVoices = 100;
    params.dwSampleRate = 44100;
    return pPerformance->InitAudio(ppDirectMusic, nullptr, nullptr, DMUS_APATH_DYNAMIC_STEREO,
                                   dwPChannelCount, DMUS_AUDIOF_ALL, &params);
}

}  // namespace music
