// Messages pass the segment's, the audio path's and the performance's tools in
// order, each tool at its delivery time and only for the types it takes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "EngineFixture.h"

namespace music_test {
namespace {

// One visit of a message to a test tool. The tools of a test append to the same list, so its order
// is the route the messages took through the segment's, the path's and the performance's graphs.
// The entry is made before the tool acts, so a change made by one tool shows only in the entries
// of the tools after it. Comparing the clock with the message's time tells whether a tool was
// called ahead of time, at the queue time or on time.
struct Call {
    std::string tool;
    REFERENCE_TIME at;  // clock when called
    REFERENCE_TIME rt;  // the message's time
    DWORD type;
    DWORD pchannel;
    DWORD virtualTrack;
};

// A tool that records each message it is given and then does one chosen thing with it. The list is
// borrowed and must outlive the tool; it is appended to without a lock, so tools sharing it must
// not run on two threads at once.
class CTestTool final : public com::ComObject<IDirectMusicTool8> {
public:
    // FreeChannel5, Transpose and ShiftMidi act only on messages that match and pass the rest on
    // unchanged. KeepAndResend and BackToMe change how a message travels on, not what it holds.
    enum class Action { Pass, Transpose, FreeChannel5, ShiftMidi, KeepAndResend, BackToMe };
    CTestTool(std::string name, DWORD delivery, std::vector<DWORD> types, Action action,
              std::vector<Call>* calls)
        : m_name(std::move(name)),
          m_delivery(delivery),
          m_types(std::move(types)),
          m_action(action),
          m_calls(calls) {}

