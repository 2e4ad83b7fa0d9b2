/*
 * Writes the output of a set of capture filters, mixed into one stereo stream, to a wave file, and
 * plays a file back on the performance. Create lays down the headers and leaves the file at the
 * start of the data chunk, Record appends one mixed block per call until the size limit is
 * reached, and Finish completes the sizes and closes. StartPlayback hands out the segment it
 * started, which StopPlayback needs to stop and unload it.
 */
#include "media/Recorder.h"

#include <unistd.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dmo/MediaTypes.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/DMusicTypes.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/Text.h"

namespace media {
namespace {

constexpr WAVEFORMATEX kRecordFormat{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
constexpr std::size_t kPcmFormatSize = 16;  // the format record without its extra-size field

// a[j] = a[j] + b[j], held to -32767..32767 (a saturating add and a floor).
void MixInto(SHORT* a, const SHORT* b, DWORD n) {
    DWORD j = 0;
#if defined(__SSE2__)
    // The saturating add can end at -32768, which the scalar loop never gives; the floor keeps
    // both alike. For example, -20000 + -20000 saturates to -32768 and is raised to -32767.
    const __m128i floor = _mm_set1_epi16(-32767);
    for (; j + 8 <= n; j += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j),
                         _mm_max_epi16(_mm_adds_epi16(x, y), floor));
    }
#endif
    for (; j < n; ++j) a[j] = static_cast<SHORT>(std::clamp(a[j] + b[j], -32767, 32767));
}

// Stops at the first null entry, so filters after a gap are not visited.
template <class F>
void ForEachFilter(IPcmtap* const* filters, DWORD count, F f) {
    for (DWORD i = 0; i < count && filters && filters[i]; ++i) f(i, filters[i]);
}

}  // namespace

bool CRecorder::Create(const char* path) {
    Finish();
    if (!path || !*path) return false;
    ::unlink(path);
    m_bFull = false;
    if (!m_file.Create(path)) return false;
    m_ckRiff = MMCKINFO{};
    m_ckRiff.fccType = MakeFourCC('W', 'A', 'V', 'E');
    MMCKINFO fmt{};
    fmt.ckid = MakeFourCC('f', 'm', 't', ' ');
    fmt.cksize = kPcmFormatSize;
    m_ckData = MMCKINFO{};
    m_ckData.ckid = MakeFourCC('d', 'a', 't', 'a');
    // Created with size 0: a recording that is never finished says so.
    const bool ok = m_file.CreateChunk(&m_ckRiff, true) && m_file.CreateChunk(&fmt, false) &&
                    m_file.Write(&kRecordFormat, kPcmFormatSize) == kPcmFormatSize &&
                    m_file.Ascend(&fmt) && m_file.CreateChunk(&m_ckData, false);
    if (!ok) m_file.Close();
    return ok;
}

ULONGLONG CRecorder::DataBytes() const {
    return m_file.IsOpen() ? m_file.Position() - m_ckData.dwDataOffset : 0;
}

void CRecorder::Record(IPcmtap* const* filters, DWORD count) {
    if (!m_file.IsOpen() || m_bFull) return;
    DWORD n = 0;
    ForEachFilter(filters, count, [&](DWORD i, IPcmtap* f) {
        if (i == 0) {
            f->ReadSamples(m_asMix, kMixSamples, &n);
            n = std::min(n, kMixSamples);
            return;
        }
        // No more than the first filter gave: the rest waits in the filter.
        DWORD m = 0;
        f->ReadSamples(m_asScratch, n, &m);
        // A filter that gave less leaves the tail as it was: with n = 1000 and m = 600, samples
        // 600 to 999 keep the earlier mix.
        MixInto(m_asMix, m_asScratch, std::min(m, n));
    });
    ULONGLONG bytes = 2ull * n;
    // The inner min keeps the unsigned subtraction from wrapping when the data already exceeds the
    // limit.
    const ULONGLONG room = m_maxDataBytes - std::min(m_maxDataBytes, DataBytes());
    // With 10 bytes of room, 10 / 4 * 4 = 8 are written, so no frame is cut in half.
    if (bytes > room) {
        // The sizes of a longer file would wrap: keep what fits, whole frames.
        bytes = room / 4 * 4;
        m_bFull = true;
        OutputDebugStringA("Recording: the wave file is full; later samples are not recorded\n");
    }
    if (bytes) m_file.Write(m_asMix, static_cast<LONG>(bytes));
}

bool CRecorder::Finish() {
    if (!m_file.IsOpen()) return false;
    // The data chunk lies inside the RIFF chunk, so it is ascended first; each Ascend completes
    // the size of its chunk.
    const bool ok = m_file.Ascend(&m_ckData) && m_file.Ascend(&m_ckRiff);
    // Close stands first in the test so that the file is closed even when a size could not be
    // written.
    return m_file.Close() && ok;
}

void CRecorder::StartCapture(IPcmtap* const* filters, DWORD count) {
    ForEachFilter(filters, count, [](DWORD, IPcmtap* f) { f->StartCapture(); });
}

void CRecorder::StopCapture(IPcmtap* const* filters, DWORD count) {
    ForEachFilter(filters, count, [](DWORD, IPcmtap* f) { f->StopCapture(); });
}

HRESULT StartPlayback(IDirectMusicPerformance8* perf, const SegmentLoader& load, const char* path,
                      ComPtr<IDirectMusicSegment8>* segment) {
    if (!perf || !load || !path || !*path || !segment) return E_POINTER;
    ComPtr<IDirectMusicAudioPath> audioPath;
    HRESULT hr = perf->CreateStandardAudioPath(DMUS_APATH_DYNAMIC_STEREO, 2, TRUE,
                                               audioPath.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !audioPath) return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IDirectMusicSegment8> seg;
    hr = load(os::Utf8ToUtf16(path).c_str(), seg.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !seg) return FAILED(hr) ? hr : E_FAIL;
    seg->Download(perf);
    // Full channel volume on the path's first channel.
    DMUS_PMSG* msg = nullptr;
    if (SUCCEEDED(perf->AllocPMsg(sizeof(DMUS_MIDI_PMSG), &msg)) && msg) {
        auto* midi = static_cast<DMUS_MIDI_PMSG*>(msg);
        midi->dwFlags = DMUS_PMSGF_MUSICTIME | DMUS_PMSGF_TOOL_IMMEDIATE;
        midi->mtTime = 0;
        midi->dwType = DMUS_PMSGT_MIDI;
        DWORD channel = 0;
        // The path's channel 0 has to be translated to the performance's own channel number before
        // the message is sent.
        audioPath->ConvertPChannel(0, &channel);
        midi->dwPChannel = channel;
        midi->bStatus = 0xB0;
        midi->bByte1 = 7;
        midi->bByte2 = 127;
        perf->SendPMsg(msg);
    }
    hr = perf->PlaySegmentEx(seg.Get(), nullptr, nullptr, DMUS_SEGF_SECONDARY, 0, nullptr, nullptr,
                             audioPath.Get());
    if (FAILED(hr)) {
        // Undoes the download; *segment is still as the caller passed it.
        seg->Unload(perf);
        return hr;
    }
    *segment = std::move(seg);
    return S_OK;
}

void StopPlayback(IDirectMusicPerformance8* perf, ComPtr<IDirectMusicSegment8>* segment) {
    if (!segment || !*segment) return;
    if (perf) {
        // Stopped before the unload, so the instruments are not taken away while they still sound.
        perf->Stop(segment->Get(), nullptr, 0, 0);
        (*segment)->Unload(perf);
    }
    *segment = nullptr;
}

}  // namespace media
