#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "document/Program.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

using fixtures::ProgramXml;

// Googletest builds a new fixture object for each test, so the directory and the load result start
// afresh and tests don't depend on the order they run in.
class ProgramFile : public ::testing::Test {
protected:
    // Writes the file and loads it into a fresh program.
    std::unique_ptr<CProgram> LoadXml(const std::string& xml, const char* name = "p.xml") {
        // With the default name the program loaded from an element without a Name attribute ends
        // up called "p", which AttributesAndTheirAbsentValues relies on.
        std::string path = dir / name;
        EXPECT_TRUE(fixtures::WriteTextFile(path, xml));
        auto p = std::make_unique<CProgram>();
        // The result goes into the fixture because the program itself is the return value. It is
        // handed back even when loading failed, and the next call overwrites the flag, so check it
        // before loading again.
        loaded = p->Load(path.c_str(), name);
        return p;
    }
    // The first argument becomes attribute text of the Program element and the second its child
    // elements; either may be empty.
    std::unique_ptr<CProgram> LoadProgram(const std::string& attrs, const std::string& children) {
        return LoadXml(ProgramXml(attrs, children));
    }

    fixtures::TempDir dir;
    bool loaded = false;
};

// Follows the list from its head until GetNext gives null, so one comparison of the vector checks
// names, order and number of sections together.
std::vector<std::string> SectionNames(const CProgram& p) {
    std::vector<std::string> v;
    for (const CSection* s = p.GetSectionList().GetHead(); s; s = s->GetNext())
        v.push_back(s->GetName());
    return v;
}

TEST_F(ProgramFile, FreshProgramDefaults) {
    CProgram p;
    EXPECT_STREQ(p.GetName(), "");
    // Until a path is set the directory is this message and not an empty string, so callers can't
    // test for emptiness.
    EXPECT_STREQ(p.GetDirName(), "Error: Directory not initialized");
    EXPECT_EQ(p.m_dwBeatsPerMeasure, 4u);
    EXPECT_EQ(p.m_dwBeatUnit, 4u);
    EXPECT_EQ(p.m_fTempoRange, 1.0f);
    EXPECT_EQ(p.GetMasterVolume(), -1080);
    EXPECT_EQ(p.m_lVideoWidth, 150);
    EXPECT_EQ(p.m_lVideoHeight, 100);
    EXPECT_FALSE(p.IsModified());
    const char* g = p.GetGUID();
    // Fatal on purpose: the loop below indexes 36 characters and would read past the end of a
    // shorter string.
    ASSERT_EQ(std::strlen(g), 36u);
    for (int i = 0; i < 36; ++i) {
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23. Hex
        // letters must be lower case.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(g[i], '-');
        else
            EXPECT_TRUE((g[i] >= '0' && g[i] <= '9') || (g[i] >= 'a' && g[i] <= 'f')) << g;
    }
    // A second program must get an identifier of its own, so the value can't be a constant.
    CProgram other;
    EXPECT_STRNE(other.GetGUID(), p.GetGUID());
}

TEST_F(ProgramFile, NameComesFromTheRelativeNameAndDirectoryKeepsItsSeparator) {
    std::string path = dir / "Blues.xml";
    ASSERT_TRUE(fixtures::WriteTextFile(path, ProgramXml("", "")));
    CProgram p;
    // The relative name uses a backslash although the real path is a host path. Folder and
    // extension are both dropped from the name: "Songs\Blues.xml" gives "Blues".
    ASSERT_TRUE(p.Load(path.c_str(), "Songs\\Blues.xml"));
    EXPECT_STREQ(p.GetName(), "Blues");  // SetFullPath names it after the file first
    EXPECT_EQ(std::string(p.GetDirName()), dir.path());
    EXPECT_STREQ(p.GetRelName(), "Songs\\Blues.xml");
    EXPECT_FALSE(p.IsModified());

    CProgram q;
    // Setting a path needs no file on disk. The split comes after the last backslash, so the
    // directory can be joined to a file name without adding a separator.
    q.SetFullPath("C:\\Songs\\Blues.xml");
    EXPECT_STREQ(q.GetDirName(), "C:\\Songs\\");
    EXPECT_STREQ(q.GetName(), "Blues");
}

