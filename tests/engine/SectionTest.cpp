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
    EXPECT_EQ(l.GetAtIndex(1)->GetStart(), 100);
    EXPECT_EQ(l.GetAtIndex(2)->GetStart(), 100);
    CSectionList c;
    c.AddTail(std::make_unique<CSection>());
    ASSERT_TRUE(c.Copy(l));
    EXPECT_EQ(c.GetLength(), 3u);
    EXPECT_EQ(c.GetTail()->GetLength(), 50);
}

}  // namespace