    HRESULT Init(IDirectMusicGraph*) override { return S_OK; }
    HRESULT GetMsgDeliveryType(DWORD* p) override {
        *p = m_delivery;
        return S_OK;
    }
    // The caller asks for this size first and then brings an array of that many entries to
    // GetMediaTypes. Size 0 means that the tool takes messages of every type.
    HRESULT GetMediaTypeArraySize(DWORD* p) override {
        *p = static_cast<DWORD>(m_types.size());
        return S_OK;
    }
    HRESULT GetMediaTypes(DWORD** p, DWORD n) override {
        // Bounded by both counts, so it neither writes past the caller's array nor reads past the
        // list.
        for (DWORD i = 0; i < n && i < m_types.size(); ++i) (*p)[i] = m_types[i];
        return S_OK;
    }
    // The return value decides who has the message afterwards: DMUS_S_FREE lets the performance
    // free it, DMUS_S_REQUEUE sends it to the tool it is stamped with, and S_OK leaves it with the
    // tool.
    HRESULT ProcessPMsg(IDirectMusicPerformance* perf, DMUS_PMSG* msg) override {
        m_calls->push_back({m_name, os::ClockNow(), msg->rtTime, msg->dwType, msg->dwPChannel,
                            msg->dwVirtualTrackID});
        if (m_action == Action::FreeChannel5 && msg->dwPChannel == 5) return DMUS_S_FREE;
        // The type is tested before the cast, because only a note message has bMidiValue.
        if (m_action == Action::Transpose && msg->dwType == DMUS_PMSGT_NOTE)
            static_cast<DMUS_NOTE_PMSG*>(msg)->bMidiValue += 12;
        if (m_action == Action::ShiftMidi && msg->dwType == DMUS_PMSGT_MIDI) {
            msg->rtTime += 20 * kMs;
            // With the flag left set, mtTime would still count as valid although it names the time
            // before the shift.
            msg->dwFlags &= ~DMUS_PMSGF_MUSICTIME;
            msg->dwPChannel = 9;
        }
        if (m_action == Action::BackToMe) {
            // Stamps the message back to the graph's first tool: round for ever.
            IDirectMusicTool* first = nullptr;
            // Fetched before the old tool is released, so on failure the message still holds a
            // valid tool when it is freed.
            if (FAILED(msg->pGraph->GetTool(0, &first))) return DMUS_S_FREE;
            // The message owns a reference to its tool. The old one is given up here, and the
            // reference that GetTool returned passes to the message, so first needs no release of
            // its own.
            msg->pTool->Release();
            msg->pTool = first;
            return DMUS_S_REQUEUE;
        }
        // Stamping points the message at its next stop. One that could not be stamped has nowhere
        // to go and is freed rather than queued again.
        if (!msg->pGraph || FAILED(msg->pGraph->StampPMsg(msg))) return DMUS_S_FREE;
        if (m_action == Action::KeepAndResend) {
            // SendPMsg hands the message back to the performance, so S_OK has to follow; asking
            // for a requeue as well would pass on the same message twice.
            perf->SendPMsg(msg);  // passed on by the tool itself
            return S_OK;
        }
        return DMUS_S_REQUEUE;
    }
    HRESULT Flush(IDirectMusicPerformance*, DMUS_PMSG*, REFERENCE_TIME) override { return S_OK; }
    HRESULT Clone(IDirectMusicTool**) override { return E_NOTIMPL; }

private:
    std::string m_name;
    DWORD m_delivery;
    std::vector<DWORD> m_types;
    Action m_action;
    std::vector<Call>* m_calls;
};

// The tools made here write into the fixture's one list, which gives a single order across several
// graphs.
class ToolGraphTest : public EngineTest {
protected:
    using Action = CTestTool::Action;
    ComPtr<CTestTool> Tool(const char* name, DWORD delivery, std::vector<DWORD> types,
                           Action action) {
        return com::MakeCom<CTestTool>(name, delivery, std::move(types), action, &calls);
    }
    std::vector<Call> calls;
};

TEST_F(ToolGraphTest, ToolOrderTypesAndDeliveryTimes) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(3072, 0, &seq);
    seq->AddNote(0, 0, 60, 100, 384);
    seq->AddMidi(0, 0, 0xB0, 7, 90);
    auto graph = com::MakeCom<music::CToolGraph>();
    // The empty type list makes A see both messages, while B below asks for notes only.
    auto a = Tool("A", DMUS_PMSGF_TOOL_IMMEDIATE, {}, Action::Transpose);
    auto b = Tool("B", DMUS_PMSGF_TOOL_QUEUE, {DMUS_PMSGT_NOTE}, Action::Pass);
    ASSERT_EQ(graph->InsertTool(b.Get(), nullptr, 0, 0), S_OK);
    ASSERT_EQ(graph->InsertTool(a.Get(), nullptr, 0, 0), S_OK);  // at the front
    ASSERT_EQ(seg->SetGraph(graph.Get()), S_OK);
    ComPtr<IDirectMusicAudioPath> path;
    perf->GetDefaultAudioPath(path.ReleaseAndGetAddressOf());
    ComPtr<IDirectMusicGraph> pathGraph;
    // This is the path's own graph, so a tool inserted into it works on what the path plays
    // without a call to set the graph again.
    ASSERT_EQ(path->GetObjectInPath(0, DMUS_PATH_AUDIOPATH_GRAPH, 0, GUID_All_Objects, 0,
                                    IID_IDirectMusicGraph, pathGraph.ReleaseAndGetVoidAddress()),
              S_OK);
    auto c = Tool("C", DMUS_PMSGF_TOOL_QUEUE, {}, Action::ShiftMidi);
    // Index -1 appends, where 0 puts a tool at the front.
    pathGraph->InsertTool(c.Get(), nullptr, 0, -1);
    ComPtr<IDirectMusicGraph> perfGraph;
    perf->GetGraph(perfGraph.ReleaseAndGetAddressOf());
    auto d = Tool("D", DMUS_PMSGF_TOOL_ATTIME, {}, Action::Pass);
    perfGraph->InsertTool(d.Get(), nullptr, 0, -1);

    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 1536), S_OK);  // 1000 ms
    ASSERT_TRUE(os::Advance(2000));

    std::vector<std::string> noteRoute, midiRoute;
    // Whatever is not a note lands in midiRoute, so a message of an unexpected type would break
    // that comparison too.
    for (const Call& k : calls)
        (k.type == DMUS_PMSGT_NOTE ? noteRoute : midiRoute).push_back(k.tool);
    EXPECT_EQ(noteRoute, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(midiRoute, (std::vector<std::string>{"A", "C", "D"}));  // B takes notes only
    for (const Call& k : calls) {
        if (k.type != DMUS_PMSGT_NOTE) continue;
        if (k.tool == "A") {
            EXPECT_LE(k.at, 1000 * kMs - 200 * kMs);  // prepared ahead
        } else if (k.tool == "B" || k.tool == "C") {
            EXPECT_EQ(k.at, 950 * kMs) << k.tool;  // at the queue time
        } else {
            EXPECT_EQ(k.at, 1000 * kMs);  // at its time
        }
        EXPECT_NE(k.virtualTrack, 0u);
    }
    // Both messages come from the same sequence track in the same state, and no tool on the way
    // may change the number.
    EXPECT_EQ(calls.front().virtualTrack, calls.back().virtualTrack);  // one track
    // The MIDI message became reference-timed 20 ms later on channel 9.
    for (const Call& k : calls)
        if (k.type == DMUS_PMSGT_MIDI && k.tool == "D") {
            EXPECT_EQ(k.at, 1020 * kMs);
            EXPECT_EQ(k.pchannel, 9u);
        }
    auto ons = out->Events("on");
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].a, 72);           // transposed by A
    EXPECT_EQ(ons[0].rt, 1020 * kMs);  // late after D: no earlier than the latency time
    auto midi = out->Events("midi");
    ASSERT_EQ(midi.size(), 1u);
    // C moved the time to 1020 ms and D ran at that time, so with 20 ms of latency the output
    // cannot have it before 1040 ms.
    EXPECT_EQ(midi[0].rt, 1040 * kMs);
    EXPECT_EQ(midi[0].pchannel, 9u);
    EXPECT_EQ((std::vector<int>{midi[0].a, midi[0].b, midi[0].c}), (std::vector<int>{0xB0, 7, 90}));
}

