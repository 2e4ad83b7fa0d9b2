// Inputs a fuzzing run found to crash, hang or exhaust the readers, rebuilt by
// tests/fixtures/HostileFiles: each is refused (or read) quickly, in bounded memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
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
#include "tests/fixtures/SoundFontWriter.h"

namespace {

// Feeds damaged DLS, SoundFont, FLAC and path configuration data to the structure checks and
// readers, and expects a clear refusal or a read of bounded cost. The local builders take a valid
// generated file and alter a few bytes at offsets found by searching for a chunk id. Both
// parameterized suites share one case type: the bytes go to a check function first and then to a
// font store's LoadBytes, and `holds` is the verdict expected of both. The last two tests call the
// segment reader and the path parser directly.
struct DlsCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool holds;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case shows its name
// instead of a dump of its bytes.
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
    // The range stops at kLink + 4 to leave out the array's terminating zero, which does not
    // follow the id in the file.
    auto it = std::search(b.begin(), b.end(), kLink, kLink + 4);
    // Only the low byte of the little-endian index is written. An index of 0 to 2 has zeros above
    // it, so the whole field becomes 7.
    if (it != b.end()) *(it + 8 + 8) = 7;  // ulTableIndex, after the id, size and 8 bytes
    return b;
}

// A cue that points into the middle of a wave.
std::vector<std::uint8_t> DlsCueIntoAWave() {
    std::vector<std::uint8_t> b = ValidDls();
    static constexpr char kTable[] = "ptbl";
    auto it = std::search(b.begin(), b.end(), kTable, kTable + 4);
    // The table's data opens with a header size and a cue count of 4 bytes each, so with the 8
    // bytes of id and size the first cue's offset lies 16 bytes after the id.
    if (it != b.end()) *(it + 8 + 8) = 2;  // first cue's offset: 2
    return b;
}

class DlsStructure : public ::testing::TestWithParam<DlsCase> {};