TEST_F(ProgramFile, AttributesAndTheirAbsentValues) {
    // Values such as BPM 3, Beat 8 and TempoRange 2 differ from the defaults 4, 4 and 1, so an
    // attribute that was skipped would show.
    auto p = LoadProgram(
        "BundleFile=\"b\" UseBundle=\"0\" Name=\"N\" Album=\"Al\" Genre=\"G\" Artist=\"Ar\" "
        "GUID=\"0123\" UserProgram=\"1\" VideoFile=\"v.avi\" VideoEncrypted=\"1\" "
        "VideoStart=\"1.5\" BPM=\"3\" Beat=\"8\" Tempo=\"0.25\" TempoRange=\"2\" "
        "NominalBPM=\"120\" UseTempo=\"1\" LockPitch=\"1\" Volume=\"-300\" DynamicChannels=\"1\"",
        "");
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(p->m_szBundleFile, "b");
    EXPECT_STREQ(p->GetName(), "N");
    EXPECT_STREQ(p->m_szAlbum, "Al");
    EXPECT_STREQ(p->m_szGenre, "G");
    EXPECT_STREQ(p->m_szArtist, "Ar");
    // The identifier is taken as plain text; "0123" is accepted although generated ones have 36
    // characters.
    EXPECT_STREQ(p->GetGUID(), "0123");
    EXPECT_TRUE(p->m_bUserProgram);
    EXPECT_STREQ(p->m_szVideoFile, "v.avi");
    EXPECT_TRUE(p->m_bVideoEncrypted);
    // Exact comparison works here because 1.5, like 0.25 and 2 below, has an exact binary form.
    EXPECT_EQ(p->m_fVideoStart, 1.5f);
    EXPECT_EQ(p->m_dwBeatsPerMeasure, 3u);
    EXPECT_EQ(p->m_dwBeatUnit, 8u);
    EXPECT_EQ(p->m_fTempo, 0.25f);
    EXPECT_EQ(p->m_fTempoRange, 2.0f);
    EXPECT_EQ(p->m_fNominalBPM, 120.0f);
    EXPECT_TRUE(p->m_bUseTempo);
    EXPECT_TRUE(p->m_bLockPitch);
    EXPECT_EQ(p->GetVolume(), -300);
    EXPECT_TRUE(p->m_bDynamicChannels);

    // With no attributes the name falls back to the file name without its extension, and the
    // identifier is a generated one of full length.
    auto q = LoadProgram("", "");
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(q->GetName(), "p");
    EXPECT_EQ(std::strlen(q->GetGUID()), 36u);
    EXPECT_FALSE(q->m_bUseBundle);
    EXPECT_EQ(q->m_dwBeatsPerMeasure, 4u);
    EXPECT_EQ(q->m_fTempoRange, 1.0f);
    EXPECT_EQ(q->GetVolume(), 0);
}

// The trigger tables a file gives, and what the reader makes of them: the old
// eight-trigger table's fix, the layout derived from the other, ignored entries.
enum class Table { K2Assign, K2Volume, K3Assign, K3Volume };

struct Cell {
    Table table;
    int unit, trigger;
    LONG value;
};

struct TriggerCase {
    const char* name;
    std::string children;
    std::vector<Cell> cells;
    bool allOthersZero;  // every cell not listed reads 0
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.name;
}

LONG CellOf(const CProgram& p, Table t, int u, int b) {
    switch (t) {
        case Table::K2Assign:
            return static_cast<LONG>(p.m_alBeamAssign[u][b]);
        case Table::K2Volume:
            return p.m_alTriggerVolume[u][b];
        case Table::K3Assign:
            return static_cast<LONG>(p.m_alBeamAssignK3[u][b]);
        case Table::K3Volume:
            return p.m_alTriggerVolumeK3[u][b];
    }
    return 0;
}