TEST_F(ToolGraphTest, FreedMessagesStopAndAToolMayPassMessagesOnItself) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(3072, 0, &seq);
    seq->AddNote(0, 5, 60, 100, 384);
    seq->AddNote(0, 6, 61, 100, 384);
    auto graph = com::MakeCom<music::CToolGraph>();
    auto keep = Tool("K", DMUS_PMSGF_TOOL_IMMEDIATE, {}, Action::KeepAndResend);
    auto drop = Tool("F", DMUS_PMSGF_TOOL_QUEUE, {}, Action::FreeChannel5);
    DWORD only6 = 6;
    // The channel list restricts the tool: the note on channel 5 skips K and goes straight to F. A
    // null list with count 0, as on the next line, takes every channel.
    graph->InsertTool(keep.Get(), &only6, 1, 0);  // channel 6 only
    graph->InsertTool(drop.Get(), nullptr, 0, -1);
    seg->SetGraph(graph.Get());
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768), S_OK);
    ASSERT_TRUE(os::Advance(2000));
    std::vector<std::string> route;
    for (const Call& k : calls) route.push_back(k.tool + std::to_string(k.pchannel));
    // K is immediate and comes first. F waits for the queue time and then sees both notes,
    // including the one that K sent on itself.
    EXPECT_EQ(route, (std::vector<std::string>{"K6", "F5", "F6"}));
    auto ons = out->Events("on");
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].pchannel, 6u);
    // The freed note must not reach the log either, so only the one on channel 6 is counted there.
    EXPECT_EQ(log.Messages(DMUS_PMSGT_NOTE).size(), 1u);
}

