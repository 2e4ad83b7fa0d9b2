// Wave files through libsndfile over our streams, converted to 44100 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/music/files/SegmentFile.h"
#include "platform/music/files/Streams.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/WaveWriter.h"

namespace {

using fixtures::WaveFormat;
using fixtures::WaveSampleFormat;
using music::SegmentFileData;
using music::SegmentWave;

// Builds wave files in memory, reads them back through a stream and checks the float samples that
// come out at 44100 Hz. ReadBytes wraps the bytes in a memory stream and returns the reader's
// result unchecked, since some tests expect failure. Frequency and Peak measure the converted
// sound, so resampling is judged by pitch and level instead of sample by sample. Other tests cover
// a file inside a larger stream, cut files and content that isn't a wave.
HRESULT ReadBytes(const std::vector<std::uint8_t>& bytes, SegmentFileData* d) {
    ComPtr<IStream> s;
    EXPECT_EQ(music::CreateMemoryStream(bytes, s.ReleaseAndGetAddressOf()), S_OK);
    return music::ReadSegmentFile(s.Get(), d);
}

// Frequency from the count of upward zero crossings of one channel.
double Frequency(const SegmentWave& w, std::uint32_t channel, std::uint64_t from,
                 std::uint64_t to) {
    // The first and last crossings bound a whole number of periods: n crossings span n - 1.
    // Placing them to the nearest frame costs little over a long window.
    int crossings = 0;
    std::uint64_t first = 0, last = 0;
    // Starts one frame in because each step looks at the frame before it.
    for (std::uint64_t i = from + 1; i < to; ++i) {
        float a = w.samples[(i - 1) * w.channels + channel],
              b = w.samples[i * w.channels + channel];
        // The uneven comparison counts a sample of exactly zero once, as the upper side of the
        // crossing.
        if (a < 0 && b >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // One crossing gives no period, and first would equal last in the division below.
    if (crossings < 2) return 0;
    return (crossings - 1) * static_cast<double>(w.sampleRate) / static_cast<double>(last - first);
}

// Takes a range in frames and looks at the samples of all channels in it.
float Peak(const SegmentWave& w, std::uint64_t from, std::uint64_t to) {
    float p = 0;
    for (std::uint64_t i = from * w.channels; i < to * w.channels; ++i)
        p = std::max(p, std::fabs(w.samples[i]));
    return p;
}

// One row of the conversion table; expectFrames is frames * 44100 / rate brought to a whole frame.
struct Resampling {
    std::uint32_t rate;
    std::uint32_t channels;
    WaveSampleFormat format;
    std::uint64_t frames;
    std::uint64_t expectFrames;
};

// The instantiated suite is named Rates/WaveLoad, so the plain TEST(WaveLoad, ...) cases below can
// share the name.
class WaveLoad : public testing::TestWithParam<Resampling> {};

TEST_P(WaveLoad, ComesOutAt44100WithTheRightLengthAndPitch) {
    const Resampling& p = GetParam();
    WaveFormat shape{p.rate, p.channels, p.format};
    auto bytes =
        fixtures::WaveFileBytes(shape, fixtures::Sine(440.0, p.rate, p.frames, p.channels));
    // Empty bytes would mean the input couldn't be built, which is no verdict on the reader.
    ASSERT_FALSE(bytes.empty());
    SegmentFileData d;
    ASSERT_EQ(ReadBytes(bytes, &d), S_OK);
    EXPECT_EQ(d.kind, SegmentFileData::Kind::Wave);
    EXPECT_EQ(d.wave.sampleRate, 44100u);
    EXPECT_EQ(d.wave.channels, p.channels);
    EXPECT_EQ(d.wave.frames, p.expectFrames);
    ASSERT_EQ(d.wave.samples.size(), p.expectFrames * p.channels);
    // Reading a wave gives no musical length; its duration is frames over sample rate.
    EXPECT_EQ(d.length, 0);
    // Away from the filter's edges the tone keeps its pitch and level.
    std::uint64_t from = d.wave.frames / 10, to = d.wave.frames * 9 / 10;
    for (std::uint32_t c = 0; c < p.channels; ++c)
        EXPECT_NEAR(Frequency(d.wave, c, from, to), 440.0, 1.0);
    // Ties the result to the amplitude 0.5 that Sine is expected to use by default.
    EXPECT_NEAR(Peak(d.wave, from, to), 0.5, 0.01);
}

// Covers doubling, a ratio below one, no change of rate and a fractional result: 8001 frames at
// 8000 Hz come to 44105.51 and are expected as 44106.
INSTANTIATE_TEST_SUITE_P(
    Rates, WaveLoad,
    testing::Values(Resampling{22050, 1, WaveSampleFormat::Int16, 22050, 44100},
                    Resampling{22050, 2, WaveSampleFormat::Float32, 11025, 22050},
                    Resampling{48000, 2, WaveSampleFormat::Int16, 48000, 44100},
                    Resampling{44100, 1, WaveSampleFormat::Float32, 10000, 10000},
                    Resampling{8000, 1, WaveSampleFormat::Int16, 8001, 44106}),
    [](const testing::TestParamInfo<Resampling>& info) {
        // Test names must be unique and hold letters, digits or underscores; the first row becomes
        // 22050Hz_mono_int16.
        const Resampling& c = info.param;
        return std::to_string(c.rate) + "Hz_" + (c.channels == 1 ? "mono" : "stereo") + "_" +
               (c.format == WaveSampleFormat::Int16 ? "int16" : "float32");
    });

TEST(WaveLoad, AtTheEngineRateSamplesPassUnchanged) {
    std::vector<float> in = fixtures::Sine(1000.0, 44100, 500, 2, 0.25);
    // Index 1 is the second channel of the first frame, as the samples are interleaved. The odd
    // value would show swapped or mixed channels.
    in[1] = -0.75f;  // the channels differ
    SegmentFileData d;
    ASSERT_EQ(ReadBytes(fixtures::WaveFileBytes({44100, 2, WaveSampleFormat::Float32}, in), &d),
              S_OK);
    ASSERT_EQ(d.wave.samples.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(d.wave.samples[i], in[i]) << i;
}

TEST(WaveLoad, ReadsFromTheStreamsPositionOn) {
    // As a bundle item would be served: the file inside a larger stream.
    auto wave = fixtures::WaveFileBytes({44100, 1, WaveSampleFormat::Int16},
                                        fixtures::Sine(440, 44100, 1000));
    // 333 bytes of filler before the wave and 100 after it, so neither the start nor the end of
    // the stream matches the file's.
    std::vector<std::uint8_t> bundle(333 + wave.size() + 100, 0xAB);
    std::copy(wave.begin(), wave.end(), bundle.begin() + 333);
    ComPtr<IStream> base, item;
    ASSERT_EQ(music::CreateMemoryStream(bundle, base.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(music::CreateSubStream(base.Get(), 333, wave.size(), item.ReleaseAndGetAddressOf()),
              S_OK);
    SegmentFileData d;
    ASSERT_EQ(music::ReadSegmentFile(item.Get(), &d), S_OK);
    EXPECT_EQ(d.wave.frames, 1000u);

    // And straight from a position inside one stream.
    LARGE_INTEGER at{};
    at.QuadPart = 333;
    // Reading through the sub-stream may have moved the base, so its position is set explicitly.
    // The reader has to count file offsets from here, not from zero.
    ASSERT_EQ(base->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    SegmentFileData d2;
    ASSERT_EQ(music::ReadSegmentFile(base.Get(), &d2), S_OK);
    EXPECT_EQ(d2.wave.frames, 1000u);
}

TEST(WaveLoad, WrittenFileLoadsThroughAFileStream) {
    // Declared before the stream, so it is destroyed after it.
    const fixtures::TempDir scratch;
    const std::string path = scratch / "wave.wav";
    ASSERT_EQ(fixtures::WriteWaveFile(path, {22050, 1, WaveSampleFormat::Int16},
                                      fixtures::Sine(440, 22050, 2205)),
              S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(music::CreateFileStream(path, STGM_READ, s.ReleaseAndGetAddressOf()), S_OK);
    SegmentFileData d;
    ASSERT_EQ(music::ReadSegmentFile(s.Get(), &d), S_OK);
    // 2205 frames at half the target rate double to 4410.
    EXPECT_EQ(d.wave.frames, 4410u);
}

TEST(WaveLoad, TruncatedFilesNeverOverrun) {
    auto wave = fixtures::WaveFileBytes({22050, 2, WaveSampleFormat::Int16},
                                        fixtures::Sine(440, 22050, 400, 2));
    // A stereo 16-bit frame has 4 bytes, so steps of 7 cut at every offset within a frame, as well
    // as inside the header.
    for (std::size_t n = 0; n < wave.size(); n += 7) {
        std::vector<std::uint8_t> cut(wave.begin(), wave.begin() + static_cast<long>(n));
        SegmentFileData d;
        HRESULT hr = ReadBytes(cut, &d);
        // What a cut file still gives is never more than it holds.
        if (SUCCEEDED(hr)) {
            // The whole file has 400 frames at 22050 Hz, which become 800.
            EXPECT_LE(d.wave.frames, 800u) << n;
            EXPECT_EQ(d.wave.samples.size(), d.wave.frames * d.wave.channels) << n;
        }
    }
}

TEST(WaveLoad, UnknownContentFails) {
    SegmentFileData d;
    std::vector<std::uint8_t> junk(5000);
    // The pattern begins 0x07, 0x8A, so no RIFF tag stands at its start.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 131 + 7);
    EXPECT_TRUE(FAILED(ReadBytes(junk, &d)));
    // A well-formed RIFF header with another form type: the RIFF tag alone must not pass as a
    // wave.
    std::vector<std::uint8_t> riffOther = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
    EXPECT_TRUE(FAILED(ReadBytes(riffOther, &d)));
    EXPECT_EQ(d.kind, SegmentFileData::Kind::None);
}

}  // namespace