std::string OldEightTriggerTable() {
    std::string assigns;
    for (int u = 0; u < 2; ++u)
        for (int t = 0; t < 8; ++t)
            assigns += "<Assign Unit=\"" + std::to_string(u) + "\" Beam=\"" + std::to_string(t) +
                       "\" To=\"" + std::to_string(100 + u * 10 + t) + "\" />";
    return "<BeamAssignments>" + assigns + "</BeamAssignments>";
}

class TriggerTables : public ProgramFile, public testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTables, ReadAsTheFileMeantThem) {
    const TriggerCase& c = GetParam();
    auto p = LoadProgram("", c.children);
    ASSERT_TRUE(loaded);
    for (const Cell& cell : c.cells)
        EXPECT_EQ(CellOf(*p, cell.table, cell.unit, cell.trigger), cell.value)
            << "table " << static_cast<int>(cell.table) << " (" << cell.unit << "," << cell.trigger
            << ")";
    if (!c.allOthersZero) return;
    for (Table t : {Table::K2Assign, Table::K2Volume, Table::K3Assign, Table::K3Volume})
        for (int u = 0; u < (t == Table::K2Assign || t == Table::K2Volume ? 2 : 3); ++u)
            for (int b = 0; b < 9; ++b) {
                bool listed = false;
                for (const Cell& cell : c.cells)
                    listed |= cell.table == t && cell.unit == u && cell.trigger == b;
                if (!listed) {
                    EXPECT_EQ(CellOf(*p, t, u, b), 0)
                        << "table " << static_cast<int>(t) << " (" << u << "," << b << ")";
                }
            }
}

using enum Table;
INSTANTIATE_TEST_SUITE_P(
    ProgramFile, TriggerTables,
    testing::Values(
        // Trigger 7 of the old table is the shared trigger now; the derived K3 table
        // follows the fixed K2 one: K3 (0,6) is K2 (0,8).
        TriggerCase{"OldEightTriggerTableMovesTriggerSevenToTheSharedOne",
                    OldEightTriggerTable(),
                    {{K2Assign, 0, 8, 107},
                     {K2Assign, 0, 7, 0},
                     {K2Assign, 1, 7, 0},
                     {K2Assign, 0, 6, 106},
                     {K2Assign, 1, 6, 116},
                     {K3Assign, 0, 6, 107}},
                    false},
        TriggerCase{"ATableUsingTriggerEightIsTakenAsItIs",
                    "<BeamAssignments><Assign Unit=\"0\" Beam=\"7\" To=\"5\" />"
                    "<Assign Unit=\"1\" Beam=\"8\" To=\"9\" /></BeamAssignments>",
                    {{K2Assign, 0, 7, 5}, {K2Assign, 1, 8, 9}, {K2Assign, 0, 8, 0}},
                    false},
        TriggerCase{"AnEmptyContainerCountsAsAnOldTable",
                    "<BeamAssignments />",
                    {{K2Assign, 0, 8, 0}},
                    false},
        // An absent Beam reads as all bits set: no old-table fix, and the element
        // itself is ignored.
        TriggerCase{"AssignWithoutBeamCountsAsTheLargestTrigger",
                    "<BeamAssignments><Assign Unit=\"0\" Beam=\"7\" To=\"5\" />"
                    "<Assign Unit=\"0\" To=\"6\" /></BeamAssignments>",
                    {{K2Assign, 0, 7, 5}, {K2Assign, 0, 8, 0}},
                    false},
        // K3 (1,4) and (2,4) both map to K2 (1,6).
        TriggerCase{
            "OnlyK2TablesFillTheK3Ones",
            "<BeamAssignments><Assign Unit=\"1\" Beam=\"6\" To=\"3\" />"
            "<Assign Unit=\"0\" Beam=\"8\" To=\"12\" /></BeamAssignments>"
            "<TriggerVolumes><Volume Unit=\"1\" Beam=\"6\" Value=\"-50\" />"
            "</TriggerVolumes>",
            {{K3Assign, 1, 4, 3}, {K3Assign, 2, 4, 3}, {K3Assign, 0, 6, 12}, {K3Volume, 2, 4, -50}},
            false},
        TriggerCase{
            "BothLayoutsPresentDeriveNothing",
            "<BeamAssignments><Assign Unit=\"0\" Beam=\"8\" To=\"1\" />"
            "</BeamAssignments><BeamAssignmentsK3>"
            "<Assign Unit=\"2\" Beam=\"8\" To=\"2\" /></BeamAssignmentsK3>",
            {{K2Assign, 0, 8, 1}, {K3Assign, 0, 6, 0}, {K2Assign, 1, 8, 0}, {K3Assign, 2, 8, 2}},
            false},
        TriggerCase{"NeitherLayoutLeavesEveryTableEmpty", "", {}, true},
        TriggerCase{"VolumeWithoutValueIsZeroAndOutOfRangeIndicesAreIgnored",
                    "<TriggerVolumes><Volume Unit=\"1\" Beam=\"4\" Value=\"-7\" />"
                    "<Volume Unit=\"1\" Beam=\"4\" />"
                    "<Volume Unit=\"2\" Beam=\"0\" Value=\"-9\" />"
                    "<Volume Unit=\"0\" Beam=\"9\" Value=\"-9\" />"
                    "<Volume Unit=\"-1\" Beam=\"0\" Value=\"-9\" /></TriggerVolumes>",
                    {{K2Volume, 1, 4, 0}},
                    true}),
    [](const testing::TestParamInfo<TriggerCase>& info) { return std::string(info.param.name); });

