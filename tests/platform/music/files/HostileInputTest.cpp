// Inputs a fuzzing run found to crash, hang or exhaust the readers, rebuilt by
// tests/fixtures/HostileFiles: each is refused (or read) quickly, in bounded memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/music/DMusicTypes.h"
#include "platform/music/files/AudioPathConfig.h"
#include "platform/music/files/SegmentFile.h"
#include "platform/music/files/Streams.h"
#include "platform/music/sound/DlsCheck.h"
#include "platform/music/sound/SoundFontBank.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/HostileFiles.h"

namespace {

// Builds inputs in memory and checks that the readers refuse them, or read them, within bounds.
// The DLS cases run as one parameterized suite, which hands the same bytes to CheckDlsStructure
// and to the shared CFontStore and expects both to agree with the case's verdict. Two of the cases
// start from ValidDls and overwrite one byte, so everything else in the file stays well formed.
// The remaining tests call ReadSegmentFile and ParseAudioPathConfig directly.
struct DlsCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool holds;
};

// gtest finds this by argument-dependent lookup, so a failing case shows its name instead of its
// raw bytes.
void PrintTo(const DlsCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::uint8_t> ValidDls() {
    std::vector<fixtures::DlsInstrument> three(3);
    for (std::uint32_t i = 0; i < 3; ++i) three[i].program = i;
    return fixtures::MakeDls(three);
}

// A region linking to cue 7 of a table of three.
std::vector<std::uint8_t> DlsLinkPastTheTable() {
    std::vector<std::uint8_t> b = ValidDls();
    static constexpr char kLink[] = "wlnk";
    // The end is kLink + 4 because the array also holds the literal's closing zero, which must not
    // be searched for.
    auto it = std::search(b.begin(), b.end(), kLink, kLink + 4);
    if (it != b.end()) *(it + 8 + 8) = 7;  // ulTableIndex, after the id, size and 8 bytes
    return b;
}

// A cue that points into the middle of a wave.
std::vector<std::uint8_t> DlsCueIntoAWave() {
    std::vector<std::uint8_t> b = ValidDls();
    static constexpr char kTable[] = "ptbl";
    auto it = std::search(b.begin(), b.end(), kTable, kTable + 4);
    if (it != b.end()) *(it + 8 + 8) = 2;  // first cue's offset: 2
    return b;
}

class DlsStructure : public ::testing::TestWithParam<DlsCase> {};

TEST_P(DlsStructure, IsCheckedBeforeTheCollectionReaderSeesIt) {
    const DlsCase& c = GetParam();
    std::string why;
    // The reason is streamed too, so a verdict that differs from the case says what was found.
    EXPECT_EQ(music::CheckDlsStructure(c.bytes.data(), c.bytes.size(), &why), c.holds) << why;
    if (!c.holds) {
        EXPECT_FALSE(why.empty());
    }
    // Through the store the synthesizer loads from: refused without a crash or a hang.
    int font = -1;
    const HRESULT hr =
        music::CFontStore::Shared()->LoadBytes(c.bytes.data(), c.bytes.size(), &font);
    EXPECT_EQ(SUCCEEDED(hr), c.holds);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DlsStructure,
    ::testing::Values(DlsCase{"Valid", ValidDls(), true},
                      DlsCase{"WaveWithoutData", fixtures::DlsWaveWithoutData(), false},
                      DlsCase{"ChunkPastItsParent", fixtures::DlsChunkPastItsParent(), false},
                      DlsCase{"RegionLinkPastTheTable", DlsLinkPastTheTable(), false},
                      DlsCase{"CueIntoAWave", DlsCueIntoAWave(), false}),
    [](const ::testing::TestParamInfo<DlsCase>& info) { return info.param.name; });

long PeakKilobytes() {
    // On Linux ru_maxrss is in kilobytes and is a high-water mark: it does not fall when memory is
    // freed, so two readings differ only by growth past the earlier peak.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST(HostileInput, AFlacClaimingHalfABillionFramesCostsWhatItHolds) {
    const std::vector<std::uint8_t> bytes = fixtures::FlacClaimingFrames((1u << 29) - 1);
    ASSERT_FALSE(bytes.empty());
    ComPtr<IStream> stream;
    ASSERT_EQ(music::CreateMemoryStream(bytes, stream.ReleaseAndGetAddressOf()), S_OK);
    // Read after the stream exists, so the input's own memory is not counted.
    const long before = PeakKilobytes();
    music::SegmentFileData d;
    EXPECT_EQ(music::ReadSegmentFile(stream.Get(), &d), DMUS_E_INVALIDFILE);
    // The bound is 65536 kB, or 64 MiB, against a claim of 536870911 frames.
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "kB more at the peak";
}

TEST(HostileInput, AMegabyteOfChannelRangesAndAMillionLeadingSpacesParse) {
    music::AudioPathConfigData data;
    ASSERT_EQ(music::ParseAudioPathConfig(fixtures::PathConfigOfManyRanges(262000), &data), S_OK);
    ASSERT_EQ(data.buffers.size(), 2u);
    EXPECT_EQ(data.buffers[0].pchannels, (std::vector<std::pair<DWORD, DWORD>>{{0, 0}}));
    EXPECT_EQ(data.buffers[1].pchannels, (std::vector<std::pair<DWORD, DWORD>>{{1, 1}}));
    ASSERT_EQ(music::ParseAudioPathConfig(fixtures::PathConfigOfLeadingSpaces(1000000), &data),
              S_OK);
    // The same data is parsed into twice: {0, 1} here, after {0, 0} above, shows that the second
    // parse replaced the first.
    EXPECT_EQ(data.buffers[0].pchannels, (std::vector<std::pair<DWORD, DWORD>>{{0, 1}}));
}

}  // namespace
