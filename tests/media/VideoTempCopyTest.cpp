// The private copy a scrambled video plays from: its name, its rights, and
// never through a file or link that is already there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/VideoTempCopy.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

struct ExtensionCase {
    const char* name;
    const char* path;
    const char* extension;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.name;
}

class Extension : public ::testing::TestWithParam<ExtensionCase> {};

// The result keeps its dot and is empty when there is none. The search has to stop at the last
// slash or backslash, or "clips.v2/intro" would yield ".v2/intro".
TEST_P(Extension, ComesFromTheFileNameOnly) {
    EXPECT_EQ(FileNameExtension(GetParam().path), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Extension,
    ::testing::Values(ExtensionCase{"Plain", "intro.avi", ".avi"},
                      ExtensionCase{"InAFolder", "clips/intro.avi", ".avi"},
                      ExtensionCase{"LastDotCounts", "intro.v2.ogv", ".ogv"},
                      ExtensionCase{"None", "intro", ""},
                      ExtensionCase{"DotInFolderOnly", "/home/u/clips.v2/intro", ""},
                      ExtensionCase{"DotInBackslashFolder", "clips.v2\\intro", ""}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

class PrivateCopy : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on both the
    // source file and the empty target folder.
    void SetUp() override {
        ASSERT_TRUE(fixtures::WriteTextFile(m_dir / "video.avi", "pictures"));
        ASSERT_EQ(mkdir((m_dir / "tmp").c_str(), 0700), 0);
    }
    // The trailing slash matters: expected paths are built by appending the file name directly.
    std::string Temp() const { return m_dir / "tmp/"; }
    fixtures::TempDir m_dir;
};

TEST_F(PrivateCopy, IsNamedAfterTheStampAndReadableByTheUserOnly) {
    // The stamp becomes the file name in upper-case hexadecimal without padding, so 0xABC12 gives
    // "ABC12".
    const std::string path = MakePrivateCopy(m_dir / "video.avi", Temp(), 0xABC12, ".avi");
    EXPECT_EQ(path, Temp() + "ABC12.avi");
    EXPECT_EQ(fixtures::ReadTextFile(path), "pictures");
    struct stat st {};
    // lstat does not follow links, so the regular-file check below would fail if the copy were a
    // symbolic link.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PrivateCopy, AFileOrLinkAtTheNameIsLeftAloneAndTheNextNameTaken) {
    ASSERT_TRUE(fixtures::WriteTextFile(Temp() + "10.avi", "someone's file"));
    // The link points to a file that does not exist. An ordinary creating open would follow it and
    // make "victim", which the access check below would notice.
    ASSERT_EQ(symlink((m_dir / "victim").c_str(), (Temp() + "11.avi").c_str()), 0);
    // The stamp counts up past taken names: 0x10 is a file and 0x11 a link, so 0x12 is used.
    const std::string path = MakePrivateCopy(m_dir / "video.avi", Temp(), 0x10, ".avi");
    EXPECT_EQ(path, Temp() + "12.avi");
    EXPECT_EQ(fixtures::ReadTextFile(Temp() + "10.avi"), "someone's file");
    EXPECT_NE(access((m_dir / "victim").c_str(), F_OK), 0) << "the link was not followed";
    EXPECT_EQ(fixtures::ReadTextFile(path), "pictures");
}

TEST_F(PrivateCopy, FailsCleanlyWithoutASourceOrAFolder) {
    EXPECT_EQ(MakePrivateCopy(m_dir / "missing.avi", Temp(), 1, ".avi"), "");
    EXPECT_EQ(MakePrivateCopy(m_dir / "video.avi", m_dir / "no-such-dir/", 1, ".avi"), "");
    // A name of 301 characters is over the usual 255-byte limit. This failure is not a name
    // collision, so trying further stamps cannot help and the call has to give up.
    EXPECT_EQ(MakePrivateCopy(m_dir / "video.avi", Temp(), 1, std::string(300, 'x')), "");
    // The failed attempts used stamp 1, so a half-made copy left behind by a missing source would
    // be found under this name.
    EXPECT_NE(access((Temp() + "1.avi").c_str(), F_OK), 0);
}

}  // namespace