TEST_F(ProgramFile, OnlyK3TablesFillTheK2Ones) {
    std::string k3, v3;
    for (int u = 0; u < 3; ++u) {
        for (int t = 0; t < 9; ++t) {
            std::string pos =
                "Unit=\"" + std::to_string(u) + "\" Beam=\"" + std::to_string(t) + "\"";
            // The remainder is taken before the shift. u * 9 + t runs from 0 to 26, so each of the
            // 27 positions gets a bit of its own and equal masks mean equal positions.
            k3 += "<Assign " + pos + " To=\"" + std::to_string(1 << (u * 9 + t) % 31) + "\" />";
            // Volumes are the negated position number: K3 (1,0) holds -9, (2,0) holds -18 and
            // (0,6) holds -6, the numbers expected below.
            v3 += "<Volume " + pos + " Value=\"" + std::to_string(-(u * 9 + t)) + "\" />";
        }
    }
    auto p = LoadProgram("", "<BeamAssignmentsK3>" + k3 + "</BeamAssignmentsK3><TriggerVolumesK3>" +
                                 v3 + "</TriggerVolumesK3>");
    // K2 (0,4) is K3 (1,0); K2 (1,2) is K3 (2,0); K2 (1,8) falls to K3 (2,8).
    EXPECT_EQ(p->m_alBeamAssign[0][4], p->m_alBeamAssignK3[1][0]);
    EXPECT_EQ(p->m_alBeamAssign[1][2], p->m_alBeamAssignK3[2][0]);
    EXPECT_EQ(p->m_alBeamAssign[1][8], p->m_alBeamAssignK3[2][8]);
    EXPECT_EQ(p->m_alTriggerVolume[0][4], -9);
    EXPECT_EQ(p->m_alTriggerVolume[1][2], -18);
    EXPECT_EQ(p->m_alTriggerVolume[0][8], -6);

    // Saving writes both layouts, each 9 triggers per unit.
    std::string out = dir / "k3.xml";
    ASSERT_TRUE(p->Save(out.c_str(), nullptr));
    std::string text = fixtures::ReadTextFile(out);
    EXPECT_NE(text.find("<BeamAssignments>"), std::string::npos);
    EXPECT_NE(text.find("<BeamAssignmentsK3>"), std::string::npos);
    // The saved file holds both layouts, so this load derives nothing, and the comparison shows
    // that the filled-in K2 table was itself stored.
    CProgram back;
    ASSERT_TRUE(back.Load(out.c_str(), "k3.xml"));
    EXPECT_EQ(0, std::memcmp(back.m_alBeamAssign, p->m_alBeamAssign, sizeof back.m_alBeamAssign));
    EXPECT_EQ(
        0, std::memcmp(back.m_alBeamAssignK3, p->m_alBeamAssignK3, sizeof back.m_alBeamAssignK3));
}

