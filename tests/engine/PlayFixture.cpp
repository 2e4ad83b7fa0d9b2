/*
 * Puts a whole CProgram on a simulated clock with null sound output and a loopback MIDI port, so a
 * test decides when time passes and reads back what the beams did. SetUp installs the clock,
 * outputs and trace. A test writes its MIDI files, then Load builds the program file from the
 * string helpers, brings the program up and empties the trace. From then on Run moves time and the
 * program together, while Recorder collects the events that the tests query. TearDown takes it all
 * apart in a fixed order.
 */
#include "tests/engine/PlayFixture.h"

#include <cstring>

#include "engine/Beam.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/sound/MidiBackend.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"

namespace playtest {

void Recorder::OnPlayEvent(const PlayEvent& e) {
    // The event holds bare pointers, so the beam name and section text are copied now; a null
    // pointer becomes an empty string.
    Event r{e, e.pBeam ? e.pBeam->GetName() : "", e.pszSection ? e.pszSection : ""};
    events.push_back(r);
    // The hook runs after the event is stored, so it already finds the event in the list.
    if (onEvent) onEvent(e);
}

std::vector<Event> Recorder::Of(PlayEvent::Kind kind, const char* pszBeam) const {
    std::vector<Event> out;
    for (const Event& r : events)
        if (r.e.kind == kind && (!pszBeam || r.beam == pszBeam)) out.push_back(r);
    return out;
}

void PlayTest::SetUp() {
    ASSERT_TRUE(os::UseSimulatedClock(0));
    music::SoundOutputConfig output;
    output.kind = music::SoundOutputConfig::Kind::Null;
    output.soundFont = "none";
    music::SetSoundOutput(output);
    // Beams that name the output "out" send their notes there.
    auto loop = std::make_shared<music::CLoopbackMidiBackend>();
    loop->AddPort("out");
    music::SetMidiBackend(loop);
    SetPlayTrace(&trace);
}

void PlayTest::TearDown() {
    SetPlayTrace(nullptr);
    // The trace member is declared after the program and would be destroyed first, so the program
    // is released here, after detaching the trace and before counting timers.
    program.reset();
    EXPECT_EQ(os::LiveTimerCount(), 0u);
    music::SetSoundOutput({});
    music::SetMidiBackend(nullptr);
}

void PlayTest::WriteMidi(const std::string& name, int bars, int key) {
    music::MidiFileWriter w(0);
    for (int b = 0; b < bars; ++b) w.Note(0, b * 3072, 700, 0, key, 100);
    // Bars are 3072 clocks: two bars put notes at 0 and 3072 and the end at 6144; zero bars end at
    // 12288.
    w.EndOfTrack(0, (bars > 0 ? bars : 4) * 3072);
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / name)));
}

void PlayTest::Activate() {
    program->Activate(false);
    // The automatic start press waits on the clock: let it happen.
    Run(60);
}

CProgram& PlayTest::Load(const std::string& children, const std::string& attributes) {
    const std::string path = dir / "p.xml";
    EXPECT_TRUE(fixtures::WriteTextFile(path, fixtures::ProgramXml(attributes, children)));
    // On a second Load the new program is built before the old one is destroyed; clearing the
    // trace below drops what either reported.
    program = std::make_unique<CProgram>();
    EXPECT_TRUE(program->InitAudio(10, 3));
    EXPECT_TRUE(program->Load(path.c_str(), "p.xml"));
    EXPECT_TRUE(program->Install());
    Activate();
    trace.events.clear();
    return *program;
}

void PlayTest::Run(int ms) {
    // Time moves in whole steps, so Run(12) advances 15 ms.
    for (int t = 0; t < ms; t += 5) {
        os::Advance(5);
        program->DoWork();
    }
}

MUSIC_TIME PlayTest::LatencyNow() const {
    IDirectMusicPerformance8* p = program->GetPerformance();
    REFERENCE_TIME rt = 0;
    MUSIC_TIME mt = 0;
    p->GetLatencyTime(&rt);
    p->ReferenceToMusicTime(rt, &mt);
    return mt;
}

MUSIC_TIME PlayTest::QueueNow() const {
    IDirectMusicPerformance8* p = program->GetPerformance();
    REFERENCE_TIME rt = 0;
    MUSIC_TIME mt = 0;
    p->GetQueueTime(&rt);
    p->ReferenceToMusicTime(rt, &mt);
    return mt;
}

CBeam& PlayTest::BeamNamed(const char* pszName) const {
    for (CBeam* b = program->GetBeamList().GetHead(); b; b = b->GetNext())
        if (std::strcmp(b->GetName(), pszName) == 0) return *b;
    ADD_FAILURE() << "no beam " << pszName;
    // Lets the calling test go on after the recorded failure; the beam list must not be empty.
    return *program->GetBeamList().GetHead();
}

std::vector<MUSIC_TIME> PlayTest::HeldStarts(const CBeam& b) const {
    std::vector<MUSIC_TIME> out;
    for (DWORD k = 0; k < b.GetSegstateCount(); ++k)
        if (const CSegState* s = b.GetSegStateAt(k); s && s->GetSegState())
            out.push_back(s->GetStartTime());
    return out;
}

// Asks the engine's own segment state, unlike HeldStarts, which reads the time kept in the slot;
// -1 means no state is held.
MUSIC_TIME PlayTest::StateStart(const CBeam& b, DWORD k) const {
    const CSegState* s = b.GetSegStateAt(k);
    MUSIC_TIME mt = -1;
    if (s && s->GetSegState()) s->GetSegState()->GetStartTime(&mt);
    return mt;
}

std::string PlayTest::BeamXml(const std::string& attributes,
                              const std::vector<std::pair<std::string, std::string>>& regions) {
    std::string s = "<Beam " + attributes + "><Regions>";
    for (const auto& [name, file] : regions)
        s += "<Region Name=\"" + name + "\"><Segments><Segment File=\"" + file +
             "\" /></Segments></Region>";
    return s + "</Regions></Beam>";
}

std::string PlayTest::Beams(const std::vector<std::string>& beams) {
    std::string s = "<Beams>";
    for (const std::string& b : beams) s += b;
    return s + "</Beams>";
}

std::string PlayTest::Assign(const std::vector<std::pair<int, DWORD>>& triggers) {
    std::string s = "<BeamAssignments>";
    // The mask is written in decimal: beams with identifiers 4 and 8 together give 12.
    for (const auto& [t, mask] : triggers)
        s += "<Assign Unit=\"0\" Beam=\"" + std::to_string(t) + "\" To=\"" + std::to_string(mask) +
             "\" />";
    return s + "</BeamAssignments>";
}

}  // namespace playtest
