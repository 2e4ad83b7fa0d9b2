/*
 * Gives each test its own performance and records what comes out of it, so that timing can be
 * checked to the tick. SetUp starts the clock, creates the performance, then puts the recording
 * output and the message log in place before the test plays anything. A test builds a segment,
 * queues it with Play and advances the clock; the engine's calls to the output become OutEvent
 * records. The test then compares their times with RefOf, while the log holds the messages
 * themselves.
 */
#pragma once
// A performance on the simulated clock with a recording output.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/MessageLog.h"
#include "platform/music/core/MusicSegment.h"
#include "platform/music/core/Performance.h"
#include "platform/music/core/SeqTrack.h"
#include "platform/os/ClockDomain.h"

// Passes on success codes other than S_OK too, such as S_FALSE. A failure returns from the calling
// function, which must therefore return void.
#define ASSERT_SUCCEEDED(x) ASSERT_TRUE(SUCCEEDED(x)) << #x
#define EXPECT_SUCCEEDED(x) EXPECT_TRUE(SUCCEEDED(x)) << #x

namespace music_test {

constexpr REFERENCE_TIME kMs = os::kTicksPerMs;

// The meaning of a, b and c depends on what: a note has its key and velocity, a curve its type,
// controller and value, a wave its voice, offset and duration in milliseconds.
struct OutEvent {
    std::string what;  // on, off, midi, patch, curve, wave, wavestop
    REFERENCE_TIME rt;
    DWORD pchannel;
    int a, b, c;
    REFERENCE_TIME arrivedAt;  // clock when the output got it
};

// On the wall clock the engine calls in from its own thread while the test reads, so the event
// list is reached only under the lock.
class CRecordingOutput final : public com::ComObject<music::IMusicOutput> {
public:
    explicit CRecordingOutput(REFERENCE_TIME latency) : m_latency(latency) {}
    void NoteOn(REFERENCE_TIME rt, DWORD ch, BYTE note, BYTE vel) override {
        Add({"on", rt, ch, note, vel, 0, os::ClockNow()});
    }
    void NoteOff(REFERENCE_TIME rt, DWORD ch, BYTE note) override {
        Add({"off", rt, ch, note, 0, 0, os::ClockNow()});
    }
    void MidiShort(REFERENCE_TIME rt, DWORD ch, BYTE s, BYTE b1, BYTE b2) override {
        Add({"midi", rt, ch, s, b1, b2, os::ClockNow()});
    }
    void Patch(REFERENCE_TIME rt, DWORD ch, BYTE i, BYTE msb, BYTE lsb) override {
        Add({"patch", rt, ch, i, msb, lsb, os::ClockNow()});
    }
    void SysEx(REFERENCE_TIME rt, DWORD ch, const BYTE* data, DWORD length) override {
        // The first byte is the F0 status, so the second is kept to tell messages apart: a
        // six-byte GM reset is recorded as 126 and 6. An empty message records 0 without reading
        // data.
        Add({"sysex", rt, ch, length ? data[1] : 0, static_cast<int>(length), 0, os::ClockNow()});
    }
    void CurveValue(REFERENCE_TIME rt, DWORD ch, BYTE type, BYTE cc, WORD, LONG v) override {
        Add({"curve", rt, ch, type, cc, static_cast<int>(v), os::ClockNow()});
    }
    void WaveStart(REFERENCE_TIME rt, DWORD ch, DWORD voice, IUnknown*, REFERENCE_TIME offset,
                   REFERENCE_TIME duration, LONG volume, LONG) override {
        // Division drops fractions of a millisecond, so an end computed from the duration is exact
        // only for whole milliseconds.
        Add({"wave", rt, ch, static_cast<int>(voice), static_cast<int>(offset / kMs),
             static_cast<int>(duration / kMs), os::ClockNow()});
        (void)volume;
    }
    void WaveStop(REFERENCE_TIME rt, DWORD voice) override {
        Add({"wavestop", rt, 0, static_cast<int>(voice), 0, 0, os::ClockNow()});
    }
    void SetMasterVolume(LONG v) override { m_masterVolume = v; }
    REFERENCE_TIME WriteLatency() override { return m_latency; }

    std::vector<OutEvent> Events() const {
        std::lock_guard g(m_lock);
        return m_events;
    }
    std::vector<OutEvent> Events(const std::string& what) const {
        std::vector<OutEvent> out;
        // Works on a copy, as the lock is not recursive and Events() takes it itself.
        for (const auto& e : Events())
            if (e.what == what) out.push_back(e);
        return out;
    }
    LONG m_masterVolume = 0;
    REFERENCE_TIME m_latency;

private:
    void Add(OutEvent e) {
        std::lock_guard g(m_lock);
        // Events stay in order of arrival, not of rt; tests of a release before a strike at the
        // same time depend on this.
        m_events.push_back(e);
    }
    mutable std::mutex m_lock;
    std::vector<OutEvent> m_events;
};

// Latency 20 ms, bumper 30 ms, prepare 200 ms, unless a test changes them.
class EngineTest : public ::testing::Test {
protected:
    static constexpr REFERENCE_TIME kLatency = 20 * kMs;
    static constexpr DWORD kBumperMs = 30;