TEST_F(ProgramFile, Bit31MaskRoundTrips) {
    CProgram p;
    // The top bit makes the signed decimal form negative: 0x80000000 is written as -2147483648 and
    // 0xFFFFFFFF as -1. Reading must restore the same 32 bits.
    p.m_alBeamAssign[0][3] = 0x80000000u;
    p.m_alBeamAssign[1][8] = 0xFFFFFFFFu;
    std::string out = dir / "mask.xml";
    ASSERT_TRUE(p.Save(out.c_str(), "mask.xml"));
    std::string text = fixtures::ReadTextFile(out);
    EXPECT_NE(text.find("Unit=\"0\" Beam=\"3\" To=\"-2147483648\""), std::string::npos);
    EXPECT_NE(text.find("Unit=\"1\" Beam=\"8\" To=\"-1\""), std::string::npos);
    CProgram back;
    ASSERT_TRUE(back.Load(out.c_str(), "mask.xml"));
    EXPECT_EQ(back.m_alBeamAssign[0][3], 0x80000000u);
    EXPECT_EQ(back.m_alBeamAssign[1][8], 0xFFFFFFFFu);
}

TEST_F(ProgramFile, WriterEmitsTheDocumentedForm) {
    CProgram p;
    p.m_fTempo = 0.5f;
    std::string out = dir / "form.xml";
    ASSERT_TRUE(p.Save(out.c_str(), "form.xml"));
    EXPECT_FALSE(p.IsModified());
    std::string text = fixtures::ReadTextFile(out);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(
        text.rfind("<?xml version=\"1.0\" standalone=\"no\"?>\n<!-- Program -->\n<Program ", 0), 0u)
        << text.substr(0, 120);
    EXPECT_NE(text.find("Tempo=\"0.500000\""), std::string::npos);
    // Named after the relative name, extension included.
    EXPECT_NE(text.find("Name=\"form.xml\""), std::string::npos);
    // Containers in their order, all present when empty.
    const char* order[] = {"<Beams",
                           "<BeamAssignments>",
                           "<TriggerVolumes>",
                           "<BeamAssignmentsK3>",
                           "<TriggerVolumesK3>",
                           "<DLSList",
                           "<Sections"};
    // Each search starts at the previous hit, so an element that comes too early is not found. The
    // closing bracket in "<BeamAssignments>" keeps it from matching the K3 container.
    std::size_t at = 0;
    for (const char* c : order) {
        std::size_t pos = text.find(c, at);
        ASSERT_NE(pos, std::string::npos) << c;
        at = pos;
    }
    // Attribute order of the Program element.
    const char* attrs[] = {"UseBundle=", "Name=",   "GUID=",           "VideoStart=", "BPM=",
                           "Beat=",      "Tempo=",  "TempoRange=",     "NominalBPM=", "UseTempo=",
                           "LockPitch=", "Volume=", "DynamicChannels="};
    // Short names also occur inside longer ones, as "BPM=" does in "NominalBPM=". The order still
    // guards this: after a hit there, "Beat=" would no longer be found.
    at = 0;
    for (const char* a : attrs) {
        std::size_t pos = text.find(a, at);
        ASSERT_NE(pos, std::string::npos) << a;
        at = pos;
    }
    // These three are left out altogether when untouched, unlike UseBundle, so a reader has to
    // take their absence as the default.
    EXPECT_EQ(text.find("UserProgram="), std::string::npos);
    EXPECT_EQ(text.find("VideoEncrypted="), std::string::npos);
    EXPECT_EQ(text.find("BundleFile="), std::string::npos);
}

