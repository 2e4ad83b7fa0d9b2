/*
 * Checks the file helpers against a real scratch directory: lookup that ignores case, copying,
 * deleting, existence tests and the temporary directory. Tests build their tree with Write, call
 * the helper, then look at the disk through Read and EntryCount, so a failed call is judged by
 * what it left behind as well as by its result. The std::string helpers and the Windows-style
 * calls are both covered, and they differ in how they treat a backslash.
 */
#include "platform/os/Files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fixtures/TempDir.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    // Creates the parent directories as needed and returns the full path. The temporary stream is
    // destroyed at the end of its statement, which flushes and closes the file before a test uses
    // it.
    std::string Write(const std::string& rel, const std::string& content) {
        fs::path p = fs::path(root) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts the entries directly under root without descending, which is enough to reveal a
    // temporary or partial file left beside a target.
    std::size_t EntryCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), {}));
    }

    // Must stay declared before root, whose initialiser reads it; members are initialised in
    // declaration order.
    fixtures::TempDir scratch;
    const std::string root = scratch.dir();
};

TEST_F(FilesTest, FindsFilesAndDirectoriesThatDifferInCase) {
    std::string blues = Write("Songs/Media/Blues.MID", "x");
    Write("Songs/Program.xml", "x");
    struct Case {
        std::string asked;
        std::string want;  // empty: not found
    } cases[] = {
        {blues, blues},                               // exact
        {root + "/songs/media/blues.mid", blues},     // every component differs
        {root + "\\SONGS\\Media\\bLUES.mid", blues},  // written with '\'
        // "." and ".." are walked as written, doubled separators dropped.
        {root + "/Songs/./media/../Media//blues.mid", root + "/Songs/./Media/../Media/Blues.MID"},
        {root + "/Songs/Media/Blues.wav", ""},
        {root + "/Songz/Media/Blues.MID", ""},
        {root + "/songs/program.XML/inside", ""},  // a file is no directory
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = os::FindPathNoCase(c.asked);
        // On failure the path asked for is printed, since the loop would otherwise not tell which
        // case broke.
        if (c.want.empty()) {
            EXPECT_FALSE(got) << c.asked;
        } else {
            ASSERT_TRUE(got) << c.asked;
            EXPECT_EQ(*got, c.want);
            EXPECT_TRUE(os::FileExists(*got));
        }
    }
    EXPECT_EQ(os::FindPathNoCase(root + "/SONGS/MEDIA"), root + "/Songs/Media");
}

TEST_F(FilesTest, CaseLookupPicksTheFirstOfSeveralMatchesAndFitsFields) {
    // These are two separate files only on a case-sensitive file system. They first differ at the
    // second byte, where 'E' (0x45) sorts before 'e' (0x65), so READ.me is the one expected.
    Write("READ.me", "1");
    Write("Read.ME", "2");
    // Neither is "read.me": the first in byte order wins, every time.
    EXPECT_EQ(os::FindPathNoCase(root + "/read.me"), root + "/READ.me");
    char field[260];
    EXPECT_TRUE(os::FindPathNoCase(root + "/read.ME", field, sizeof field));
    EXPECT_EQ(std::string(field), root + "/READ.me");
    // Starts non-empty so that the check below proves a failed lookup clears the field and doesn't
    // merely leave it alone.
    char small[8] = "keep";
    EXPECT_FALSE(os::FindPathNoCase(root + "/read.me", small, sizeof small));
    EXPECT_STREQ(small, "");  // a cut path would name another file
    EXPECT_FALSE(os::FindPathNoCase("", field, sizeof field));
}