    void SetUp() override {
        // Starting from 0 makes music time 768 fall at 500 ms at 120 BPM.
        ASSERT_TRUE(os::UseSimulatedClock(0));
        ASSERT_SUCCEEDED(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                                          IID_IDirectMusicPerformance8,
                                          perf.ReleaseAndGetVoidAddress()));
        out = com::MakeCom<CRecordingOutput>(kLatency);
        ASSERT_SUCCEEDED(perf->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_DYNAMIC_STEREO, 64,
                                         DMUS_AUDIOF_ALL, nullptr));
        ASSERT_SUCCEEDED(music::SetPerformanceOutput(perf.Get(), out.Get()));
        // The default path would sound on the synthesizer: record it instead.
        ComPtr<IDirectMusicAudioPath> path;
        ASSERT_SUCCEEDED(perf->GetDefaultAudioPath(path.ReleaseAndGetAddressOf()));
        // The raw pointer is borrowed and lives only as long as path holds its reference.
        auto* ours = dynamic_cast<music::CAudioPath*>(path.Get());
        ASSERT_TRUE(ours);
        ours->SetOutput(out.Get());
        ASSERT_SUCCEEDED(music::SetMessageObserver(perf.Get(), &log));
        // With the latency this reaches 50 ms ahead, so a wave due in 40 ms is already with the
        // output.
        perf->SetBumperLength(kBumperMs);
        perf->SetPrepareTime(200);
    }
    void TearDown() override {
        // TearDown runs even when SetUp fails, and perf may then be null.
        if (perf) perf->CloseDown();
        // Released before the timers are counted, and while the log it was given still exists.
        perf = nullptr;
        EXPECT_EQ(os::LiveTimerCount(), 0u);
    }

    // A segment of `length` with a sequence track; tempo when bpm > 0.
    ComPtr<music::CMusicSegment> MakeSegment(MUSIC_TIME length, double bpm = 0,
                                             ComPtr<music::CSeqTrack>* seq = nullptr) {
        auto seg = com::MakeCom<music::CMusicSegment>();
        seg->SetLength(length);
        auto track = com::MakeCom<music::CSeqTrack>();
        seg->InsertTrack(track.Get(), 1);
        if (bpm > 0) {
            auto tempo = com::MakeCom<music::CTempoTrack>();
            tempo->AddTempo(0, bpm);
            seg->InsertTrack(tempo.Get(), 1);
        }
        // The caller shares the inserted track, so notes added later still belong to the segment.
        if (seq) *seq = track;
        return seg;
    }

    HRESULT Play(music::CMusicSegment* seg, DWORD flags, LONGLONG start,
                 ComPtr<IDirectMusicSegmentState>* state = nullptr, IUnknown* from = nullptr) {
        ComPtr<IDirectMusicSegmentState> s;
        HRESULT hr = perf->PlaySegmentEx(static_cast<IDirectMusicSegment8*>(seg), nullptr, nullptr,
                                         flags, start, s.ReleaseAndGetAddressOf(), from, nullptr);
        // Assigned whatever the result, so a state from an earlier call does not linger.
        if (state) *state = s;
        return hr;
    }

    MUSIC_TIME MusicOf(REFERENCE_TIME rt) {
        MUSIC_TIME mt = 0;
        perf->ReferenceToMusicTime(rt, &mt);
        return mt;
    }
    REFERENCE_TIME RefOf(MUSIC_TIME mt) {
        REFERENCE_TIME rt = 0;
        perf->MusicToReferenceTime(mt, &rt);
        return rt;
    }
    MUSIC_TIME QueueMusic() {
        REFERENCE_TIME q = 0;
        perf->GetQueueTime(&q);
        return MusicOf(q);
    }
    MUSIC_TIME LatencyMusic() {
        REFERENCE_TIME l = 0;
        perf->GetLatencyTime(&l);
        return MusicOf(l);
    }
    // Note-ons the output got, as music times.
    std::vector<MUSIC_TIME> NoteOnTimes() {
        std::vector<MUSIC_TIME> t;
        // Times come from the message log rather than from out, so they need no conversion back
        // from reference time.
        for (const auto& m : log.Messages(DMUS_PMSGT_NOTE)) t.push_back(m.mtTime);
        return t;
    }

    ComPtr<IDirectMusicPerformance8> perf;
    ComPtr<CRecordingOutput> out;
    music::CMessageLog log;
};

}  // namespace music_test