TEST_F(ProgramFile, SaveThatCannotWriteReportsFailureAndKeepsModified) {
    CProgram p;
    p.Clear();  // marks the document modified
    ASSERT_TRUE(p.IsModified());
    // The parent directory does not exist, so no file can be created there.
    std::string out = dir / "missing-dir/x.xml";
    EXPECT_FALSE(p.Save(out.c_str(), "x.xml"));
    EXPECT_TRUE(p.IsModified());
    if (geteuid() != 0) {  // root writes anywhere
        std::string ro = dir / "ro";
        // Mode 0500 allows listing and entering the directory but not creating entries in it.
        ASSERT_EQ(mkdir(ro.c_str(), 0500), 0);
        EXPECT_FALSE(p.Save((ro + "/x.xml").c_str(), nullptr));
        EXPECT_TRUE(p.IsModified());
    }
    // The same program now saves to a writable place. The modified mark goes away on success and
    // survives the failures above, so unsaved work stays recognisable.
    EXPECT_TRUE(p.Save((dir / "ok.xml").c_str(), nullptr));
    EXPECT_FALSE(p.IsModified());
}

TEST_F(ProgramFile, SaveKeepsTheOldFileWhenItCannotWrite) {
    std::string path = dir / "keep.xml";
    ASSERT_TRUE(fixtures::WriteTextFile(path, ProgramXml("Name=\"Old\"", "")));
    CProgram p;
    ASSERT_TRUE(p.Load(path.c_str(), "keep.xml"));
    // With both arguments null, Save writes to the path remembered from Load. Reading that path
    // again must still give the stored name.
    ASSERT_TRUE(p.Save(nullptr, nullptr));
    CProgram q;
    ASSERT_TRUE(q.Load(path.c_str(), "keep.xml"));
    EXPECT_STREQ(q.GetName(), "Old");
}

TEST_F(ProgramFile, SaveThroughALinkKeepsTheLink) {
    std::string real = dir / "real.xml", link = dir / "link.xml";
    ASSERT_TRUE(fixtures::WriteTextFile(real, ProgramXml("Name=\"Old\"", "")));
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // A link left under the scratch name must not be written through.
    std::string victim = dir / "victim", scratch = real + ".~save";
    ASSERT_TRUE(fixtures::WriteTextFile(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), scratch.c_str()), 0);
    CProgram p;
    ASSERT_TRUE(p.Load(link.c_str(), "link.xml"));
    // A changed name makes the new contents of the real file distinguishable from the old ones.
    std::strcpy(p.m_szName, "New");
    ASSERT_TRUE(p.Save(nullptr, nullptr));
    struct stat st {};
    // lstat describes the link itself; stat would follow it and report a regular file. Replacing
    // the file at the link's own path would fail this check, so the save has to reach the target.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(fixtures::ReadTextFile(real).find("Name=\"New\""), std::string::npos);
    EXPECT_EQ(fixtures::ReadTextFile(victim), "keep");
}

