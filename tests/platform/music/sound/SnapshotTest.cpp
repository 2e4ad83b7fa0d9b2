#include "platform/music/sound/Snapshot.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Counted {
    explicit Counted(int* live) : live(live) { ++*live; }
    ~Counted() { --*live; }
    std::uint64_t generation = 0;
    int* live;
};

}  // namespace

// A replaced snapshot lives until the reader reports one published after it;
// the one the reader may still hold is never freed.
TEST(Snapshot, AReplacedSnapshotIsFreedOnlyOnceTheReaderReportsALaterOne) {
    int live = 0;
    {
        music::TSnapshot<Counted> snap(std::make_unique<Counted>(&live));
        EXPECT_EQ(snap.Load()->generation, 0u);  // the first keeps its own
        const Counted* first = snap.Load();
        snap.ReportRead(*first);

        snap.PublishLocked(std::make_unique<Counted>(&live));
        snap.PublishLocked(std::make_unique<Counted>(&live));
        EXPECT_EQ(snap.GenerationLocked(), 2u);
        EXPECT_EQ(snap.Load()->generation, 2u);
        snap.ReclaimLocked();
        EXPECT_EQ(live, 3) << "the reader reported generation 0 only";

        int elsewhere = 0;
        Counted one(&elsewhere);
        one.generation = 1;
        snap.ReportRead(one);  // the reader has moved to generation 1
        snap.ReclaimLocked();
        EXPECT_EQ(live, 2) << "generation 0 freed, 1 still readable";

        snap.ReportRead(*snap.Load());
        snap.ReclaimLocked();
        EXPECT_EQ(live, 1);
        EXPECT_EQ(snap.Seen(), 2u);

        snap.PublishLocked(std::make_unique<Counted>(&live));
        snap.ReclaimLocked(true);  // a reader that reads no more holds nothing
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}