TEST_F(ToolGraphTest, MessagesSentDirectlyReachTheOutput) {
    DMUS_PMSG* msg = nullptr;
    ASSERT_EQ(perf->AllocPMsg(sizeof(DMUS_MIDI_PMSG), &msg), S_OK);
    // The check skips the first DWORD, which is dwSize and holds the size of the message.
    for (std::size_t i = sizeof(DWORD); i < sizeof(DMUS_MIDI_PMSG); ++i)
        EXPECT_EQ(reinterpret_cast<BYTE*>(msg)[i], 0) << i;  // zero-filled
    EXPECT_GE(msg->dwSize, sizeof(DMUS_MIDI_PMSG));
    auto* m = static_cast<DMUS_MIDI_PMSG*>(msg);
    m->dwType = DMUS_PMSGT_MIDI;
    m->dwFlags = DMUS_PMSGF_MUSICTIME | DMUS_PMSGF_TOOL_IMMEDIATE;
    m->dwPChannel = 3;
    m->bStatus = 0xB0;
    m->bByte1 = 7;
    m->bByte2 = 127;
    ASSERT_EQ(perf->SendPMsg(msg), S_OK);
    // The clock has not moved since the first send, so the message still waits in the queue. From
    // then on it belongs to the performance, and the sender may neither send it again nor free it.
    EXPECT_EQ(perf->SendPMsg(msg), DMUS_E_ALREADY_SENT);
    EXPECT_EQ(perf->FreePMsg(msg), DMUS_E_CANNOT_FREE);
    ASSERT_TRUE(os::Advance(10));
    auto midi = out->Events("midi");
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].pchannel, 3u);
    EXPECT_EQ(midi[0].rt, 20 * kMs);  // time 0 is past: at the latency time

    // The 64 bytes callers ask for hold any kind of message.
    DMUS_PMSG* unsent = nullptr;
    ASSERT_EQ(perf->AllocPMsg(64, &unsent), S_OK);
    EXPECT_GE(unsent->dwSize, sizeof(DMUS_CURVE_PMSG));
    EXPECT_GE(unsent->dwSize, sizeof(DMUS_WAVE_PMSG));
    // A message that was never sent still belongs to the caller, who has to free it.
    EXPECT_EQ(perf->FreePMsg(unsent), S_OK);
    EXPECT_EQ(perf->AllocPMsg(0, &unsent), E_INVALIDARG);
}

TEST_F(ToolGraphTest, AMessageStampedWithAPathsGraphSoundsOnThatPath) {
    ComPtr<IDirectMusicAudioPath> path;
    ASSERT_EQ(perf->CreateStandardAudioPath(DMUS_APATH_DYNAMIC_STEREO, 128, TRUE,
                                            path.ReleaseAndGetAddressOf()),
              S_OK);
    // An output of its own shows which path a message came out of; with a shared one the two could
    // not be told apart.
    auto out2 = com::MakeCom<CRecordingOutput>(kLatency);
    dynamic_cast<music::CAudioPath*>(path.Get())->SetOutput(out2.Get());
    DWORD converted = 0;
    ASSERT_EQ(path->ConvertPChannel(3, &converted), S_OK);
    EXPECT_EQ(converted, 64u + 3u);  // after the 64 channels of the first path
    // The path has channels 0 to 127, so 128 is the first that does not exist.
    EXPECT_EQ(path->ConvertPChannel(128, &converted), DMUS_E_NOT_FOUND);
    ComPtr<IDirectMusicGraph> graph;
    ASSERT_EQ(
        path->GetObjectInPath(DMUS_PCHANNEL_ALL, DMUS_PATH_AUDIOPATH_GRAPH, 0, GUID_All_Objects, 0,
                              IID_IDirectMusicGraph, graph.ReleaseAndGetVoidAddress()),
        S_OK);
    // Sends one controller message, with or without the path's graph stamped on it. The stamp
    // decides how the channel is read: with it, 3 is a channel of the path and becomes 67; without
    // it, the number is already a channel of the performance.
    auto send = [&](DWORD pchannel, bool stamp) {
        DMUS_PMSG* msg = nullptr;
        ASSERT_EQ(perf->AllocPMsg(64, &msg), S_OK);
        auto* m = static_cast<DMUS_MIDI_PMSG*>(msg);
        m->dwType = DMUS_PMSGT_MIDI;
        m->dwPChannel = pchannel;
        m->bStatus = 0xB0;
        m->bByte1 = 7;
        m->bByte2 = 64;
        if (stamp) graph->StampPMsg(msg);
        ASSERT_EQ(perf->SendPMsg(msg), S_OK);
    };
    send(3, true);               // path channel 3
    send(converted + 0, false);  // already a performance channel: 67
    ASSERT_TRUE(os::Advance(10));
    auto midi = out2->Events("midi");
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_EQ(midi[0].pchannel, 67u);
    EXPECT_EQ(midi[1].pchannel, 67u);
    EXPECT_TRUE(out->Events("midi").empty());
    // An inactive path is silent.
    path->Activate(FALSE);
    // Sending still succeeds on the inactive path, but the count below has to stay at 2.
    send(3, true);
    ASSERT_TRUE(os::Advance(10));
    EXPECT_EQ(out2->Events("midi").size(), 2u);
    ComPtr<music::CMusicSegment> seg = MakeSegment(768);
    // Starting a segment on an inactive path is refused outright, unlike a single message, which
    // is accepted and then not heard.
    EXPECT_EQ(perf->PlaySegmentEx(static_cast<IDirectMusicSegment8*>(seg.Get()), nullptr, nullptr,
                                  0, 0, nullptr, nullptr, path.Get()),
              DMUS_E_AUDIOPATH_INACTIVE);
}

