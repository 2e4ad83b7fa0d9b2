/*
 * Checks the host-facing program object, which takes and returns UTF-16 text, when fresh, when
 * disposed and when loading a file written to a temporary directory; each test makes its own
 * program, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <string>

#include "include/QV_BackEnd.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

using QV_BackEnd::MProgram;

// Widens byte by byte, so only ASCII survives: the two bytes C3 BC would become two units, not
// one.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

TEST(MProgram, FreshProgram) {
    MProgram p;
    EXPECT_EQ(p.GetDirName(), u"Error: Directory not initialized");
    EXPECT_EQ(p.GetName(), u"");
    EXPECT_FALSE(p.Editing());
    p.SetEditing(true);
    EXPECT_TRUE(p.Editing());
}

TEST(MProgram, DisposeTwiceReleasesOnceAndLeavesNothingToFind) {
    MProgram p;
    p.Dispose();
    p.Dispose();
    EXPECT_EQ(p.GetName(), u"");
    EXPECT_EQ(p.GetDirName(), u"");
    EXPECT_FALSE(p.Load(u"x", u"x"));
    EXPECT_FALSE(p.Editing());
    // Nothing is expected after this call; it only has to return on a disposed program.
    p.SetEditing(true);
}

TEST(MProgram, LoadConvertsHostText) {
    fixtures::TempDir dir;
    std::string path = dir / "Lied.xml";
    // U+00FC in the file's UTF-8 comes back as one UTF-16 unit.
    ASSERT_TRUE(
        fixtures::WriteTextFile(path, fixtures::ProgramXml("Name=\"Gr\xC3\xBC\xC3\x9F\"", "")));
    MProgram p;
    EXPECT_TRUE(p.Load(U16(path), u"Lied.xml"));
    EXPECT_EQ(p.GetName(), u"Gr\u00fc\u00df");
    EXPECT_EQ(p.GetDirName(), U16(dir.path()));
}

TEST(MProgram, LoadWithoutProgramElementKeepsTheProgram) {
    fixtures::TempDir dir;
    std::string path = dir / "Other.xml";
    ASSERT_TRUE(fixtures::WriteTextFile(path, "<Song />"));
    MProgram p;
    EXPECT_FALSE(p.Load(U16(path), u"Other.xml"));
    EXPECT_EQ(p.GetName(), u"Other");  // the paths and the empty name come from the full name
    EXPECT_EQ(p.GetDirName(), U16(dir.path()));
}

}  // namespace
