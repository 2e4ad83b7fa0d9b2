// Recognises a segment file by its content and reads it: MIDI and RMID with
// our own reader, sound files through libsndfile over the stream itself,
// converted to the engine's rate with libsamplerate.
#include "platform/music/files/SegmentFile.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/files/Streams.h"

namespace music {
namespace {

// Limits only the bytes read after the 12-byte head, since ReadStreamToEnd starts with an empty
// vector. 32 << 20 is 33,554,432 bytes; more ends in E_OUTOFMEMORY.
constexpr std::size_t kMaxMidiBytes = std::size_t{32} << 20;
// About 25 minutes of 8-channel audio at 44.1 kHz; more is not a segment.
constexpr std::uint64_t kMaxWaveSamples = std::uint64_t{1} << 29;
constexpr int kMaxWaveChannels = 16;

// The user pointer handed to the callbacks below. They translate between libsndfile's offsets,
// which count from the file's first byte, and positions in the stream, where the file may begin
// later than 0.
struct StreamIo {
    IStream* stream;
    sf_count_t start;  // stream position where the file begins
};

// Bytes from start to the end of the stream; 0 when start lies at or past the end, -1 when Stat
// fails.
sf_count_t IoLength(void* user) {
    auto* io = static_cast<StreamIo*>(user);
    STATSTG st{};
    if (SUCCEEDED(io->stream->Stat(&st, STATFLAG_NONAME))) {
        auto size = static_cast<sf_count_t>(st.cbSize.QuadPart);
        return size > io->start ? size - io->start : 0;
    }
    return -1;
}

sf_count_t IoTell(void* user) {
    auto* io = static_cast<StreamIo*>(user);
    ULARGE_INTEGER pos{};
    LARGE_INTEGER zero{};
    // A move by zero from the current position changes nothing and only reports where the stream
    // stands.
    if (FAILED(io->stream->Seek(zero, STREAM_SEEK_CUR, &pos))) return -1;
    return static_cast<sf_count_t>(pos.QuadPart) - io->start;
}

// Returns the new position relative to start, or -1. With start 100 and a stream of 1100 bytes,
// SEEK_END with offset -10 moves to 100 + 1000 - 10 = 1090, and IoTell answers 990.
sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<StreamIo*>(user);
    LARGE_INTEGER move{};
    DWORD origin = STREAM_SEEK_SET;
    switch (whence) {
        case SEEK_SET:
            move.QuadPart = io->start + offset;
            break;
        case SEEK_CUR:
            move.QuadPart = offset;
            origin = STREAM_SEEK_CUR;
            break;
        case SEEK_END: {
            sf_count_t len = IoLength(user);
            if (len < 0) return -1;
            move.QuadPart = io->start + len + offset;
            break;
        }
        default:
            return -1;
    }
    if (FAILED(io->stream->Seek(move, origin, nullptr))) return -1;
    return IoTell(user);
}

// A stream may deliver less than asked, so this keeps reading until count is met, a read fails or
// no bytes come. The bytes gathered before a failure still count. Requests stay at 1 MiB or less,
// so each fits a ULONG.
sf_count_t IoRead(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<StreamIo*>(user);
    sf_count_t done = 0;
    while (done < count) {
        ULONG want = static_cast<ULONG>(std::min<sf_count_t>(count - done, 1 << 20));
        ULONG got = 0;
        if (FAILED(io->stream->Read(static_cast<char*>(ptr) + done, want, &got)) || got == 0) break;
        // Clamping to want keeps done from passing count even if the stream reports more than it
        // was asked for.
        done += std::min<sf_count_t>(got, want);
    }
    return done;
}

// Fills the write slot of SF_VIRTUAL_IO; the file is opened with SFM_READ, and this reports that
// nothing was written.
sf_count_t IoWrite(const void*, sf_count_t, void*) {
    return 0;
}

// Converts w to kSegmentWaveRate. A wave at that rate already, or an empty one, only has its rate
// field set. On failure w stays as it was, because the result is built in a separate buffer.
HRESULT Resample(SegmentWave& w) {
    if (w.sampleRate == kSegmentWaveRate || w.frames == 0) {
        w.sampleRate = kSegmentWaveRate;
        return S_OK;
    }
    double ratio = static_cast<double>(kSegmentWaveRate) / w.sampleRate;
    if (ratio > 256.0 || ratio < 1.0 / 256.0) return E_FAIL;  // beyond libsamplerate's range
    // 48,000 frames at 48 kHz give a ratio of 0.91875 and so 44,100 frames; 1,000 frames at 22,050
    // Hz give 2,000.
    auto outFrames =
        static_cast<std::uint64_t>(std::llround(static_cast<double>(w.frames) * ratio));
    if (outFrames * w.channels > kMaxWaveSamples) return E_OUTOFMEMORY;
    // The 64 spare frames per channel leave the converter room beyond the computed length; the
    // resize after the loop trims them.
    std::vector<float> out(static_cast<std::size_t>(outFrames * w.channels) + w.channels * 64);

    int err = 0;
    std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> src(
        src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(w.channels), &err), &src_delete);
    if (!src) return E_FAIL;
    SRC_DATA data{};
    data.src_ratio = ratio;
    std::uint64_t inDone = 0, outDone = 0;
    const std::uint64_t outCap = out.size() / w.channels;
    // Feed everything, then drain what the filter still holds.
    for (int guard = 0; guard < 1 << 20; ++guard) {
        data.data_in = w.samples.data() + inDone * w.channels;
        // Input and output are offered in blocks of at most 2^20 frames, and the converter may use
        // or fill only part of a block. Both counters therefore advance by what it reports, not by
        // what was offered.
        data.input_frames = static_cast<long>(std::min<std::uint64_t>(w.frames - inDone, 1 << 20));
        data.data_out = out.data() + outDone * w.channels;
        data.output_frames = static_cast<long>(std::min<std::uint64_t>(outCap - outDone, 1 << 20));
        // Set once this block reaches the last input frame. It stays 1 in the draining passes,
        // where input_frames is 0.
        data.end_of_input = inDone + data.input_frames >= w.frames ? 1 : 0;
        if (src_process(src.get(), &data) != 0) return E_FAIL;
        inDone += data.input_frames_used;
        outDone += data.output_frames_gen;
        if (data.end_of_input && data.output_frames_gen == 0 && inDone >= w.frames) break;
        if (outDone >= outCap) break;
    }
    // The length follows the rate exactly; the filter's last partial frame is cut or padded.
    out.resize(static_cast<std::size_t>(outFrames * w.channels), 0.0f);
    w.samples = std::move(out);
    w.frames = outFrames;
    w.sampleRate = kSegmentWaveRate;
    return S_OK;
}

