// Wave file analysis on files laid out chunk by chunk.
#include "media/WaveAnal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/TempDir.h"

namespace {

// Collects chunks in file order, each call returning the object so that calls can be chained.
// Riff() puts the file header in front only at the end, when the total size is known.
class Bytes {
public:
    // Copies exactly four bytes, so the text needs at least four, counting its terminator. "LIS"
    // thus gives three letters and a zero byte.
    Bytes& Tag(const char* four) {
        m_b.insert(m_b.end(), four, four + 4);
        return *this;
    }
    Bytes& U32(std::uint32_t v) {
        // RIFF numbers are little-endian: the lowest byte goes first, whatever the byte order of
        // the host.
        for (int i = 0; i < 4; ++i) m_b.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Bytes& U16(std::uint16_t v) {
        m_b.push_back(static_cast<char>(v));
        m_b.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    Bytes& Zeros(std::size_t n) {
        m_b.insert(m_b.end(), n, '\0');
        return *this;
    }
    // A 16-byte PCM format chunk.
    Bytes& Fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
        // Bytes per sample frame: 2 channels of 16 bits give 4. At 44100 Hz that makes 176400
        // bytes per second, so 1764000 data bytes last 10 seconds.
        const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
        return Tag("fmt ")
            .U32(16)
            .U16(1)
            .U16(channels)
            .U32(rate)
            .U32(rate * align)
            .U16(align)
            .U16(bits);
    }
    // The size in the header and the number of bytes really written are passed separately, so they
    // need not agree.
    Bytes& Data(std::uint32_t size, std::size_t present) {
        return Tag("data").U32(size).Zeros(present);
    }
    std::string Riff() const {
        std::string s = "RIFF";
        // The RIFF size leaves out its own 8-byte header but counts the four letters of "WAVE",
        // hence the 4.
        std::uint32_t n = static_cast<std::uint32_t>(m_b.size() + 4);
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(n >> (8 * i)));
        s += "WAVE";
        s.append(m_b.begin(), m_b.end());
        return s;
    }

private:
    std::vector<char> m_b;
};

struct WaveCase {
    const char* name;
    std::string file;
    double seconds;
    bool parsed;
};

class WaveAnalTest : public testing::TestWithParam<WaveCase> {
protected:
    std::string Write(const std::string& bytes) {
        std::string path = dir / "test.wav";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fixtures::TempDir dir;
};

TEST_P(WaveAnalTest, LengthInSeconds) {
    const WaveCase& c = GetParam();
    WaveAnal wave;
    const bool parsed = wave.OpenRIFFWave(Write(c.file).c_str());
    EXPECT_EQ(parsed, c.parsed);
    // The length is checked for rejected files too: it must be 0 there, not a value left from a
    // partial parse.
    EXPECT_DOUBLE_EQ(wave.GetLengthSeconds(), c.seconds);
}

// Three bytes of content and one pad byte after an 8-byte header make 12; the length is given
// because the text contains zero bytes. The literal is split before "abc" because those letters
// are hex digits and would otherwise join the \x00 escape.
const std::string kOddList(
    "LIST\x03\x00\x00\x00"
    "abc"
    "\x00",
    12);

// For the huge junk chunk after the format, the header stands at 12 + 24 = 36. Its end, 36 + 8 +
// 0xFFFFFFF8, is 36 again in 32 bits, which would loop forever. A byte rate of zero still counts
// as parsed, but the length must come out as 0 without a division.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveAnalTest,
    testing::Values(
        WaveCase{"CdStereoTenSeconds", Bytes().Fmt(2, 44100, 16).Data(1764000, 1764000).Riff(),
                 10.0, true},
        WaveCase{"EightBitMonoOneSecond", Bytes().Fmt(1, 22050, 8).Data(22050, 22050).Riff(), 1.0,
                 true},
        WaveCase{"OddListChunkIsPadded",
                 [] {
                     // The RIFF size is fixed here, before the list and data chunks are added, so
                     // the case passes only if the walk goes on beyond that size.
                     std::string s = Bytes().Fmt(1, 8000, 8).Riff();
                     s += kOddList;
                     // Dropping 12 bytes removes the second file header and leaves the bare data
                     // chunk. A walk that skipped 3 bytes instead of the padded 4 would miss its
                     // tag by one.
                     return s + Bytes().Data(8000, 8000).Riff().substr(12);
                 }(),
                 1.0, true},
        WaveCase{"DataBeforeFormat", Bytes().Data(8000, 8000).Fmt(1, 8000, 8).Riff(), 0.0, false},
        WaveCase{"EndsInsideAChunkHeader", Bytes().Fmt(1, 8000, 8).Tag("LIS").Riff(), 0.0, false},
        WaveCase{"NotRiff", "RIFX" + Bytes().Fmt(1, 8000, 8).Data(8, 8).Riff().substr(4), 0.0,
                 false},
        WaveCase{"NotWave", Bytes().Fmt(1, 8000, 8).Data(8, 8).Riff().replace(8, 4, "AVI "), 0.0,
                 false},
        WaveCase{"ZeroBytesPerSecond",
                 Bytes()
                     .Tag("fmt ")
                     .U32(16)
                     .U16(1)
                     .U16(1)
                     .U32(8000)
                     .U32(0)
                     .U16(1)
                     .U16(8)
                     .Data(8, 8)
                     .Riff(),
                 0.0, true},
        // The walk's offset would wrap back onto this chunk with 32 bits.
        WaveCase{"HugeChunkSizeEndsTheWalk",
                 Bytes().Fmt(1, 8000, 8).Tag("junk").U32(0xFFFFFFF8).Zeros(16).Riff(), 0.0, false},
        WaveCase{"HugeChunkBeforeFormat", Bytes().Tag("junk").U32(0xFFFFFFF8).Zeros(16).Riff(), 0.0,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaveAnalTest, MissingFileAndNullNameAreNotParsed) {
    WaveAnal wave;
    EXPECT_FALSE(wave.OpenRIFFWave(nullptr));
    EXPECT_FALSE(wave.OpenRIFFWave((dir / "absent.wav").c_str()));
    // On Linux a directory can be opened for reading although reads from it fail, so a successful
    // open alone must not count as a wave file.
    EXPECT_FALSE(wave.OpenRIFFWave(dir.dir().c_str())) << "a directory";
    EXPECT_EQ(wave.GetLengthSeconds(), 0.0);
}

TEST_F(WaveAnalTest, DataPositionIsRightAfterItsHeader) {
    WaveAnal wave(Write(Bytes().Fmt(1, 8000, 8).Data(10, 10).Riff()).c_str());
    ASSERT_TRUE(wave.IsOpen());
    // 12 bytes of file header, 24 of format chunk (8 + 16) and 8 of data chunk header put the
    // first sample at 44.
    EXPECT_EQ(wave.DataOffset(), 12u + 24u + 8u);
    EXPECT_EQ(wave.DataSize(), 10u);
    EXPECT_EQ(wave.Format().nChannels, 1);
    EXPECT_EQ(wave.Format().nSamplesPerSec, 8000u);
}

}  // namespace
