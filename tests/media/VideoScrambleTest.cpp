// The scramble of stored videos: its walk undoes itself for any length, refuses
// schemes whose walk would not, and reaches past 2 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "media/VideoScramble.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

// Deterministic filler: the multiplier spreads neighbouring bytes apart, and adding i / 7 shifts
// the sequence so it does not simply repeat every 256 bytes. Byte 1 is 131 and byte 7 is (917 + 1)
// & 0xFF = 150. Data that read the same in both directions would hide a reversal.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

struct SizeCase {
    const char* name;
    std::size_t size;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ScrambleRoundTrip : public ::testing::TestWithParam<SizeCase> {};

// Scrambling and restoring are the same walk, so the file is checked after one pass and again
// after DemungeVideo has made the second.
TEST_P(ScrambleRoundTrip, TwiceGivesTheFileBackAndOnceChangesWholeBlocks) {
    fixtures::TempDir dir;
    const std::string path = dir / "v.avi";
    const std::string original = Bytes(GetParam().size);
    ASSERT_TRUE(fixtures::WriteTextFile(path, original));
    ASSERT_TRUE(ScrambleVideoFile(path.c_str(), kVideoScrambleScheme));
    const std::string scrambled = fixtures::ReadTextFile(path);
    ASSERT_EQ(scrambled.size(), original.size());
    const std::size_t block = kVideoScrambleScheme.dwBlockLength;
    if (original.size() >= block) {
        EXPECT_NE(scrambled, original);
        // Skipping size - block characters from the back leaves the first block, read from its end
        // to its start. For a file of 3 * block + 5 bytes the skip is 2 * block + 5. The outcome
        // must equal the first block of the original.
        EXPECT_EQ(std::string(scrambled.rbegin() + static_cast<long>(original.size() - block),
                              scrambled.rend()),
                  original.substr(0, block))
            << "the first block is reversed";
    } else {
        EXPECT_EQ(scrambled, original) << "a short block stays as it is";
    }
    // No result is checked here, so only the file read back afterwards tells whether the second
    // pass worked.
    DemungeVideo(path.c_str());
    EXPECT_EQ(fixtures::ReadTextFile(path), original);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScrambleRoundTrip,
    ::testing::Values(SizeCase{"Empty", 0},
                      SizeCase{"OneBlockLessOne", kVideoScrambleScheme.dwBlockLength - 1},
                      SizeCase{"ThreeBlocksAndFive", 3 * kVideoScrambleScheme.dwBlockLength + 5},
                      SizeCase{"ManySteps", 200'003}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

struct SchemeCase {
    const char* name;
    std::uint32_t block;
    std::vector<std::int32_t> steps;
};

void PrintTo(const SchemeCase& c, std::ostream* os) {
    *os << c.name;
}

class BadScheme : public ::testing::TestWithParam<SchemeCase> {};

// A refusal has to come before the first write, because the file must still hold its original
// bytes afterwards. At 10,000 bytes it has room for many 16-byte blocks, so a walk that started
// anyway would show.
TEST_P(BadScheme, IsRefusedAndTheFileUntouched) {
    fixtures::TempDir dir;
    const std::string path = dir / "v.avi";
    const std::string original = Bytes(10'000);
    ASSERT_TRUE(fixtures::WriteTextFile(path, original));
    // The steps come from the parameter object, which outlives the scheme. In the first case the
    // steps 16 and 15 would put a block at 31, on the last byte of the block covering 16 to 31.
    // Overlapping reversals repeated in the same order do not cancel out.
    const VideoScrambleScheme scheme{GetParam().block, GetParam().steps};
    EXPECT_FALSE(IsValidScrambleScheme(scheme));
    EXPECT_FALSE(ScrambleVideoFile(path.c_str(), scheme));
    EXPECT_EQ(fixtures::ReadTextFile(path), original);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, BadScheme,
    ::testing::Values(SchemeCase{"StepShorterThanABlock", 16, {16, 15, 32}},
                      SchemeCase{"StepOfZero", 16, {16, 0}}, SchemeCase{"StepBack", 16, {-32}},
                      SchemeCase{"NoSteps", 16, {}}, SchemeCase{"NoBlock", 0, {16}}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return info.param.name; });

TEST(VideoScramble, TheProgramsSchemeIsValid) {
    EXPECT_TRUE(IsValidScrambleScheme(kVideoScrambleScheme));
}

// A sparse file of 3 GiB and a bit, walked in steps of 1 GiB.
TEST(VideoScramble, PositionsPastTwoGigabytesAreReached) {
    fixtures::TempDir dir;
    const std::string path = dir / "big.avi";
    // The shift is done in off_t, and the value, 1073741824, still fits the 32-bit step. Two steps
    // reach 2147483648, one more than a signed 32-bit position can hold.
    constexpr off_t kGiB = off_t{1} << 30;
    constexpr std::array<char, 4> kBlock{'a', 'b', 'c', 'd'};
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Only four bytes are written at each GiB mark and the gaps stay holes, so the file takes
    // little disk space. The last block ends exactly at the end of the file and is therefore still
    // a whole one.
    for (int i = 0; i <= 3; ++i) ASSERT_EQ(pwrite(fd, kBlock.data(), 4, i * kGiB), 4);
    // A single step serves for all three moves, so the walk must start the step list again when it
    // runs out.
    const std::int32_t steps[] = {static_cast<std::int32_t>(kGiB)};
    EXPECT_TRUE(ScrambleVideoFile(path.c_str(), {4, steps}));
    for (int i = 0; i <= 3; ++i) {
        std::array<char, 4> got{};
        // Reading through the descriptor opened before the scramble sees the change only if the
        // file was rewritten in place, not replaced by a new one.
        ASSERT_EQ(pread(fd, got.data(), 4, i * kGiB), 4);
        EXPECT_EQ(std::string(got.data(), 4), "dcba") << "block at " << i << " GiB";
    }
    close(fd);
}

TEST(VideoScramble, AFileThatCannotBeOpenedIsLeftAlone) {
    fixtures::TempDir dir;
    EXPECT_FALSE(ScrambleVideoFile((dir / "missing.avi").c_str(), kVideoScrambleScheme));
    DemungeVideo((dir / "missing.avi").c_str());
    // A null path must simply return; getting to the next line is the check.
    DemungeVideo(nullptr);
    EXPECT_FALSE(fixtures::ReadTextFile(dir / "missing.avi").size());
}

}  // namespace