TEST_F(FilesTest, CopyWithoutOverwriteNeverTouchesAnExistingTarget) {
    std::string src = Write("new.wav", "new content");
    std::string dst = Write("old.wav", "old");
    // Cleared first so that the value checked afterwards can't be left over from an earlier call.
    errno = 0;
    EXPECT_FALSE(CopyFileA(src.c_str(), dst.c_str(), TRUE));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(dst), "old");
    std::string fresh = root + "/fresh.wav";
    EXPECT_TRUE(CopyFileA(src.c_str(), fresh.c_str(), TRUE));
    EXPECT_EQ(Read(fresh), "new content");
    // Overwriting replaces the content and leaves no temporary beside it.
    EXPECT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(Read(dst), "new content");
    // The three are new.wav, old.wav and fresh.wav.
    EXPECT_EQ(EntryCount(), 3u);
}

TEST_F(FilesTest, FailedCopiesLoseNothingAndLeaveNothing) {
    std::string src = Write("a.wav", std::string(200000, 'a'));  // more than one buffer
    EXPECT_FALSE(os::CopyFile(src, src, false));  // onto itself: must not truncate it
    EXPECT_EQ(Read(src), std::string(200000, 'a'));
    EXPECT_FALSE(os::CopyFile(src, src, true));
    EXPECT_EQ(Read(src).size(), 200000u);
    errno = 0;
    EXPECT_FALSE(os::CopyFile(root + "/missing.wav", root + "/b.wav", true));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(os::CopyFile(root, root + "/c.wav", false));  // a directory is no file
    EXPECT_FALSE(os::CopyFile(src, root + "/no/such/dir/d.wav", true));
    // Just a.wav remains: none of the failed copies created b.wav, c.wav or the missing
    // directories.
    EXPECT_EQ(EntryCount(), 1u);
    std::string copy = root + "/big.wav";
    EXPECT_TRUE(os::CopyFile(src, copy, true));
    EXPECT_EQ(Read(copy), std::string(200000, 'a'));
}

TEST_F(FilesTest, DeleteAndExistence) {
    // The whole of Sub\Take.wav becomes one file name directly under root, and the os:: helpers
    // used on it below take that byte literally.
    std::string f = Write("Sub\\Take.wav", "x");  // a '\' in a Linux name is just a byte
    Write("dir/x", "x");
    EXPECT_TRUE(os::FileExists(f));
    EXPECT_FALSE(os::FileExists(root + "/dir"));
    EXPECT_TRUE(os::DirectoryExists(root + "/dir"));
    EXPECT_FALSE(os::DeleteFile(root + "/dir"));
    EXPECT_TRUE(os::DirectoryExists(root + "/dir"));
    EXPECT_TRUE(os::DeleteFile(f));
    EXPECT_FALSE(os::FileExists(f));
    errno = 0;
    EXPECT_FALSE(os::DeleteFile(f));
    EXPECT_EQ(errno, ENOENT);
    // The platform call takes '\' as a separator.
    std::string take = Write("dir/take.wav", "x");
    // The slashes in root and the backslashes after it are mixed here, and the call still has to
    // reach root/dir/take.wav.
    EXPECT_TRUE(DeleteFileA((root + "\\dir\\take.wav").c_str()));
    EXPECT_FALSE(os::FileExists(take));
    EXPECT_FALSE(DeleteFileA(nullptr));
}

TEST_F(FilesTest, TempDirectoryHonoursTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", root.c_str(), 1);
    EXPECT_EQ(os::TempDirectory(), root + "/");
    char buf[260];
    // On success the result is the length without the terminator: root plus the added slash.
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), root.size() + 1);
    EXPECT_EQ(std::string(buf), root + "/");
    char tiny[4] = "abc";
    // When the buffer is too small the result also counts the terminator, hence one more than
    // above, and the buffer keeps its old content.
    EXPECT_EQ(GetTempPathA(sizeof tiny, tiny), root.size() + 2);  // the size it needs
    EXPECT_STREQ(tiny, "abc");
    // A TMPDIR that names no existing directory is passed over, just as an unset one is.
    setenv("TMPDIR", (root + "/missing").c_str(), 1);
    EXPECT_EQ(os::TempDirectory(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(os::TempDirectory(), "/tmp/");
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
