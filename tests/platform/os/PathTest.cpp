/*
 * Checks splitting, building, normalising and joining of paths written with either separator,
 * whatever the platform's own style. Splitting and building are tested as inverses over one table,
 * then again with fixed-size fields, where the result tells whether something was cut. These are
 * operations on text: the paths used need not exist.
 */
#include "platform/os/Path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The directory keeps its trailing separator and the extension its dot, so that the four parts put
// together give the path again.
struct SplitCase {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
};

// The extension starts at the last dot after the last separator: take.2.wav splits into take.2 and
// .wav. A leading dot counts too, so .bashrc is all extension, while ".." is kept whole as a name.
const SplitCase kSplits[] = {
    {"C:\\Songs\\Blues.xml", "C:", "\\Songs\\", "Blues", ".xml"},
    {"/home/u/Songs/Blues.xml", "", "/home/u/Songs/", "Blues", ".xml"},
    {"Songs/Blues.xml", "", "Songs/", "Blues", ".xml"},
    {"Songs\\Sub/Blues.mid", "", "Songs\\Sub/", "Blues", ".mid"},  // mixed separators
    {"Blues.xml", "", "", "Blues", ".xml"},
    {"d:Blues", "d:", "", "Blues", ""},
    {"C:\\Songs\\", "C:", "\\Songs\\", "", ""},
    {"/home/u/my.songs/Blues", "", "/home/u/my.songs/", "Blues", ""},  // a dot in a directory
    {"take.2.wav", "", "", "take.2", ".wav"},
    {"/home/u/.bashrc", "", "/home/u/", "", ".bashrc"},
    {"../media/..", "", "../media/", "..", ""},
    {"1:x", "", "", "1:x", ""},  // only a letter makes a drive
    {"", "", "", "", ""},
};

TEST(SplitPath, SplitsBothSeparatorStylesAlike) {
    for (const SplitCase& c : kSplits) {
        os::PathParts p = os::SplitPath(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
        // Joining the parts gives the path back.
        EXPECT_EQ(os::MakePath(p), c.path);
    }
}

TEST(SplitPath, FixedFieldsAreTerminatedAndReportACut) {
    // Three bytes are just enough for a drive: letter, colon and terminator.
    char drive[3], dir[260], name[260], ext[260];
    EXPECT_TRUE(os::SplitPath("C:\\Songs\\Blues.xml", drive, sizeof drive, dir, sizeof dir, name,
                              sizeof name, ext, sizeof ext));
    EXPECT_STREQ(drive, "C:");
    EXPECT_STREQ(dir, "\\Songs\\");
    EXPECT_STREQ(name, "Blues");
    EXPECT_STREQ(ext, ".xml");
    // Parts not wanted may be null.
    EXPECT_TRUE(os::SplitPath("/a/b.c", nullptr, 0, nullptr, 0, name, sizeof name, nullptr, 0));
    EXPECT_STREQ(name, "b");
    char small[8];
    // The name is six letters plus a two-byte é, 8 bytes in all. The field has room for 7 before
    // its terminator, so half the é would fit; it is dropped whole, and the extension is still
    // filled in.
    std::string longName = "/x/" + std::string(6, 'n') + "\xC3\xA9" + ".wav";
    EXPECT_FALSE(
        os::SplitPath(longName, nullptr, 0, nullptr, 0, small, sizeof small, ext, sizeof ext));
    EXPECT_STREQ(small, "nnnnnn");  // the é did not fit whole
    EXPECT_STREQ(ext, ".wav");
}

TEST(MakePath, AddsMissingColonSeparatorAndDot) {
    // The separator added follows the directory's own style: a backslash after \Songs, a slash
    // after /home/u/Songs, and a slash when the directory has none to go by. A directory that
    // already ends in one gets no second.
    struct Case {
        const char *drive, *dir, *name, *ext, *want;
    } cases[] = {
        {"C", "\\Songs", "Blues", "xml", "C:\\Songs\\Blues.xml"},
        {"", "/home/u/Songs", "Blues", ".xml", "/home/u/Songs/Blues.xml"},
        {"", "Songs", "Blues", "", "Songs/Blues"},
        {"", "", "record", "wav", "record.wav"},
        {"", "a\\b/", "c", ".d", "a\\b/c.d"},
    };
    for (const Case& c : cases) EXPECT_EQ(os::MakePath(c.drive, c.dir, c.name, c.ext), c.want);
    // /tmp/a.wav takes 10 characters and fits. /tmp/longer/a.wav takes 17, so it is cut to the 11
    // that leave room for the terminator.
    char out[12];
    EXPECT_TRUE(os::MakePath(out, sizeof out, "", "/tmp", "a", "wav"));
    EXPECT_STREQ(out, "/tmp/a.wav");
    EXPECT_FALSE(os::MakePath(out, sizeof out, "", "/tmp/longer", "a", "wav"));
    EXPECT_EQ(std::strlen(out), sizeof out - 1);
}

TEST(PathText, NormaliseAndJoin) {
    EXPECT_EQ(os::NormalizeSeparators("Songs\\Sub\\Blues.mid"), "Songs/Sub/Blues.mid");
    EXPECT_EQ(os::NormalizeSeparators("/already/fine"), "/already/fine");
    // A second path that is absolute or starts with a drive replaces the directory altogether.
    // Joining leaves backslashes in it as they are; turning them into slashes is left to
    // NormalizeSeparators.
    struct Case {
        const char *dir, *rel, *want;
    } cases[] = {
        {"/home/u/Songs", "Blues.mid", "/home/u/Songs/Blues.mid"},
        {"/home/u/Songs/", "Media\\Blues.mid", "/home/u/Songs/Media\\Blues.mid"},
        {"/home/u/Songs", "/abs/Blues.mid", "/abs/Blues.mid"},
        {"/home/u/Songs", "C:\\Blues.mid", "C:\\Blues.mid"},
        {"", "Blues.mid", "Blues.mid"},
    };
    for (const Case& c : cases) EXPECT_EQ(os::JoinPath(c.dir, c.rel), c.want);
}

}  // namespace
