/*
 * Plays one wave placed at music time 0 of its track. Play takes a snapshot of the settings under
 * m_lock, decides whether the window starts the wave or enters it part-way, and sends at most one
 * message covering all that remains.
 */
#include "platform/music/core/WaveTrack.h"

#include "platform/os/ClockDomain.h"

namespace music {

REFERENCE_TIME CWaveData::Duration() const {
    if (m_rate == 0) return 0;
    // The size counts samples of all channels together: 88200 samples in 2 channels are 44100
    // frames.
    auto frames = static_cast<REFERENCE_TIME>(m_frames.size() / m_channels);
    return frames * os::kTicksPerSecond / m_rate;
}

void CWaveTrack::SetWave(IMusicWaveData* wave, REFERENCE_TIME duration, MUSIC_TIME musicLength,
                         DWORD pchannel, LONG volume) {
    std::lock_guard g(m_lock);
    m_wave = wave;
    m_duration = duration;
    m_musicLength = musicLength;
    m_pchannel = pchannel;
    m_volume = volume;
}

MUSIC_TIME CWaveTrack::MusicLength() const {
    std::lock_guard g(m_lock);
    return m_musicLength;
}

HRESULT CWaveTrack::Play(void*, MUSIC_TIME start, MUSIC_TIME end, MUSIC_TIME offset, DWORD flags,
                         IDirectMusicPerformance* perf, IDirectMusicSegmentState* state,
                         DWORD virtualId) {
    if (!perf) return E_POINTER;
    ComPtr<IMusicWaveData> wave;
    REFERENCE_TIME duration, skip = 0;
    MUSIC_TIME length, at;
    DWORD pchannel;
    LONG volume;
    {
        std::lock_guard g(m_lock);
        wave = m_wave;
        duration = m_duration;
        length = m_musicLength;
        pchannel = m_pchannel;
        volume = m_volume;
    }
    // The length is also the divisor for the skip below, so it must be positive here.
    if (!wave || length <= 0) return S_OK;
    if (start <= 0 && end > 0) {
        at = 0;
    } else if (EntersPartWay(flags) && start > 0 && start < length) {
        at = start;
        // Music position is scaled to wave time in proportion, multiplying first to keep
        // precision. With a duration of 1000000, a length of 1000 and start 250, 250000 is skipped
        // and 750000 remains.
        skip = duration * start / length;
    } else {
        // A later window of ordinary playing sends nothing, as the earlier message already covers
        // the rest of the wave.
        return S_OK;
    }
    DMUS_PMSG* msg = nullptr;
    HRESULT hr = Alloc(perf, sizeof(DMUS_WAVE_PMSG), &msg);
    if (FAILED(hr)) return hr;
    auto* w = static_cast<DMUS_WAVE_PMSG*>(msg);
    w->rtStartOffset = skip;
    w->rtDuration = duration - skip;
    w->lVolume = volume;
    // The reference passes to the message, so the local pointer no longer releases it.
    w->punkUser = wave.Detach();
    return Send(perf, state, msg, at + offset, pchannel, DMUS_PMSGT_WAVE, virtualId);
}

HRESULT CWaveTrack::Clone(MUSIC_TIME, MUSIC_TIME, IDirectMusicTrack** ppTrack) {
    if (!ppTrack) return E_POINTER;
    auto copy = com::MakeCom<CWaveTrack>();
    std::lock_guard g(m_lock);
    // SetWave locks the copy's own mutex, not the one held here. Both tracks then share the same
    // wave object.
    copy->SetWave(m_wave.Get(), m_duration, m_musicLength, m_pchannel, m_volume);
    *ppTrack = copy.Detach();
    return S_OK;
}

}  // namespace music