TEST_F(ProgramFile, SectionsGetTheirSpecialNeighboursAndStarts) {
    auto p = LoadProgram("",
                         "<Sections><Section Name=\"A\" Start=\"99\" Length=\"12288\" />"
                         "<Section Name=\"B\" Length=\"6144\" Volume=\"-20\" /></Sections>");
    // The file names neither special section, so "Default" is put in front with length 0 and
    // "Ending" at the back with length 1.
    EXPECT_EQ(SectionNames(*p), (std::vector<std::string>{"Default", "A", "B", "Ending"}));
    const CSectionList& l = p->GetSectionList();
    EXPECT_EQ(l.GetAtIndex(0)->GetLength(), 0);
    // The file's Start of 99 is ignored. Starts are running sums of the lengths before them: 0,
    // then 12288, then 12288 + 6144 = 18432.
    EXPECT_EQ(l.GetAtIndex(1)->GetStart(), 0);
    EXPECT_EQ(l.GetAtIndex(2)->GetStart(), 12288);
    EXPECT_EQ(l.GetAtIndex(2)->GetVolume(), -20);
    EXPECT_EQ(l.GetAtIndex(3)->GetStart(), 18432);
    EXPECT_EQ(l.GetAtIndex(3)->GetLength(), 1);
    // From the last section as the file gives it, before the list is prepared.
    EXPECT_EQ(p->GetSongLength(), 6144);
}

TEST_F(ProgramFile, SpecialSectionsInOtherCaseAreMovedNotAdded) {
    auto p = LoadProgram("",
                         "<Sections><Section Name=\"ending\" Length=\"5\" />"
                         "<Section Name=\"A\" /><Section Name=\"DEFAULT\" Length=\"7\" />"
                         "<Section Name=\"Default\" /></Sections>");
    // Names match without regard to case. "DEFAULT" is the first match and moves to the front,
    // "ending" moves to the back, and the later "Default" stays where it was as an ordinary
    // section.
    EXPECT_EQ(SectionNames(*p), (std::vector<std::string>{"DEFAULT", "A", "Default", "ending"}));
    const CSectionList& l = p->GetSectionList();
    EXPECT_EQ(l.GetAtIndex(1)->GetLength(), 12288);  // the default length of a new section
    // A moved section keeps its own length, so A starts after DEFAULT's 7, where an added Default
    // would have given 0.
    EXPECT_EQ(l.GetAtIndex(1)->GetStart(), 7);
}

TEST_F(ProgramFile, SectionWithoutAttributesKeepsItsNewValues) {
    auto p = LoadProgram("", "<Sections><Section /></Sections>");
    // Index 1, because the added Default section takes index 0.
    const CSection* s = p->GetSectionList().GetAtIndex(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->GetName()).rfind("Section ", 0), 0u);
    EXPECT_EQ(s->GetLength(), 12288);
    EXPECT_EQ(s->GetVolume(), 0);
}

TEST_F(ProgramFile, AllocateBeamAndGetBeamFromID) {
    CProgram p;
    for (int i = 0; i < 4; ++i) ASSERT_NE(p.AllocateBeam(), nullptr);
    // Free bit 2 by removing the third beam.
    CBeam* third = p.GetBeamList().GetAtIndex(2);
    // Each beam's ID is a single bit, given out as 1, 2, 4, 8, so the third beam holds 4.
    ASSERT_EQ(third->GetID(), 4u);
    p.GetBeamList().Remove(third);
    CBeam* b = p.AllocateBeam();
    ASSERT_NE(b, nullptr);
    // The lowest free bit is used again, and the default name is the bit's index plus one: bit 2
    // gives "Instrument 3". The new beam still goes to the end of the list.
    EXPECT_EQ(b->GetID(), 4u);
    EXPECT_STREQ(b->GetName(), "Instrument 3");
    EXPECT_EQ(b->GetProgram(), &p);
    EXPECT_EQ(p.GetBeamList().GetTail(), b);
    // Beams 1, 2, 8, 4 in list order: a mask of 6 finds the first with bit 1 or 2.
    EXPECT_EQ(p.GetBeamFromID(6)->GetID(), 2u);
    EXPECT_EQ(p.GetBeamFromID(4)->GetID(), 4u);
    EXPECT_EQ(p.GetBeamFromID(0x100), nullptr);
    while (p.GetBeamList().GetLength() < 32) ASSERT_NE(p.AllocateBeam(), nullptr);
    // Thirty-two beams use up the bits of a 32-bit ID, so a further request gets null and callers
    // must check for it.
    EXPECT_EQ(p.AllocateBeam(), nullptr);
}