TEST_F(ToolGraphTest, AToolThatKeepsSendingAMessageToItselfLosesIt) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(768, 0, &seq);
    seq->AddNote(0, 0, 60, 100, 10);
    auto graph = com::MakeCom<music::CToolGraph>();
    auto pass = Tool("P", DMUS_PMSGF_TOOL_IMMEDIATE, {}, Action::Pass);
    auto loop = Tool("L", DMUS_PMSGF_TOOL_IMMEDIATE, {}, Action::BackToMe);
    // P has to be tool 0, because L sends the message back to that index. The two then call each
    // other in turn.
    graph->InsertTool(pass.Get(), nullptr, 0, -1);
    graph->InsertTool(loop.Get(), nullptr, 0, -1);
    seg->SetGraph(graph.Get());
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768), S_OK);
    ASSERT_TRUE(os::Advance(1000));
    // Both tools are immediate, so the round never waits for the clock and would not end by
    // itself. The message is given up after 256 calls, which is 128 rounds of P and L, and the
    // note never reaches the output.
    EXPECT_EQ(calls.size(), 256u);
    EXPECT_TRUE(out->Events("on").empty());
}

TEST_F(ToolGraphTest, EachTrackOfEachStateHasItsOwnVirtualTrack) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(768, 0, &seq);
    seq->AddNote(0, 0, 60, 100, 10);
    auto second = com::MakeCom<music::CSeqTrack>();
    second->AddNote(0, 1, 61, 100, 10);
    // The second track makes two per state, and the segment is played twice, so four notes must
    // carry four different numbers.
    seg->InsertTrack(second.Get(), 1);
    // A performance graph of our own, made the way callers make graphs.
    ComPtr<IDirectMusicGraph> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicGraph, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicGraph, graph.ReleaseAndGetVoidAddress()),
              S_OK);
    auto tool = Tool("P", DMUS_PMSGF_TOOL_IMMEDIATE, {DMUS_PMSGT_NOTE}, Action::Pass);
    // Placed in the performance's graph, the tool sees the notes of both states; a graph on the
    // segment is not needed.
    graph->InsertTool(tool.Get(), nullptr, 0, 0);
    ASSERT_EQ(perf->SetGraph(graph.Get()), S_OK);
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768), S_OK);
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768), S_OK);
    ASSERT_TRUE(os::Advance(1000));
    ASSERT_EQ(calls.size(), 4u);
    std::set<DWORD> ids;
    for (const Call& c : calls) ids.insert(c.virtualTrack);
    EXPECT_EQ(ids.size(), 4u);
    // Zero is not a number that a track may get, which leaves it free to mean no track.
    EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(ToolGraphTest, MessagesSentWhileAnotherThreadReplacesTheGraphAllArrive) {
    // The graph a sender stamps with is the performance's at that moment; the
    // one it replaces lives on until the sender is done with it.
    constexpr int kMessages = 2000;
    // Each round drops the graph set before it, so a sender often holds one that is just being
    // replaced.
    std::thread replacer([&] {
        for (int i = 0; i < kMessages; ++i) {
            ComPtr<IDirectMusicGraph> graph;
            ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicGraph, nullptr, CLSCTX_INPROC,
                                       IID_IDirectMusicGraph, graph.ReleaseAndGetVoidAddress()),
                      S_OK);
            ASSERT_EQ(perf->SetGraph(graph.Get()), S_OK);
        }
    });
    // The clock stands still while sending, so all 2000 messages fall due at the same early time
    // and none may be lost or merged.
    for (int i = 0; i < kMessages; ++i) {
        DMUS_PMSG* msg = nullptr;
        ASSERT_EQ(perf->AllocPMsg(sizeof(DMUS_MIDI_PMSG), &msg), S_OK);
        auto* m = static_cast<DMUS_MIDI_PMSG*>(msg);
        m->dwType = DMUS_PMSGT_MIDI;
        m->dwFlags = DMUS_PMSGF_MUSICTIME | DMUS_PMSGF_TOOL_IMMEDIATE;
        m->bStatus = 0xB0;
        m->bByte1 = 7;
        // A MIDI data byte has seven bits, so the value wraps after 127.
        m->bByte2 = static_cast<BYTE>(i % 128);
        ASSERT_EQ(perf->SendPMsg(msg), S_OK);
    }
    // Joined before the clock moves, so no SetGraph runs any more while the messages are counted.
    replacer.join();
    ASSERT_TRUE(os::Advance(10));
    EXPECT_EQ(out->Events("midi").size(), static_cast<std::size_t>(kMessages));
}

