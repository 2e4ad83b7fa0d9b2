/*
 * Checks sections and section lists in memory, without a program file. The first tests take a lone
 * section through naming, clearing and copying. The list tests build sections with Fill, run
 * Prepare on them and compare the one-line text from Layout, so that order, starts and lengths are
 * checked together. Starts are stored values: they stay 0 after Fill until CalcStarts or Prepare
 * has run.
 */
#include <gtest/gtest.h>

#include "engine/Section.h"

namespace {

TEST(Section, NewSectionsAreNumberedByTheLiveCount) {
    LONG before = CSection::Allocated();
    CSection a;
    EXPECT_EQ(std::string(a.GetName()), "Section " + std::to_string(before + 1));
    EXPECT_EQ(a.GetLength(), 12288);
    auto copy = a.CreateCopy();
    EXPECT_EQ(CSection::Allocated(), before + 2);
    EXPECT_STREQ(copy->GetName(), a.GetName());
}

TEST(Section, SpecialNamesIgnoreCase) {
    CSection s;
    s.SetName("dEfAuLt");
    EXPECT_TRUE(s.IsDefault());
    EXPECT_TRUE(s.IsSpecialSection());
    s.SetName("ENDING");
    EXPECT_TRUE(s.IsEnding());
    s.SetName("Endings");
    // The whole name is compared, so a longer name that begins with "ending" is an ordinary one.
    EXPECT_FALSE(s.IsSpecialSection());
    s.SetVolume(5);
    s.SetStart(7);
    s.Clear();
    EXPECT_EQ(s.GetVolume(), 0);
    EXPECT_EQ(s.GetStart(), 0);
    EXPECT_EQ(s.GetLength(), 12288);
}

TEST(Section, CalcStartsAndCopy) {
    CSectionList l;
    for (LONG len : {100, 0, 50}) {
        auto s = std::make_unique<CSection>();
        s->SetLength(len);
        l.AddTail(std::move(s));
    }
    l.CalcStarts();
    EXPECT_EQ(l.GetAtIndex(0)->GetStart(), 0);
    // The section of length 0 takes no time, so it shares start 100 with its follower.
    EXPECT_EQ(l.GetAtIndex(1)->GetStart(), 100);
    EXPECT_EQ(l.GetAtIndex(2)->GetStart(), 100);
    CSectionList c;
    // Gives the target a section of its own: a length of 3 and not 4 after Copy shows that the old
    // content is replaced.
    c.AddTail(std::make_unique<CSection>());
    ASSERT_TRUE(c.Copy(l));
    EXPECT_EQ(c.GetLength(), 3u);
    EXPECT_EQ(c.GetTail()->GetLength(), 50);
}

}  // namespace

namespace {

void Fill(CSectionList& l, std::initializer_list<std::pair<const char*, LONG>> sections) {
    for (auto [name, len] : sections) {
        auto s = std::make_unique<CSection>();
        s->SetName(name);
        s->SetLength(len);
        l.AddTail(std::move(s));
    }
}

std::string Layout(const CSectionList& l) {
    std::string out;
    for (const CSection* p = l.GetHead(); p; p = p->GetNext())
        out += std::string(p->GetName()) + "@" + std::to_string(p->GetStart()) + "+" +
               std::to_string(p->GetLength()) + " ";
    return out;
}

// What reading a program does to its section list.
void Prepare(CSectionList& l) {
    l.CreateDefaultSection();
    l.CreateEndingSection();
    l.FixSectionOrder();
}

TEST(SectionList, PreparationAddsSpecialSectionsAtTheEnds) {
    CSectionList l;
    Fill(l, {{"A", 12288}, {"B", 6144}});
    EXPECT_EQ(l.CalcSongLength(), 6144);  // starts not yet computed: the last one's own
    Prepare(l);
    EXPECT_EQ(Layout(l), "Default@0+0 A@0+12288 B@12288+6144 Ending@18432+1 ");
    // The last start plus the last length: 18432 + 1.
    EXPECT_EQ(l.CalcSongLength(), 18433);
    EXPECT_EQ(l.GetEnding(), l.GetTail());
    EXPECT_EQ(l.Find("b"), l.GetAtIndex(2));
    EXPECT_EQ(l.Find(nullptr), nullptr);
}

TEST(SectionList, PreparationMovesExistingSpecialSectionsInAnyCase) {
    CSectionList l;
    Fill(l, {{"ending", 5}, {"A", 10}, {"DEFAULT", 3}, {"Default", 7}});
    // False means that a section of that name, in whatever case, was there already and none was
    // added.
    EXPECT_FALSE(l.CreateDefaultSection());
    EXPECT_FALSE(l.CreateEndingSection());
    l.FixSectionOrder();
    // The second "Default" is an ordinary section.
    EXPECT_EQ(Layout(l), "DEFAULT@0+3 A@3+10 Default@13+7 ending@20+5 ");
}

TEST(SectionList, EmptyListGetsBothSpecialSections) {
    CSectionList l;
    EXPECT_EQ(l.CalcSongLength(), 0);
    Prepare(l);
    EXPECT_EQ(Layout(l), "Default@0+0 Ending@0+1 ");
}

}  // namespace