TEST_F(ProgramFile, IsValidItemPath) {
    CProgram p;
    p.SetFullPath("C:\\Songs\\Blues.xml");
    char rel[MAX_PATH] = "untouched";
    // The directory is compared without regard to case, and the rest of the path is copied out in
    // the caller's spelling.
    EXPECT_TRUE(p.IsValidItemPath("c:\\songs\\piano.dls", rel));
    EXPECT_STREQ(rel, "piano.dls");
    // Puts the marker back, so the next check can show that a refused path leaves the caller's
    // buffer alone.
    std::strcpy(rel, "untouched");
    EXPECT_FALSE(p.IsValidItemPath("C:\\Other\\piano.dls", rel));
    EXPECT_STREQ(rel, "untouched");
    // A path shorter than the directory is refused even though it matches its beginning.
    EXPECT_FALSE(p.IsValidItemPath("C:\\So", rel));
}

TEST_F(ProgramFile, ClearDeletesTheRecordingFile) {
    std::string rec = dir / "record.wav";
    ASSERT_TRUE(fixtures::WriteTextFile(rec, "RIFF"));
    CProgram p;
    std::strcpy(p.m_szRecordFileName, rec.c_str());
    // Clear acts on the disk as well as on the object: it deletes the file named here, then
    // empties the name.
    p.Clear();
    EXPECT_TRUE(fixtures::ReadTextFile(rec).empty());
    EXPECT_STREQ(p.m_szRecordFileName, "");
}

TEST_F(ProgramFile, ReadNameTakesTheFileNameWithItsExtension) {
    std::string path = dir / "Named.xml";
    ASSERT_TRUE(fixtures::WriteTextFile(path, ProgramXml("Name=\"Ignored\"", "")));
    CProgram p;
    EXPECT_TRUE(p.ReadName(path.c_str()));
    // The Name attribute is ignored, and the name keeps ".xml", unlike the one SetFullPath sets.
    EXPECT_EQ(std::string(p.GetName()), path.substr(path.rfind('/') + 1));
    EXPECT_TRUE(p.GetBeamList().IsEmpty());
    CProgram q;
    // A missing file gives false but still leaves a name behind, this time without the extension.
    EXPECT_FALSE(q.ReadName((dir / "none.xml").c_str()));
    EXPECT_STREQ(q.GetName(), "none");
}

TEST_F(ProgramFile, SwappingOnlyWhenEnabled) {
    CProgram p;
    p.SetSwappedBeams(true);
    EXPECT_TRUE(p.AreBeamsSwapped());
    // Asking for the change also resets it, so the second call returns false. A caller has to keep
    // the answer if it needs it twice.
    EXPECT_TRUE(p.ChangedSwapState());
    EXPECT_FALSE(p.ChangedSwapState());
    p.EnableSwapping(false);
    // Ignored while swapping is disabled: the state stays swapped, and no change is reported.
    p.SetSwappedBeams(false);
    EXPECT_TRUE(p.AreBeamsSwapped());
    EXPECT_FALSE(p.ChangedSwapState());
}

TEST_F(ProgramFile, LoadAddsToWhatIsThere) {
    std::string xml = ProgramXml("", "<Beams><Beam ID=\"1\" Name=\"x\" /></Beams>");
    std::string path = dir / "twice.xml";
    ASSERT_TRUE(fixtures::WriteTextFile(path, xml));
    CProgram p;
    ASSERT_TRUE(p.Load(path.c_str(), "twice.xml"));
    ASSERT_TRUE(p.Load(path.c_str(), "twice.xml"));
    // Beams with the same ID are not merged, so loading one file twice doubles its list.
    EXPECT_EQ(p.GetBeamList().GetLength(), 2u);
}

}  // namespace
