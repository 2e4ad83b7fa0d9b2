/*
 * Checks how collections are named, saved and copied as parts of a program document; those made
 * here have no engine object behind them. A test adds entries to a program's list by hand and
 * saves the program. The save writes the list as XML and brings collection files from elsewhere
 * into the directory of the saved file. The tests then read the XML and the files back from
 * temporary directories.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "audio/Collection.h"
#include "document/Program.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

TEST(Collection, EncryptedFileNameTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Songs\\piano.dls", "C:\\Songs\\piano.qvs"},
        {"/music/set/Strings.DLS", "/music/set/Strings.qvs"},
        {"noext", "noext.qvs"},
        {"dir.d/file", "dir.d/file.qvs"},
    };
    // The last extension is replaced whatever its case. A dot in a directory name is no extension:
    // "dir.d/file" gains one and does not become "dir.qvs".
    for (const Case& c : cases) {
        char out[MAX_PATH];
        CCollection::MakeEncryptedFileName(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(Collection, NameWithoutADescriptor) {
    // Without an engine object the descriptor names nothing.
    CCollection c(nullptr, nullptr, u"piano.dls", false);
    char name[80];
    c.GetName(name, sizeof name);
    EXPECT_STREQ(name, "Collection");
    auto copy = c.CreateCopy();
    EXPECT_EQ(std::u16string(copy->GetFileName()), u"piano.dls");
    EXPECT_EQ(copy->GetProgram(), nullptr);
}

TEST(Collection, SaveCopiesAForeignCollectionNextToTheProgram) {
    fixtures::TempDir songs, other;
    ASSERT_TRUE(fixtures::WriteTextFile(other / "piano.dls", "RIFF piano"));
    ASSERT_TRUE(fixtures::WriteTextFile(songs / "strings.dls", "RIFF strings"));
    CProgram p;
    // Save is given a null path below and so writes to the path set here, whose directory is also
    // where foreign files go.
    p.SetFullPath((songs / "set.xml").c_str());
    p.GetCollectionList().AddTail(
        std::make_unique<CCollection>(&p, nullptr, U16(other / "piano.dls").c_str(), false));
    p.GetCollectionList().AddTail(
        std::make_unique<CCollection>(&p, nullptr, U16(songs / "strings.dls").c_str(), true));
    auto lying = std::make_unique<CCollection>(&p, nullptr, u"kept/as is.dls", false);
    // No such file exists. The flag alone decides: an entry marked as copied is neither looked for
    // nor renamed, and its name is written with the directory in it.
    lying->SetCopied(true);
    p.GetCollectionList().AddTail(std::move(lying));

    ASSERT_TRUE(p.Save(nullptr, "set.xml"));
    std::string text = fixtures::ReadTextFile(songs / "set.xml");
    EXPECT_NE(text.find("<DLS Encrypted=\"0\" File=\"piano.dls\""), std::string::npos) << text;
    EXPECT_NE(text.find("<DLS Encrypted=\"1\" File=\"strings.dls\""), std::string::npos);
    EXPECT_NE(text.find("File=\"kept/as is.dls\""), std::string::npos);
    EXPECT_EQ(fixtures::ReadTextFile(songs / "piano.dls"), "RIFF piano");
    // This includes strings.dls, which lay next to the program from the start and needed no copy.
    for (const CCollection* c = p.GetCollectionList().GetHead(); c; c = c->GetNext())
        EXPECT_TRUE(c->IsCopied());

    // A second save writes the same names, not the original foreign path.
    ASSERT_TRUE(p.Save(nullptr, nullptr));
    EXPECT_EQ(fixtures::ReadTextFile(songs / "set.xml").find(other.path()), std::string::npos);
}

TEST(Collection, CopyDoesNotOverwriteAFileOfTheSameName) {
    fixtures::TempDir songs, other;
    ASSERT_TRUE(fixtures::WriteTextFile(other / "piano.dls", "new"));
    ASSERT_TRUE(fixtures::WriteTextFile(songs / "piano.dls", "old"));
    CProgram p;
    p.SetFullPath((songs / "set.xml").c_str());
    p.GetCollectionList().AddTail(
        std::make_unique<CCollection>(&p, nullptr, U16(other / "piano.dls").c_str(), false));
    ASSERT_TRUE(p.Save(nullptr, "set.xml"));
    // The file already in place wins, and the save still succeeds. The different contents show
    // which of the two is there.
    EXPECT_EQ(fixtures::ReadTextFile(songs / "piano.dls"), "old");
}

TEST(Collection, ProgramWithoutADirectoryCopiesNextToTheFileItSaves) {
    fixtures::TempDir songs, other;
    ASSERT_TRUE(fixtures::WriteTextFile(other / "piano.dls", "RIFF piano"));
    CProgram p;  // never loaded: its directory reads "Error: Directory not initialized"
    p.GetCollectionList().AddTail(
        std::make_unique<CCollection>(&p, nullptr, U16(other / "piano.dls").c_str(), false));
    ASSERT_TRUE(p.Save((songs / "new.xml").c_str(), "new.xml"));
    EXPECT_EQ(fixtures::ReadTextFile(songs / "piano.dls"), "RIFF piano");
    // If the placeholder text were used as a directory, the copy would land in the working
    // directory under a name that starts with it.
    EXPECT_FALSE(std::filesystem::exists(std::string(CProgram::kNoDirectory) + "piano.dls"));
    EXPECT_NE(fixtures::ReadTextFile(songs / "new.xml").find("File=\"piano.dls\""),
              std::string::npos);
}

TEST(Collection, ListCopySetsTheProgram) {
    CProgram a, b;
    a.GetCollectionList().AddTail(std::make_unique<CCollection>(&a, nullptr, u"x.dls", true));
    CCollectionList copy;
    ASSERT_TRUE(copy.Copy(a.GetCollectionList(), &b));
    ASSERT_EQ(copy.GetLength(), 1u);
    // The copied entry must point to the program that owns the new list; keeping the pointer to a
    // would leave it tied to another document.
    EXPECT_EQ(copy.GetHead()->GetProgram(), &b);
    EXPECT_TRUE(copy.GetHead()->IsEncrypted());
}

}  // namespace
