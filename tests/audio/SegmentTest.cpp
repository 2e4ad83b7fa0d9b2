/*
 * Tests segment behaviour that needs no running engine: choosing a file kind from a name, cutting
 * a length into steps, and copying. The first two tests run tables of inputs and expected answers,
 * and the step test then follows one segment through a success and a failure. The tests write
 * segment members directly and then call the method that reads them, so the members must be set
 * first.
 */
#include <gtest/gtest.h>

#include <memory>

#include "audio/Segment.h"

namespace {

TEST(Segment, FileKindsTable) {
    struct Case {
        const char16_t* name;
        // The kind to fall back on when the extension is unknown: "song.mp3" gives 0 after 0, but
        // stays kWave after kWave.
        DWORD previous;
        DWORD kind;
    } cases[] = {
        {u"a.mid", 0, CSegment::kMidi},
        {u"A.MID", 0, CSegment::kMidi},
        {u"x.midi", 0, CSegment::kMidi},
        {u"w.wav", 0, CSegment::kWave},
        {u"w.WaVe", 0, CSegment::kWave},
        {u"s.sgt", 0, CSegment::kSegment},
        {u"s.sgp", 0, CSegment::kSegment},
        {u"r.rmid", 0, CSegment::kSegment},
        {u"song.mp3", 0, 0},
        {u"nodot", 0, 0},
        {u"song.mp3", CSegment::kWave, CSegment::kWave},
        {u"dir.mid/file", 0, 0},
        {u"a.b.mid", 0, CSegment::kMidi},
    };
    for (const Case& c : cases) EXPECT_EQ(CSegment::FileTypeOf(c.name, c.previous), c.kind);
}

TEST(Segment, StepsWithoutAnEngineSegmentTable) {
    struct Case {
        MUSIC_TIME length, step;
        bool made;
        // Whole steps that fit: 3072 / 768 is 4, while 700 / 768 is 0 and still counts as success.
        DWORD count;
    } cases[] = {
        {3072, 768, true, 4},
        {700, 768, true, 0},
        {3072, 0, false, 0},
        {0, 768, false, 0},
        {-5, 768, false, 0},
        // One-clock steps through a long file: refused rather than a table of gigabytes.
        {0x7FFFFFFF, 1, false, 0},
        {65536, 1, true, 65536},
    };
    for (const Case& c : cases) {
        // A new segment for each row, because a failed CreateSteps would leave an earlier row's
        // steps in place.
        CSegment s;
        s.m_mtLength = c.length;
        s.SetDefaultStep(c.step);
        EXPECT_EQ(s.CreateSteps(), c.made) << c.length << "/" << c.step;
        EXPECT_EQ(s.GetStepCount(), c.count);
    }
    CSegment s;
    s.m_mtLength = 3072;
    s.SetDefaultStep(768);
    ASSERT_TRUE(s.CreateSteps());
    MUSIC_TIME t = -1;
    for (DWORD i = 0; i < 4; ++i) {
        ASSERT_TRUE(s.GetStep(i, &t));
        EXPECT_EQ(t, static_cast<MUSIC_TIME>(i * 768));
    }
    ASSERT_TRUE(s.GetStep(4, &t));  // the end entry is the length
    EXPECT_EQ(t, 3072);
    EXPECT_FALSE(s.GetStep(5, &t));
    // A failed attempt keeps the steps there are.
    s.SetDefaultStep(0);
    EXPECT_FALSE(s.CreateSteps());
    EXPECT_EQ(s.GetStepCount(), 4u);
    // Playable steps run from 0 to 3; index 4 is only the end entry that GetStep accepts.
    EXPECT_TRUE(s.PrepareToPlayStep(3));
    EXPECT_FALSE(s.PrepareToPlayStep(4));
}

TEST(Segment, CopyTakesTheDocumentValuesAndTheMix) {
    CSegment s;
    s.Init(nullptr, nullptr, u"lead.mid");
    s.m_lVolume = -300;
    s.m_lTranspose = 2;
    s.m_mtLoopStart = 10;
    s.m_mtLoopEnd = 20;
    s.m_dwRepeats = 3;
    s.m_mtStartTime = 1;
    s.m_mtEndTime = 2;
    s.GetMix()->m_abOverride[4] = true;
    s.GetMix()->m_alVolume[4] = 77;
    auto c = s.CreateCopy();
    EXPECT_EQ(std::u16string(c->GetFileName()), u"lead.mid");
    EXPECT_TRUE(c->IsMidiSegment());
    EXPECT_EQ(c->m_lVolume, -300);
    EXPECT_EQ(c->m_lTranspose, 2);
    EXPECT_EQ(c->m_mtLoopStart, 10);
    EXPECT_EQ(c->m_mtLoopEnd, 20);
    EXPECT_EQ(c->m_dwRepeats, 3u);
    EXPECT_EQ(c->m_mtStartTime, 1);
    EXPECT_EQ(c->m_mtEndTime, 2);
    EXPECT_TRUE(c->GetMix()->GetOverride(4));
    EXPECT_EQ(c->GetMix()->GetVolume(4), 77);
}

}  // namespace
