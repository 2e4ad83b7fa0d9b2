/*
 * Runs performance messages through the segment tool and checks both what it does to the message
 * and what it queues for external MIDI output. A table drives most of it: each row configures a
 * tool and a mix, one message is built and stamped by a graph, and ProcessPMsg is called on it
 * directly. A recorder in place of the MIDI output keeps the queued copy for comparison. Separate
 * tests cover the volume tables, the COM side and cloning, and a mix that another thread replaces
 * during processing.
 */
#include "audio/SegmentTool.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "audio/BeamMidiOut.h"
#include "audio/Segment.h"
#include "platform/com/ClassFactory.h"
#include "tests/audio/AudioFixture.h"

namespace {

using audio_test::kMs;

// Stands in for a beam's MIDI lists: what the tool queued for the external output.
class CQueueRecorder final : public IBeamMidiOut {
public:
    // One recorded call. The fields stand in the order of QueueMidiMsg's arguments, because
    // push_back fills them by position.
    struct Queued {
        REFERENCE_TIME rtTime, rtOff;
        MUSIC_TIME mtTime;
        DWORD dwMsg, dwTrack;
    };
    IDirectMusicPort* GetMidiPort() const override { return nullptr; }
    void QueueMidiMsg(REFERENCE_TIME rtTime, REFERENCE_TIME rtOff, MUSIC_TIME mtTime, DWORD dwMsg,
                      DWORD dwTrack) override {
        queued.push_back({rtTime, rtOff, mtTime, dwMsg, dwTrack});
    }
    std::vector<Queued> queued;
};

// One row: the message that goes in, the settings applied first, and what must come out. The last
// three members have defaults, so a row that needs no shift, automatic sending or clone can stop
// after queued.
struct ToolCase {
    const char* name;
    DWORD type;
    DWORD pchannel;
    BYTE a, b,
        c;  // note: value, velocity; midi: status, byte 1, byte 2; patch: instrument, msb, lsb
    std::function<void(CSegmentTool&, CMix&)> setup;
    HRESULT result;
    // Channel of the message itself after processing. It can differ from the channel in queued:
    // with a channel offset of 2, the message goes from 3 to 35 while the external copy stays on
    // 3.
    DWORD pchannelOut;
    BYTE aOut, bOut, cOut;
    // The short message packed as status and channel in the low byte, then byte 1 shifted by 8 and
    // byte 2 by 16. Note 60 at velocity 127 on channel 4 is 0x94 | (60 << 8) | (127 << 16).
    DWORD queued;  // 0: nothing for the external output
    // Expected move of rtTime, in 100 ns units. The row with 300000 ms expects 3,000,000,000
    // units, more than a signed 32-bit product can hold, so it catches a multiplication done in 32
    // bits.
    REFERENCE_TIME shift = 0;
    bool autoSendOut = false;
    bool viaClone = false;  // processed by a clone of the configured tool
};

// GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

class SegmentToolTable : public audio_test::AudioTest,
                         public ::testing::WithParamInterface<ToolCase> {};

// Music times in clocks: the note starts at 768 and ends at 1152.
constexpr MUSIC_TIME kAt = 768, kDuration = 384;
constexpr REFERENCE_TIME kRt = 5000 * kMs;

TEST_P(SegmentToolTable, ProcessesOneMessage) {
    const ToolCase& c = GetParam();
    auto tool = com::MakeCom<CSegmentTool>();
    CSegment segment;
    CQueueRecorder out;
    CMix mix;
    tool->SetSegment(&segment);
    // The default for every row: a recorder to send to, and true as the last argument. A row that
    // needs other values calls SetMidiOut again in its setup.
    tool->SetMidiOut(&out, c.autoSendOut, true);
    // Setup runs after the default SetMidiOut, so that a row can replace it, and before SetMix, so
    // that the row's changes to the mix are there when the tool receives it.
    c.setup(*tool, mix);
    tool->SetMix(&mix);
    ComPtr<CSegmentTool> processing = tool;
    if (c.viaClone) {
        ComPtr<IDirectMusicTool> clone;
        // Cloned only after every setting is made; the clone then has to give the results the
        // configured tool would give.
        ASSERT_EQ(tool->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
        // The cast down holds because a CSegmentTool clones itself as another CSegmentTool. The
        // new ComPtr takes its own reference before the local one goes.
        processing = ComPtr<CSegmentTool>(static_cast<CSegmentTool*>(clone.Get()));
    }
    // The tool drops a message that has no graph, so a real graph is needed to stamp this one.
    ComPtr<IDirectMusicGraph> graph;
    ASSERT_TRUE(
        SUCCEEDED(CoCreateInstance(CLSID_DirectMusicGraph, nullptr, CLSCTX_INPROC,
                                   IID_IDirectMusicGraph, graph.ReleaseAndGetVoidAddress())));
    ASSERT_TRUE(SUCCEEDED(graph->InsertTool(processing.Get(), nullptr, 0, 0)));

    // The allocation has to cover the whole derived structure, since the fields after the common
    // header are written below.
    const ULONG cb = c.type == DMUS_PMSGT_NOTE    ? sizeof(DMUS_NOTE_PMSG)
                     : c.type == DMUS_PMSGT_WAVE  ? sizeof(DMUS_WAVE_PMSG)
                     : c.type == DMUS_PMSGT_PATCH ? sizeof(DMUS_PATCH_PMSG)
                                                  : sizeof(DMUS_MIDI_PMSG);
    DMUS_PMSG* msg = nullptr;
    ASSERT_TRUE(SUCCEEDED(perf->AllocPMsg(cb, &msg)));
    msg->dwType = c.type;
    msg->dwPChannel = c.pchannel;
    msg->mtTime = kAt;
    msg->rtTime = kRt;
    // Both times are marked valid at first, which lets the check further down see whether the tool
    // withdraws the music time.
    msg->dwFlags = DMUS_PMSGF_MUSICTIME | DMUS_PMSGF_REFTIME;
    msg->dwVirtualTrackID = 7;
    // Four views of the same block. Only the one that matches dwType is used, as the block may be
    // too small for the others.
    auto* note = static_cast<DMUS_NOTE_PMSG*>(msg);
    auto* midiMsg = static_cast<DMUS_MIDI_PMSG*>(msg);
    auto* patch = static_cast<DMUS_PATCH_PMSG*>(msg);
    auto* wave = static_cast<DMUS_WAVE_PMSG*>(msg);
    switch (c.type) {
        case DMUS_PMSGT_NOTE:
            note->bMidiValue = c.a;
            note->bVelocity = c.b;
            note->mtDuration = kDuration;
            break;
        case DMUS_PMSGT_MIDI:
            midiMsg->bStatus = c.a;
            midiMsg->bByte1 = c.b;
            midiMsg->bByte2 = c.c;
            break;
        case DMUS_PMSGT_PATCH:
            patch->byInstrument = c.a;
            patch->byMSB = c.b;
            patch->byLSB = c.c;
            break;
        default:
            break;
    }
    graph->StampPMsg(msg);  // the tool is first
    // Confirms that the stamp chose the tool under test, the clone included, before it is called
    // by hand.
    ASSERT_EQ(static_cast<void*>(msg->pTool), static_cast<void*>(processing.Get()));

    // Called directly instead of through the performance, so DMUS_S_FREE is only a return value
    // here. The test still owns the message, can look at it afterwards and frees it at the end.
    EXPECT_EQ(processing->ProcessPMsg(perf, msg), c.result);
    EXPECT_EQ(msg->dwPChannel, c.pchannelOut);
    EXPECT_EQ(msg->rtTime, kRt + c.shift);
    // A shifted message has to lose its music time flag: mtTime still says 768 and no longer
    // agrees with the moved rtTime.
    EXPECT_EQ((msg->dwFlags & DMUS_PMSGF_MUSICTIME) != 0, c.shift == 0);
    switch (c.type) {
        case DMUS_PMSGT_NOTE:
            EXPECT_EQ(note->bMidiValue, c.aOut);
            EXPECT_EQ(note->bVelocity, c.bOut);
            break;
        case DMUS_PMSGT_MIDI:
            // Only the status byte is compared for MIDI rows, so their bOut and cOut are just 0.
            // The data bytes are checked through the queued copy.
            EXPECT_EQ(midiMsg->bStatus, c.aOut);
            break;
        case DMUS_PMSGT_PATCH:
            EXPECT_EQ(patch->byInstrument, c.aOut);
            EXPECT_EQ(patch->byMSB, c.bOut);
            EXPECT_EQ(patch->byLSB, c.cOut);
            break;
        case DMUS_PMSGT_WAVE:
            // These values belong to the single wave row: volume -300 is passed on as it is, and a
            // transpose of 2 semitones becomes a pitch of 200 hundredths of a semitone.
            EXPECT_EQ(wave->lVolume, -300);
            EXPECT_EQ(wave->lPitch, 200);
            break;
        default:
            break;
    }
    if (c.queued == 0) {
        EXPECT_TRUE(out.queued.empty());
    } else {
        ASSERT_EQ(out.queued.size(), 1u);
        EXPECT_EQ(out.queued[0].dwMsg, c.queued);
        EXPECT_EQ(out.queued[0].rtTime, kRt + c.shift);
        // The music time stays unshifted in the queued copy, even when its reference time moves.
        EXPECT_EQ(out.queued[0].mtTime, kAt);
        EXPECT_EQ(out.queued[0].dwTrack, 7u);
        // A note's note-off falls at its end, moved as far as the note.
        if (c.type == DMUS_PMSGT_NOTE) {
            // The end is converted from music time 768 + 384 = 1152 and then shifted, so a delayed
            // note keeps its length.
            EXPECT_EQ(out.queued[0].rtOff, RefOf(kAt + kDuration) + c.shift);
        }
    }
    perf->FreePMsg(msg);
}

// For rows that test the defaults: no tool setting and no mix override.
auto none = [](CSegmentTool&, CMix&) {};

// Notes are limited to 0..127 after transposing: 120 + 12 gives 127 and 5 - 12 gives 0. Velocity
// passes through the decibel tables: 100 is -415, less 600 is -1015, which comes back as 71.
const ToolCase kToolCases[] = {
    {"TransposeUpStopsAt127", DMUS_PMSGT_NOTE, 1, 120, 100, 0,
     [](CSegmentTool& t, CMix&) { t.SetTranspose(12); }, DMUS_S_REQUEUE, 1, 127, 100, 0,
     0x90 | 1 | (127 << 8) | (100 << 16)},
    {"TransposeDownStopsAt0", DMUS_PMSGT_NOTE, 1, 5, 100, 0,
     [](CSegmentTool& t, CMix&) { t.SetTranspose(-12); }, DMUS_S_REQUEUE, 1, 0, 100, 0,
     0x90 | 1 | (0 << 8) | (100 << 16)},
    {"VolumeScalesVelocity", DMUS_PMSGT_NOTE, 1, 60, 100, 0,
     [](CSegmentTool& t, CMix&) { t.SetVolume(-600); }, DMUS_S_REQUEUE, 1, 60, 71, 0,
     0x90 | 1 | (60 << 8) | (71 << 16)},
    {"VelocityAboveTheTableIsTakenAs127", DMUS_PMSGT_NOTE, 1, 60, 200, 0, none, DMUS_S_REQUEUE, 1,
     60, 127, 0, 0x90 | 1 | (60 << 8) | (127 << 16)},
    {"WaveTakesVolumeAndPitch", DMUS_PMSGT_WAVE, 0, 0, 0, 0,
     [](CSegmentTool& t, CMix&) {
         t.SetVolume(-300);
         t.SetTranspose(2);
         // Takes the external output away, so nothing may be queued. The last argument is false
         // here, as in the wave file row below, where channel 0 stays 0; under the default setup a
         // note on channel 0 moves to 16.
         t.SetMidiOut(nullptr, false, false);
     },
     DMUS_S_REQUEUE, 0, 0, 0, 0, 0},
    {"ChannelOffsetMovesTheGroupNotTheOutsideChannel", DMUS_PMSGT_NOTE, 3, 60, 127, 0,
     [](CSegmentTool& t, CMix&) { t.SetChannelOffset(2); }, DMUS_S_REQUEUE, 35, 60, 127, 0,
     0x90 | 3 | (60 << 8) | (127 << 16)},
    {"MidiFileChannelZeroMovesToTheNextGroup", DMUS_PMSGT_NOTE, 0, 60, 127, 0, none, DMUS_S_REQUEUE,
     16, 60, 127, 0, 0x90 | (60 << 8) | (127 << 16)},
    {"WaveFileChannelZeroStays", DMUS_PMSGT_NOTE, 0, 60, 127, 0,
     [](CSegmentTool& t, CMix&) { t.SetMidiOut(nullptr, false, false); }, DMUS_S_REQUEUE, 0, 60,
     127, 0, 0},
    {"OverriddenVolumeControllerDropped", DMUS_PMSGT_MIDI, 4, 0xB0, 7, 90,
     [](CSegmentTool&, CMix& m) { m.m_abOverride[4] = true; }, DMUS_S_FREE, 4, 0xB0, 0, 0, 0},
    {"OverriddenVolumeControllerKeptWhenEmbedded", DMUS_PMSGT_MIDI, 4, 0xB0, 7, 90,
     [](CSegmentTool&, CMix& m) {
         m.m_abOverride[4] = true;
         // An override alone drops controller 7 with DMUS_S_FREE. This bit lets the file's own
         // volume through, inside and outside.
         m.m_adwUseEmbedded[4] = UseEmbeddedVolume;
     },
     DMUS_S_REQUEUE, 4, 0xB0, 0, 0, 0xB4 | (7 << 8) | (90 << 16)},
    {"OverriddenPanNeedsItsBit", DMUS_PMSGT_MIDI, 4, 0xB0, 10, 64,
     [](CSegmentTool&, CMix& m) {
         m.m_abOverride[4] = true;
         // The volume bit doesn't cover controller 10, so the pan message is still dropped.
         m.m_adwUseEmbedded[4] = UseEmbeddedVolume;
     },
     DMUS_S_FREE, 4, 0xB0, 0, 0, 0},
    {"OverriddenModulationNeedsOther", DMUS_PMSGT_MIDI, 4, 0xB0, 1, 64,
     [](CSegmentTool&, CMix& m) { m.m_abOverride[4] = true; }, DMUS_S_FREE, 4, 0xB0, 0, 0, 0},
    {"OverriddenModulationKeptWithOther", DMUS_PMSGT_MIDI, 4, 0xB0, 1, 64,
     [](CSegmentTool&, CMix& m) {
         m.m_abOverride[4] = true;
         // Modulation, controller 1, passes under the general bit, the same one the pitch bend row
         // finds missing.
         m.m_adwUseEmbedded[4] = UseEmbeddedOther;
     },
     DMUS_S_REQUEUE, 4, 0xB0, 0, 0, 0xB4 | (1 << 8) | (64 << 16)},
    {"OverriddenPitchBendNeedsOther", DMUS_PMSGT_MIDI, 4, 0xE0, 0, 64,
     [](CSegmentTool&, CMix& m) { m.m_abOverride[4] = true; }, DMUS_S_FREE, 4, 0xE0, 0, 0, 0},
    {"OverriddenChannelNotePasses", DMUS_PMSGT_NOTE, 4, 60, 127, 0,
     [](CSegmentTool&, CMix& m) { m.m_abOverride[4] = true; }, DMUS_S_REQUEUE, 4, 60, 127, 0,
     0x94 | (60 << 8) | (127 << 16)},
    {"ZeroPatchDroppedWhenPatchChangesAreOff", DMUS_PMSGT_PATCH, 1, 0, 0, 0,
     [](CSegmentTool& t, CMix&) { t.EnablePatchChange(false); }, DMUS_S_FREE, 1, 0, 0, 0, 0},
    {"OtherPatchPassesWhenPatchChangesAreOff", DMUS_PMSGT_PATCH, 1, 5, 0, 0,
     [](CSegmentTool& t, CMix&) { t.EnablePatchChange(false); }, DMUS_S_REQUEUE, 1, 5, 0, 0, 0},
    {"OverriddenPatchTakesTheMixPatch", DMUS_PMSGT_PATCH, 2, 9, 3, 3,
     [](CSegmentTool&, CMix& m) {
         m.m_abOverride[2] = true;
         // The patch is packed with the instrument in the low byte, then LSB, then MSB. 0x00010205
         // therefore replaces 9, 3, 3 with instrument 5, MSB 1 and LSB 2.
         m.m_adwPatch[2] = 0x00010205;
     },
     DMUS_S_REQUEUE, 2, 5, 1, 2, 0},
    {"OverriddenPatchKeptWhenEmbedded", DMUS_PMSGT_PATCH, 2, 9, 3, 3,
     [](CSegmentTool&, CMix& m) {
         m.m_abOverride[2] = true;
         m.m_adwPatch[2] = 0x00010205;
         // With this bit the message keeps its own 9, 3, 3 although the channel is overridden.
         m.m_adwUseEmbedded[2] = UseEmbeddedPatch;
     },
     DMUS_S_REQUEUE, 2, 9, 3, 3, 0},
    {"PatchGoesOutAsProgramChangeWithAutoSendOut", DMUS_PMSGT_PATCH, 2, 9, 0, 0,
     [](CSegmentTool&, CMix& m) { m.m_alMIDIProgram[2] = 33; }, DMUS_S_REQUEUE, 2, 9, 0, 0,
     0xC2 | (33 << 8), 0, true},
    {"PatchStaysInsideWithoutAutoSendOut", DMUS_PMSGT_PATCH, 2, 9, 0, 0,
     [](CSegmentTool&, CMix& m) { m.m_alMIDIProgram[2] = 33; }, DMUS_S_REQUEUE, 2, 9, 0, 0, 0},
    {"PatchWithoutAProgramStaysInside", DMUS_PMSGT_PATCH, 2, 9, 0, 0,
     [](CSegmentTool&, CMix& m) { m.m_alMIDIProgram[2] = -1; }, DMUS_S_REQUEUE, 2, 9, 0, 0, 0, 0,
     true},
    {"CloneKeepsEverySetting", DMUS_PMSGT_NOTE, 3, 60, 100, 0,
     [](CSegmentTool& t, CMix& m) {
         // Each setting leaves its own trace in the clone's result: channel 3 + 2 * 16 = 35, note
         // 60 + 2 = 62, velocity 100 to 71, and DMUS_S_FREE from the internal mute. The queued
         // copy still goes out on channel 3.
         t.SetChannelOffset(2);
         t.SetTranspose(2);
         t.SetVolume(-600);
         m.m_abMuteInternal[3] = true;
     },
     DMUS_S_FREE, 35, 62, 71, 0, 0x93 | (62 << 8) | (71 << 16), 0, false, true},
    {"MuteInternalStillGoesOutside", DMUS_PMSGT_NOTE, 2, 60, 127, 0,
     [](CSegmentTool&, CMix& m) { m.m_abMuteInternal[2] = true; }, DMUS_S_FREE, 2, 60, 127, 0,
     0x92 | (60 << 8) | (127 << 16)},
    {"MixChannelMovesTheMessageAndItsCopy", DMUS_PMSGT_NOTE, 1, 60, 127, 0,
     [](CSegmentTool&, CMix& m) {
         m.m_abOverride[1] = true;
         // A mix channel moves both the message and the external copy, from 1 to 5.
         m.m_alMIDIChannel[1] = 5;
     },
     DMUS_S_REQUEUE, 5, 60, 127, 0, 0x95 | (60 << 8) | (127 << 16)},
    {"MixChannelOutsideTheSixteenIsNone", DMUS_PMSGT_NOTE, 1, 60, 127, 0,
     [](CSegmentTool&, CMix& m) {
         m.m_abOverride[1] = true;
         // Valid channels are 0 to 15. With 16 the message and its copy both stay on channel 1.
         m.m_alMIDIChannel[1] = 16;
     },
     DMUS_S_REQUEUE, 1, 60, 127, 0, 0x91 | (60 << 8) | (127 << 16)},
    {"TimeShiftMovesNoteAndItsNoteOff", DMUS_PMSGT_NOTE, 1, 60, 127, 0,
     [](CSegmentTool& t, CMix&) { t.SetTimeShift(20); }, DMUS_S_REQUEUE, 1, 60, 127, 0,
     0x91 | (60 << 8) | (127 << 16), 20 * kMs},
    {"TimeShiftBeyond32Bits", DMUS_PMSGT_MIDI, 1, 0xC0, 3, 0,
     [](CSegmentTool& t, CMix&) { t.SetTimeShift(300000); }, DMUS_S_REQUEUE, 1, 0xC0, 0, 0,
     0xC1 | (3 << 8), 300000 * kMs},
};

INSTANTIATE_TEST_SUITE_P(Cases, SegmentToolTable, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             // Becomes part of the test's name, so names in the table must be
                             // unique and contain only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(SegmentTool, VolumeToMidiScalesAsSquaredAmplitude) {
    EXPECT_EQ(VolumeToMidi(0), 127);
    EXPECT_EQ(VolumeToMidi(1), 127);  // a positive offset leaves 127
    // The offset is in hundredths of a decibel, and the result follows 127 * 10^(dB / 40): -10 dB
    // gives 71.4, cut to 71.
    EXPECT_EQ(VolumeToMidi(-1000), 71);
    EXPECT_EQ(VolumeToMidi(g_lMIDIToDB[100]), 100);
    // The same sum a note of velocity 100 goes through at volume -600.
    EXPECT_EQ(VolumeToMidi(g_lMIDIToDB[100] - 600), 71);
    EXPECT_EQ(VolumeToMidi(-9600), 0);
    EXPECT_EQ(VolumeToMidi(-20000), 0);
}

TEST(SegmentTool, VelocityTablesFollowTheirRules) {
    // The entries follow 4000 * log10(v / 127), cut toward zero: 16 gives -3598.7 and is stored as
    // -3598. Zero has no logarithm and takes the floor of -9600.
    const std::pair<int, LONG> toDb[] = {{0, -9600},  {1, -8415},  {2, -7211}, {16, -3598},
                                         {32, -2394}, {64, -1190}, {96, -486}, {100, -415},
                                         {120, -98},  {126, -13},  {127, 0}};
    for (auto [v, db] : toDb) EXPECT_EQ(g_lMIDIToDB[v], db) << v;
    // Indexed by whole decibels of attenuation and cut down, not rounded: 73 gives 1.9 and is
    // stored as 1, and 85 is the first listed entry to reach 0.
    const std::pair<int, LONG> toMidi[] = {{0, 127}, {1, 119}, {2, 113}, {6, 89}, {10, 71},
                                           {20, 40}, {40, 12}, {60, 4},  {72, 2}, {73, 1},
                                           {84, 1},  {85, 0},  {96, 0}};
    for (auto [d, v] : toMidi) EXPECT_EQ(lDBToMIDI[d], v) << d;
}

TEST(SegmentTool, InterfaceAndClone) {
    auto tool = com::MakeCom<CSegmentTool>();
    ComPtr<IUnknown> p;
    for (const IID& iid :
         {IID_IUnknown, IID_IDirectMusicTool, IID_IDirectMusicTool8, IID_CSegmentTool})
        EXPECT_EQ(tool->QueryInterface(iid, p.ReleaseAndGetVoidAddress()), S_OK);
    EXPECT_EQ(tool->QueryInterface(IID_IDirectMusicGraph, p.ReleaseAndGetVoidAddress()),
              E_NOINTERFACE);
    // A refused query must leave the result null, not the pointer from the last successful one.
    EXPECT_EQ(p, nullptr);
    DWORD n = 0, type = 0;
    tool->GetMediaTypeArraySize(&n);
    EXPECT_EQ(n, 5u);
    DWORD types[5] = {};
    // GetMediaTypes takes the address of a pointer to the caller's array, so a separate pointer
    // variable is needed.
    DWORD* pTypes = types;
    tool->GetMediaTypes(&pTypes, 5);
    EXPECT_EQ(std::vector<DWORD>(types, types + 5),
              (std::vector<DWORD>{DMUS_PMSGT_WAVE, DMUS_PMSGT_NOTE, DMUS_PMSGT_PATCH,
                                  DMUS_PMSGT_CURVE, DMUS_PMSGT_MIDI}));
    tool->GetMsgDeliveryType(&type);
    EXPECT_EQ(type, DMUS_PMSGF_TOOL_QUEUE);

    // Without a segment, or a message without a graph, the tool drops the message untouched.
    DMUS_NOTE_PMSG note{};
    note.dwPChannel = 3;
    tool->SetChannelOffset(2);
    // The performance is null in both calls, so the tool has to give up before it uses it. A
    // channel of 35 afterwards would show that the offset had been applied to a dropped message.
    EXPECT_EQ(tool->ProcessPMsg(nullptr, &note), DMUS_S_FREE);
    CSegment segment;
    tool->SetSegment(&segment);
    EXPECT_EQ(tool->ProcessPMsg(nullptr, &note), DMUS_S_FREE);
    EXPECT_EQ(note.dwPChannel, 3u);
}

// The message thread reads whole snapshots: a mix change made while messages are
// processed shows either the old mix or the new one on every channel, never a
// patch of one with the channel of the other.
class SegmentToolThreads : public audio_test::AudioTest {};

// One thread keeps replacing the mix while this one processes patch messages. Every result has to
// match one of the two mixes completely.
TEST_F(SegmentToolThreads, AMixChangedWhilePlayingIsNeverSeenHalfCopied) {
    auto tool = com::MakeCom<CSegmentTool>();
    CSegment segment;
    tool->SetSegment(&segment);
    CMix mixes[2];
    for (int m = 0; m < 2; ++m) {
        for (int ch = 0; ch < CMix::kChannels; ++ch) {
            // Overrides are on for every channel, and channel and patch identify the mix together:
            // 3 goes with patch bytes of 1, and 5 with patch bytes of 2. Any other pairing would
            // be a blend.
            mixes[m].m_abOverride[ch] = true;
            mixes[m].m_alMIDIChannel[ch] = m == 0 ? 3 : 5;
            mixes[m].m_adwPatch[ch] = m == 0 ? 0x010101 : 0x020202;
        }
    }
    // Set before the writer starts, so that even the first message meets one of the two mixes.
    tool->SetMix(&mixes[0]);
    ComPtr<IDirectMusicGraph> graph;
    ASSERT_TRUE(
        SUCCEEDED(CoCreateInstance(CLSID_DirectMusicGraph, nullptr, CLSCTX_INPROC,
                                   IID_IDirectMusicGraph, graph.ReleaseAndGetVoidAddress())));
    ASSERT_TRUE(SUCCEEDED(graph->InsertTool(tool.Get(), nullptr, 0, 0)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Alternates between the two mixes, whose contents don't change from here on; only the
        // tool's choice between them does.
        for (int i = 0; !done.load(); ++i) tool->SetMix(&mixes[i & 1]);
    });
    int mixed = 0, seen[2] = {0, 0};
    for (int i = 0; i < 20000; ++i) {
        DMUS_PMSG* msg = nullptr;
        ASSERT_TRUE(SUCCEEDED(perf->AllocPMsg(sizeof(DMUS_PATCH_PMSG), &msg)));
        msg->dwType = DMUS_PMSGT_PATCH;
        msg->dwPChannel = static_cast<DWORD>(i % 16);
        graph->StampPMsg(msg);
        tool->ProcessPMsg(perf, msg);
        const auto* patch = static_cast<DMUS_PATCH_PMSG*>(msg);
        // Drops the channel group and leaves the channel within its sixteen, which is the part the
        // mix set.
        const DWORD ch = msg->dwPChannel & 0x0F;
        if (ch == 3 && patch->byInstrument == 1 && patch->byMSB == 1)
            ++seen[0];
        else if (ch == 5 && patch->byInstrument == 2 && patch->byMSB == 2)
            ++seen[1];
        else
            ++mixed;
        perf->FreePMsg(msg);
    }
    // Has to come before join, since the writer loops until it sees the flag.
    done = true;
    writer.join();
    EXPECT_EQ(mixed, 0);
    // Only the sum is fixed. How often each mix is seen depends on how the threads are scheduled.
    EXPECT_EQ(seen[0] + seen[1], 20000);
}

}  // namespace