// Decodes into a local SegmentFileData and moves it to out only after resampling has succeeded, so
// out is untouched on every failure.
HRESULT ReadWave(IStream* stream, sf_count_t start, SegmentFileData* out) {
    // Must outlive file, which calls back through its address. Declared first, it is destroyed
    // after sf_close has run.
    StreamIo io{stream, start};
    SF_VIRTUAL_IO vio{&IoLength, &IoSeek, &IoRead, &IoWrite, &IoTell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open_virtual(&vio, SFM_READ, &info, &io),
                                                     &sf_close);
    if (!file) return DMUS_E_LOADER_FORMATNOTSUPPORTED;
    if (info.channels <= 0 || info.channels > kMaxWaveChannels || info.samplerate <= 0 ||
        info.frames < 0)
        return DMUS_E_INVALIDFILE;
    auto channels = static_cast<std::uint64_t>(info.channels);
    // The limit counts samples over all channels: 2^29 allows 268,435,456 stereo frames, but half
    // as many with four channels.
    if (static_cast<std::uint64_t>(info.frames) * channels > kMaxWaveSamples) return E_OUTOFMEMORY;
    SegmentFileData d;
    d.kind = SegmentFileData::Kind::Wave;
    d.wave.channels = static_cast<std::uint32_t>(info.channels);
    d.wave.sampleRate = static_cast<std::uint32_t>(info.samplerate);
    // The buffer grows with the data read, never by the header's word alone: a
    // header claiming 2^29 frames of a file of a few bytes costs a few bytes.
    constexpr sf_count_t kChunkFrames = 1 << 16;
    sf_count_t got = 0;
    while (got < info.frames) {
        // 100,000 frames are read as 65,536 and then 34,464. A short block ends the loop, and the
        // comparison after it then rejects the file.
        const sf_count_t want = std::min(kChunkFrames, info.frames - got);
        d.wave.samples.resize(static_cast<std::size_t>((got + want) * info.channels));
        const sf_count_t n = sf_readf_float(
            file.get(), d.wave.samples.data() + static_cast<std::size_t>(got * info.channels),
            want);
        if (n <= 0) break;
        got += n;
        if (n < want) break;
    }
    // A file cut short reads fewer frames than its header promised.
    if (got != info.frames) return DMUS_E_INVALIDFILE;
    d.wave.samples.resize(static_cast<std::size_t>(got * info.channels));
    d.wave.frames = static_cast<std::uint64_t>(got);
    HRESULT hr = Resample(d.wave);
    if (FAILED(hr)) return hr;
    *out = std::move(d);
    return S_OK;
}

}  // namespace

// Looks at up to 12 bytes to choose the reader. Whatever has neither MIDI signature goes to
// libsndfile, which decides whether it is a sound file.
HRESULT ReadSegmentFile(IStream* stream, SegmentFileData* out) {
    if (!stream || !out) return E_POINTER;
    try {
        ULARGE_INTEGER pos{};
        LARGE_INTEGER zero{};
        if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &pos))) return E_FAIL;
        std::uint8_t head[12] = {};
        ULONG got = 0;
        if (FAILED(stream->Read(head, sizeof head, &got)) || got > sizeof head) return E_FAIL;
        bool smf = got >= 4 && std::memcmp(head, "MThd", 4) == 0;
        // Bytes 4 to 7 hold the RIFF chunk size, so the form type is compared at offset 8 and
        // needs all 12 bytes.
        bool rmid =
            got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0;
        if (smf || rmid) {
            // The head has already been consumed, so it is put in front of the rest instead of
            // seeking back.
            std::vector<std::uint8_t> bytes(head, head + got);
            std::vector<std::uint8_t> rest;
            HRESULT hr = ReadStreamToEnd(stream, &rest, kMaxMidiBytes);
            if (FAILED(hr)) return hr;
            bytes.insert(bytes.end(), rest.begin(), rest.end());
            return ReadMidiBytes(bytes.data(), bytes.size(), out);
        }
        // libsndfile has to see the header from its first byte, so the stream returns to where it
        // stood on entry. That position also becomes the start that its offsets count from.
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(pos.QuadPart);
        if (FAILED(stream->Seek(back, STREAM_SEEK_SET, nullptr))) return E_FAIL;
        return ReadWave(stream, static_cast<sf_count_t>(pos.QuadPart), out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace music