TEST_P(DlsStructure, IsCheckedBeforeTheCollectionReaderSeesIt) {
    const DlsCase& c = GetParam();
    std::string why;
    EXPECT_EQ(music::CheckDlsStructure(c.bytes.data(), c.bytes.size(), &why), c.holds) << why;
    if (!c.holds) {
        // A refusal has to give its reason; an empty text fails the case even when the verdict is
        // right.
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

// The second preset differs in bank and pitch. The count of two is what the reload check in
// SoundFontStructure expects from GetInstruments.
std::vector<fixtures::SoundFontPreset> TwoPresets() {
    std::vector<fixtures::SoundFontPreset> two(2);
    two[1].bank = 128;
    two[1].frequencyHz = 882;
    return two;
}

std::vector<std::uint8_t> Sf3() {
    return fixtures::MakeSoundFont(TwoPresets(), fixtures::SoundFontKind::Sf3);
}

// The first sample's header (start at +20, end at +24).
std::size_t FirstSampleHeader(const std::vector<std::uint8_t>& b) {
    // Adding 8 steps over the chunk's id and size to the first record. A file without the table
    // would give a position past its end, so callers pass only files that have one.
    static constexpr char kShdr[] = "shdr";
    return static_cast<std::size_t>(std::search(b.begin(), b.end(), kShdr, kShdr + 4) - b.begin()) +
           8;
}

// Writes little-endian, as RIFF fields are stored, and does not check bounds: at + 3 must lie
// inside the buffer.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more shifted
    // by 24 would not fit.
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// The last Ogg page of the first sample.
std::size_t LastPage(const std::vector<std::uint8_t>& b) {
    const auto span = fixtures::SoundFontSampleSpans(b).at(0);
    // Later matches overwrite earlier ones, so the scan ends on the last page. With no match the
    // result stays at the start of the sample.
    std::size_t last = span.begin;
    for (std::size_t at = span.begin; at + 4 < span.end; ++at)
        if (std::memcmp(&b[at], "OggS", 4) == 0) last = at;
    return last;
}

// A plain function pointer is enough because the lambdas passed in the case table capture nothing.
std::vector<std::uint8_t> Sf3Edited(void (*edit)(std::vector<std::uint8_t>&)) {
    std::vector<std::uint8_t> b = Sf3();
    edit(b);
    return b;
}

std::vector<std::uint8_t> Sf2WithoutItsSampleTable() {
    std::vector<std::uint8_t> b = fixtures::MakeSoundFont(TwoPresets());
    static constexpr char kShdr[] = "shdr";
    auto it = std::search(b.begin(), b.end(), kShdr, kShdr + 4);
    // The size field and everything after it stay in place, so only the table's id is lost and the
    // rest of the file still lines up.
    if (it != b.end()) std::memcpy(&*it, "shdX", 4);
    return b;
}

std::vector<std::uint8_t> Sf2WithAPartRecord() {
    std::vector<std::uint8_t> b = fixtures::MakeSoundFont(TwoPresets());
    const std::size_t pbag = FirstSampleHeader(b) - 8;  // any table: the sample headers
    // The position is that of the chunk id, so +4 is its size. Sample header records take 46 bytes
    // each; a size of n * 46 - 2 leaves the last one with 44.
    Put32(b, pbag + 4, Get32(b, pbag + 4) - 2);         // a size the records do not fill
    return b;
}

class SoundFontStructure : public ::testing::TestWithParam<DlsCase> {};

TEST_P(SoundFontStructure, IsCheckedBeforeFluidSynthSeesIt) {
    const DlsCase& c = GetParam();
    std::string why;
    EXPECT_EQ(music::CheckSoundFontStructure(c.bytes.data(), c.bytes.size(), &why), c.holds) << why;
    if (!c.holds) {
        EXPECT_FALSE(why.empty());
    }
    // Before the check, a sample whose stream length cannot be found made FluidSynth
    // ask for 2^64 - 2 bytes (refused quietly without a sanitizer).
    music::CFontStore store;
    int font = -1;
    EXPECT_EQ(SUCCEEDED(store.LoadBytes(c.bytes.data(), c.bytes.size(), &font)), c.holds);
    if (c.holds) {
        // A private store lets go of what it read: the font is gone, and loads again.
        std::vector<music::InstrumentInfo> instruments;
        // Unloading comes before the queries below, which show that the old number is refused with
        // E_INVALIDARG and that the same bytes can be loaded again.
        store.Unload(font);
        EXPECT_EQ(store.GetInstruments(font, &instruments), E_INVALIDARG);
        EXPECT_EQ(store.LoadBytes(c.bytes.data(), c.bytes.size(), &font), S_OK);
        EXPECT_EQ(store.GetInstruments(font, &instruments), S_OK);
        EXPECT_EQ(instruments.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SoundFontStructure,
    ::testing::Values(
        DlsCase{"Sf2", fixtures::MakeSoundFont(TwoPresets()), true}, DlsCase{"Sf3", Sf3(), true},
        DlsCase{"Sf3SampleEndingInItsLastPage", Sf3Edited([](std::vector<std::uint8_t>& b) {
                    const std::size_t h = FirstSampleHeader(b);
                    // The end moves back ten bytes, so the sample's span now stops inside its last
                    // Ogg page.
                    Put32(b, h + 24, Get32(b, h + 24) - 10);
                }),
                false},
        DlsCase{"Sf3SampleEndingBeforeItsStart", Sf3Edited([](std::vector<std::uint8_t>& b) {
                    const std::size_t h = FirstSampleHeader(b);
                    // Both fields are read before either is written; otherwise the swap would
                    // store one value twice.
                    const std::uint32_t start = Get32(b, h + 20), end = Get32(b, h + 24);
                    Put32(b, h + 20, end);
                    Put32(b, h + 24, start);
                }),
                false},
        DlsCase{"Sf3PageWithABadChecksum",
                Sf3Edited([](std::vector<std::uint8_t>& b) { b[LastPage(b) + 30] ^= 0xFF; }),
                false},
        DlsCase{"Sf3LastPageOfUnknownPosition", Sf3Edited([](std::vector<std::uint8_t>& b) {
                    // Bytes 6 to 13 of an Ogg page header hold the granule position. All ones
                    // means -1, which Ogg uses for a page on which no packet ends.
                    std::memset(&b[LastPage(b) + 6], 0xFF, 8);
                }),
                false},
        DlsCase{"Sf2WithoutItsSampleTable", Sf2WithoutItsSampleTable(), false},
        DlsCase{"Sf2TableOfAPartRecord", Sf2WithAPartRecord(), false}),
    [](const ::testing::TestParamInfo<DlsCase>& info) { return info.param.name; });

long PeakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // This is a high-water mark that never falls, so a difference of two readings shows only
    // growth beyond the earlier peak. Linux reports it in kilobytes.
    return u.ru_maxrss;
}

TEST(HostileInput, AFlacClaimingHalfABillionFramesCostsWhatItHolds) {
    const std::vector<std::uint8_t> bytes = fixtures::FlacClaimingFrames((1u << 29) - 1);
    ASSERT_FALSE(bytes.empty());
    ComPtr<IStream> stream;
    ASSERT_EQ(music::CreateMemoryStream(bytes, stream.ReleaseAndGetAddressOf()), S_OK);
    // Taken after the input and its stream exist, so their memory does not count against the
    // reader.
    const long before = PeakKilobytes();
    music::SegmentFileData d;
    EXPECT_EQ(music::ReadSegmentFile(stream.Get(), &d), DMUS_E_INVALIDFILE);
    // The limit is 64 MiB, while the header claims 536,870,911 frames, which at even one byte a
    // frame would need about 512 MiB.
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "kB more at the peak";
}

TEST(HostileInput, AMegabyteOfChannelRangesAndAMillionLeadingSpacesParse) {
    music::AudioPathConfigData data;
    ASSERT_EQ(music::ParseAudioPathConfig(fixtures::PathConfigOfManyRanges(262000), &data), S_OK);
    ASSERT_EQ(data.buffers.size(), 2u);
    // The many ranges in the text must come out as a single merged pair for each buffer, not as a
    // list that grows with the input.
    EXPECT_EQ(data.buffers[0].pchannels, (std::vector<std::pair<DWORD, DWORD>>{{0, 0}}));
    EXPECT_EQ(data.buffers[1].pchannels, (std::vector<std::pair<DWORD, DWORD>>{{1, 1}}));
    // The same data object is used again, so the parser has to replace the earlier buffers;
    // appended ones would leave {0, 0} in front.
    ASSERT_EQ(music::ParseAudioPathConfig(fixtures::PathConfigOfLeadingSpaces(1000000), &data),
              S_OK);
    EXPECT_EQ(data.buffers[0].pchannels, (std::vector<std::pair<DWORD, DWORD>>{{0, 1}}));
}

}  // namespace