TEST_F(ToolGraphTest, PathAndPerformanceQueriesFromTwoThreadsDoNotDeadlock) {
    // One thread asks the path for the performance's graph, the other asks the
    // performance for its latency (which reads every path's output): each
    // takes both locks, and must take them in the same order.
    ComPtr<IDirectMusicAudioPath> path;
    ASSERT_SUCCEEDED(perf->GetDefaultAudioPath(path.ReleaseAndGetAddressOf()));
    std::atomic<int> done{0};
    // This thread enters through the path and goes on to the performance, while the other enters
    // through the performance and goes on to the paths. Many rounds make it likely that each is
    // inside its first lock when the other wants it.
    std::thread a([&] {
        for (int i = 0; i < 50000; ++i) {
            ComPtr<IDirectMusicGraph> g;
            path->GetObjectInPath(0, DMUS_PATH_PERFORMANCE_GRAPH, 0, GUID_All_Objects, 0,
                                  IID_IDirectMusicGraph, g.ReleaseAndGetVoidAddress());
        }
        ++done;
    });
    std::thread b([&] {
        for (int i = 0; i < 50000; ++i) {
            REFERENCE_TIME t = 0;
            perf->GetLatencyTime(&t);
        }
        ++done;
    });
    // A deadlock never ends: give up after a generous wait and end the process.
    for (int waited = 0; done < 2 && waited < 20000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Joining a stuck thread would wait for ever, and leaving the test with a joinable std::thread
    // would call terminate. The process therefore ends here, about 20 seconds after the start of
    // the wait.
    if (done < 2) {
        ADD_FAILURE() << "deadlock";
        // _Exit need not flush the stdio buffers, so without this the failure message could be
        // lost.
        std::fflush(stdout);
        std::_Exit(1);
    }
    a.join();
    b.join();
}

}  // namespace
}  // namespace music_test
