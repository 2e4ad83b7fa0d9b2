/*
 * Exercises a linked list that owns its nodes: they go in as unique_ptr, come back out the same
 * way, and die with the list or on Clear. Most tests fill a list with consecutive numbers, change
 * it, then compare the values read by walking the links from the head. Ownership is checked apart
 * from order, through a counter that nodes raise when built and lower when destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/os/MyList.h"

namespace {

// The counter is borrowed and optional; when given, it must outlive the node, because the
// destructor writes to it.
struct Node : CMyNode {
    explicit Node(int v, int* live = nullptr) : value(v), live(live) {
        if (live) ++*live;
    }
    ~Node() {
        if (live) --*live;
    }
    // Hides the base version so that walks need no cast. The downcast holds because these lists
    // contain nothing but Node objects.
    Node* GetNext() const { return static_cast<Node*>(CMyNode::GetNext()); }
    int value;
    int* live;
};

using List = TMyList<Node>;

std::vector<int> Values(const List& l) {
    std::vector<int> v;
    for (Node* p = l.GetHead(); p; p = p->GetNext()) v.push_back(p->value);
    return v;
}

// Values start at 1, so in a list that was empty index i holds i + 1; the tests rely on this
// offset. A count of 0 adds nothing.
void Fill(List& l, int n, int* live = nullptr) {
    for (int i = 1; i <= n; ++i) l.AddTail(std::make_unique<Node>(i, live));
}

TEST(MyList, InsertPositionsTable) {
    struct Case {
        int length;
        DWORD index;
        std::vector<int> expected;
    } cases[] = {
        {0, 0, {9}},
        {0, 3, {9}},
        {2, 0, {9, 1, 2}},
        {2, 1, {1, 9, 2}},
        {2, 2, {1, 2, 9}},
        {2, 5, {1, 2, 9}},  // past the end: appended
        {4, 3, {1, 2, 3, 9, 4}},
    };
    for (const Case& c : cases) {
        List l;
        Fill(l, c.length);
        l.Insert(std::make_unique<Node>(9), c.index);
        EXPECT_EQ(Values(l), c.expected) << "length " << c.length << " index " << c.index;
    }
}

TEST(MyList, IndexPositionAndLength) {
    List l;
    EXPECT_TRUE(l.IsEmpty());
    EXPECT_EQ(l.GetAtIndex(0), nullptr);
    EXPECT_EQ(l.GetTail(), nullptr);
    EXPECT_EQ(l.RemoveHead(), nullptr);
    Fill(l, 4);
    EXPECT_EQ(l.GetLength(), 4u);
    EXPECT_EQ(l.GetAtIndex(2)->value, 3);
    EXPECT_EQ(l.GetAtIndex(4), nullptr);
    EXPECT_EQ(l.GetTail()->value, 4);
    Node stranger(7);
    // A node that is not in the list gives the length, here 4, one past the last valid index.
    EXPECT_EQ(l.GetPosition(&stranger), 4u);
    EXPECT_EQ(l.GetPosition(l.GetAtIndex(3)), 3u);
    l.AddHead(std::make_unique<Node>(0));
    EXPECT_EQ(Values(l), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MyList, RemoveUnlinksAndHandsBack) {
    int live = 0;
    List l;
    Fill(l, 4, &live);
    // Built without the counter, so live counts just the four list nodes.
    auto stranger = std::make_unique<Node>(7);
    EXPECT_EQ(l.Remove(stranger.get()), nullptr);
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2, 3, 4}));
    Node* third = l.GetAtIndex(2);
    std::unique_ptr<Node> got = l.Remove(third);
    ASSERT_EQ(got.get(), third);
    EXPECT_EQ(got->GetNext(), nullptr);
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(live, 4);  // unlinking destroys nothing
    got.reset();
    std::unique_ptr<Node> head = l.RemoveHead();
    EXPECT_EQ(head->value, 1);
    EXPECT_EQ(live, 3);
    // Nodes 2 and 4 are still linked, so live drops from 3 to 1.
    l.Clear();
    EXPECT_EQ(live, 1);  // Clear destroys, RemoveHead's result is ours
    head.reset();
    EXPECT_EQ(live, 0);
}

TEST(MyList, ListDestroysItsElements) {
    int live = 0;
    {
        List l;
        Fill(l, 3, &live);
        EXPECT_EQ(live, 3);
    }
    EXPECT_EQ(live, 0);
}

TEST(MyList, SelectionWalks) {
    List l;
    Fill(l, 4);
    l.InitSelection();
    EXPECT_EQ(l.GetFirstSelection()->value, 1);
    EXPECT_EQ(l.GetNextSelection(), nullptr);

    l.ClearSelection();
    EXPECT_EQ(l.GetFirstSelection(), nullptr);
    l.GetAtIndex(0)->SetSelected(true);
    l.GetAtIndex(2)->SetSelected(true);
    EXPECT_EQ(l.GetFirstSelection()->value, 1);
    EXPECT_EQ(l.GetNextSelection()->value, 3);
    EXPECT_EQ(l.GetNextSelection(), nullptr);
    EXPECT_EQ(l.GetLastSelection()->value, 3);

    // Selecting again makes a returned node eligible for the walk again.
    l.GetAtIndex(0)->SetSelected(true);
    // Node 1 lies before node 3, which the walk had already reached, so the walk follows marks on
    // the nodes and not just a position.
    EXPECT_EQ(l.GetNextSelection()->value, 1);
    EXPECT_TRUE(l.GetAtIndex(0)->IsSelected());
    l.GetAtIndex(0)->SetSelected(false);
    EXPECT_FALSE(l.GetAtIndex(0)->IsSelected());
}

}  // namespace

namespace {

TEST(MyList, AppenderAddsInOrderAfterWhatIsThere) {
    struct Case {
        int before, added;
    } cases[] = {{0, 0}, {0, 1}, {0, 3}, {2, 0}, {2, 3}};
    for (const Case& c : cases) {
        List l;
        Fill(l, c.before);
        {
            // The inner block ends the appender's life before the list is read. For {2, 3}, Fill
            // leaves 1, 2 and the appender adds 3, 4, 5.
            List::Appender out(l);
            for (int i = 1; i <= c.added; ++i) out.Add(std::make_unique<Node>(c.before + i));
        }
        std::vector<int> want;
        for (int i = 1; i <= c.before + c.added; ++i) want.push_back(i);
        EXPECT_EQ(Values(l), want) << c.before << "+" << c.added;
        // The conditional covers {0, 0}, where the list is still empty and has no tail.
        EXPECT_EQ(l.GetTail() ? l.GetTail()->GetNext() : nullptr, nullptr);
        l.AddTail(std::make_unique<Node>(0));  // the list stays an ordinary list
        EXPECT_EQ(l.GetTail()->value, 0);
    }
}

}  // namespace
