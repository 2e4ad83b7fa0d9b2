// `corvel render` end to end: a program of every kind of beam played from a
// script, its trace checked against the grid and the song, its sound against
// the trace, and its MIDI output for notes left hanging.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tools/corvel/TraceFile.h"

#ifndef CORVEL_TOOL
#error "CORVEL_TOOL names the corvel binary"
#endif

namespace {

using corvel_tool::TraceEvent;

// The shell sees the whole line. The binary's path is quoted here, but args go in as they are, so
// callers must quote their own paths. The result is the raw status from std::system, so compare it
// with 0 only: 0 is a clean exit and other values are not exit codes as such.
int RunCorvel(const std::string& args) {
    const std::string cmd = std::string("'") + CORVEL_TOOL + "' " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// Places a note on every quarter of every bar, at 768 clocks to the quarter and 3072 to the bar:
// bar 1, quarter 2 begins at 3072 + 1536 = 4608. The end of track is put on the bar line, so four
// bars end at 12288, the length of section A below.
void WriteMidi(const std::string& path, int key, int bars) {
    music::MidiFileWriter w(0);
    for (int b = 0; b < bars; ++b)
        for (int q = 0; q < 4; ++q) w.Note(0, b * 3072 + q * 768, 500, 0, key, 110);
    w.EndOfTrack(0, bars * 3072);
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(path)));
}

// The ID is one bit of a mask, so bit 3 gives "8", and the assignments in the test must name that
// same number. Names and attributes are pasted in unescaped and have to be valid XML text already.
// Every region gets one segment with one file.
std::string Beam(int bit, const std::string& name, const std::string& attrs,
                 const std::vector<std::pair<std::string, std::string>>& regions) {
    std::string s = "<Beam ID=\"" + std::to_string(1u << bit) + "\" Name=\"" + name + "\" " +
                    attrs + "><Regions>";
    for (const auto& [region, file] : regions)
        s += "<Region Name=\"" + region + "\"><Segments><Segment File=\"" + file +
             "\" /></Segments></Region>";
    return s + "</Regions></Beam>";
}

// Mean square of the left channel in [fromMs, toMs).
double Energy(const std::vector<float>& frames, int channels, int rate, double fromMs,
              double toMs) {
    // A negative time is raised to 0 before the cast, because converting a negative double to an
    // unsigned type is undefined. The end is capped at the frames there are. At 44100 Hz, 300 ms
    // is frame 13230.
    const std::size_t a = static_cast<std::size_t>(std::max(0.0, fromMs) * rate / 1000);
    const std::size_t b = std::min(frames.size() / channels,
                                   static_cast<std::size_t>(std::max(0.0, toMs) * rate / 1000));
    double sum = 0;
    // Samples are interleaved, so frame i begins at i * channels.
    for (std::size_t i = a; i < b; ++i) sum += double(frames[i * channels]) * frames[i * channels];
    // An empty or reversed window gives 0 and avoids a division by zero.
    return b > a ? sum / double(b - a) : 0.0;
}

// The script is rendered once, and then the trace is read in several passes: sections first, since
// the check of each start needs them, then starts, endings and stops, and last the MIDI messages.
// The sound is checked against the earliest start found on the way.
TEST(CorvelRender, AScriptedPerformanceKeepsItsGridSectionsSoundAndNotes) {
    fixtures::TempDir dir;
    WriteMidi(dir / "a.mid", 60, 4);
    WriteMidi(dir / "b.mid", 67, 4);
    WriteMidi(dir / "end.mid", 48, 1);
    WriteMidi(dir / "hit.mid", 72, 1);
    // Master, Slave and Pulse share these regions. "A" and "B" carry the names of the sections,
    // and "Ending" is what makes these three beams count in the check of endings.
    const std::vector<std::pair<std::string, std::string>> song = {
        {"A", "a.mid"}, {"B", "b.mid"}, {"Ending", "end.mid"}};
    const std::string beams =
        "<Beams>" +
        Beam(0, "Master", "Trigger=\"StartStop\" Master=\"1\" StartRate=\"1\" MidiOutPort=\"out\"",
             song) +
        Beam(1, "Slave", "Trigger=\"StartStop\" Slave=\"1\" StartRate=\"4\"", song) +
        Beam(2, "Pulse",
             "Trigger=\"Pulsed\" Slave=\"1\" PulseRate=\"8\" Poly=\"2\" StartRate=\"8\"", song) +
        Beam(3, "Loop", "Trigger=\"Looped\" LoopRepeats=\"3\" Poly=\"4\" StartRate=\"4\"",
             {{"Default", "hit.mid"}}) +
        Beam(4, "Shot", "Trigger=\"OneShot\" Poly=\"2\" StartRate=\"4\"",
             {{"Default", "hit.mid"}}) +
        Beam(5, "Next", "Trigger=\"SongAdvance\" StartRate=\"1\"", {{"Default", "hit.mid"}}) +
        Beam(6, "Halt", "Trigger=\"StopLoops\"", {{"Default", "hit.mid"}}) + "</Beams>";
    // Trigger t of unit 0 goes to the program beam whose ID is 1 << t, so trigger 5 reaches ID 32,
    // "Next".
    std::string assign = "<BeamAssignments>";
    for (int t = 0; t < 7; ++t)
        assign += "<Assign Unit=\"0\" Beam=\"" + std::to_string(t) + "\" To=\"" +
                  std::to_string(1u << t) + "\" />";
    assign += "</BeamAssignments>";
    const std::string sections =
        "<Sections><Section Name=\"A\" Length=\"12288\" /><Section Name=\"B\" "
        "Length=\"6144\" /></Sections>";
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml",
                                        fixtures::ProgramXml("", beams + assign + sections)));
    // The last number on a line picks the beams in the order they were built above. Pulse is held
    // for a full second while the others get 100 ms, and Master comes twice, first to start the
    // song and then to stop it.
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "s.txt",
                                        "# master starts the song\n"
                                        "300 on 8 0 0\n400 off 8 0 0\n"
                                        "900 on 8 0 1\n1000 off 8 0 1   # the slave joins\n"
                                        "1500 on 8 0 2\n2500 off 8 0 2\n"
                                        "2700 on 8 0 3\n2800 off 8 0 3\n"
                                        "3000 on 8 0 4\n3100 off 8 0 4\n"
                                        "3500 on 8 0 5\n3600 off 8 0 5  # on to B\n"
                                        "4400 on 8 0 6\n4500 off 8 0 6\n"
                                        "6500 on 8 0 0\n6600 off 8 0 0  # the song stops\n"));
    // The slash binds tighter than the plus, so each path is joined before it is put between its
    // quotes. The port name must match Master's MidiOutPort, or no notes would be sent to check.
    // Nine seconds leave 2.4 s after the last script line for the endings.
    ASSERT_EQ(RunCorvel("render '" + dir / "p.xml" + "' --script '" + dir / "s.txt" + "' --out '" +
                        dir / "out.wav" + "' --trace '" + dir / "t.jsonl" +
                        "' --midi-port out --seconds 9"),
              0);
    std::vector<TraceEvent> trace;
    int bad = 0;
    ASSERT_TRUE(corvel_tool::ReadTraceFile(dir / "t.jsonl", &trace, &bad));
    EXPECT_EQ(bad, 0);
    std::system(("cp '" + dir / "t.jsonl" + "' /tmp/beams-render-trace.jsonl").c_str());

    // Which section runs from when, as the song said.
    std::vector<std::pair<double, std::string>> sectionFrom;
    // A value of -1 means not seen yet, and only the first stop is kept.
    double songStop = -1;
    for (const TraceEvent& e : trace) {
        if (e.Event() == "song-start" || e.Event() == "advance")
            sectionFrom.emplace_back(e.Number("at"), std::string(e.Text("section")));
        if (e.Event() == "song-stop" && songStop < 0) songStop = e.Number("at");
    }
    // This has to be fatal, as entries 0 and 1 are read next.
    ASSERT_GE(sectionFrom.size(), 2u);
    EXPECT_EQ(sectionFrom[0].second, "A");
    EXPECT_EQ(sectionFrom[1].second, "B");
    ASSERT_GT(songStop, 0);
    // A start quantised before the song's first bar plays in its first section.
    auto sectionAt = [&](double mt) {
        // Entries are in trace order and the last one reached wins, so a start exactly on a
        // section's first clock belongs to that section.
        std::string s = sectionFrom[0].second;
        for (const auto& [from, name] : sectionFrom)
            if (from <= mt) s = name;
        return s;
    };
    // Each step is a 3072-clock bar divided by the beam's StartRate: 1 gives 3072, 4 gives 768 and
    // 8 gives 384.
    const std::map<std::string, int> grid = {
        {"Master", 3072}, {"Slave", 768}, {"Pulse", 384}, {"Loop", 768}, {"Shot", 768}};
    std::map<std::string, int> starts;
    double firstStartMt = -1, firstStartMs = -1;
    for (const TraceEvent& e : trace) {
        if (e.Event() != "start") continue;
        const std::string beam(e.Text("beam"));
        const double mt = e.Number("start");
        ++starts[beam];
        if (firstStartMt < 0 || mt < firstStartMt) {
            firstStartMt = mt;
            // A start may lie later than the clock at which its event was written, so the
            // difference is turned into time. At 120 BPM, 768 clocks last 500 ms, or 1.536 clocks
            // per ms: an event at 400 ms and clock 0 with start 768 sounds at 900 ms.
            firstStartMs = e.Ms() + (mt - e.Number("mt")) / 1.536;  // 120 BPM
        }
        SCOPED_TRACE(beam + " at " + std::to_string(mt));
        // The first copy of a loop plays at once; every other start is on its grid.
        if (auto g = grid.find(beam); g != grid.end() && !(beam == "Loop" && starts[beam] == 1)) {
            // The exact comparison holds because whole clocks are exact in a double. On a grid of
            // 768, 5376 leaves 0 and 5400 would leave 24.
            EXPECT_EQ(std::fmod(mt, g->second), 0.0);
        }
        if (beam == "Master" || beam == "Slave") {
            EXPECT_EQ(std::string(e.Text("file")), sectionAt(mt) == "A" ? "a.mid" : "b.mid");
        }
    }
    EXPECT_EQ(starts["Master"], 2);  // A, then B at the advance
    EXPECT_GE(starts["Slave"], 2);
    // Held for 1000 ms, or 1536 clocks, the beam passes four steps of 384.
    EXPECT_GE(starts["Pulse"], 4);
    // The first copy plus the three of LoopRepeats.
    EXPECT_EQ(starts["Loop"], 4);
    EXPECT_EQ(starts["Shot"], 1);
    EXPECT_EQ(starts["Next"], 1);
    int endings = 0, loopStops = 0;
    for (const TraceEvent& e : trace) {
        if (e.Event() == "ending") ++endings;
        if (e.Event() == "stop" && e.Text("beam") == "Loop") ++loopStops;
    }
    EXPECT_EQ(endings, 3);  // every beam with an "Ending" region
    EXPECT_EQ(loopStops, 1);

    // Sound where the trace says: none before the first start, some after it.
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
    // This call counts frames, not samples, while the buffer holds frames times channels.
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    ASSERT_GT(firstStartMs, 0);
    // The window closes 20 ms early to leave room for rounding at the edge. These are mean
    // squares, so 1e-8 stands for an RMS level of 0.0001 and the 1e-6 below for 0.001.
    EXPECT_LT(Energy(frames, info.channels, info.samplerate, 0, firstStartMs - 20), 1e-8);
    EXPECT_GT(Energy(frames, info.channels, info.samplerate, firstStartMs, firstStartMs + 300),
              1e-6);

    // Every note the master sent out is ended once the song has stopped.
    std::map<int, int> held;
    int sent = 0;
    for (const TraceEvent& e : trace) {
        if (e.Event() != "midi") continue;
        const auto m = static_cast<unsigned>(e.Number("message"));
        // The message is packed with the status in the low byte: 0x6E3C90 is a note-on for key 60
        // at velocity 110. Masking with 0xF0 drops the channel, so notes are paired by key alone.
        // A note-on with velocity 0 counts as a note-off, as MIDI defines it.
        const unsigned status = m & 0xF0, key = (m >> 8) & 0x7F, velocity = (m >> 16) & 0x7F;
        if (status == 0x90 && velocity > 0) {
            ++held[static_cast<int>(key)];
            ++sent;
        } else if (status == 0x80 || (status == 0x90 && velocity == 0)) {
            --held[static_cast<int>(key)];
        }
    }
    // Without this, a trace with no MIDI at all would pass, since the loop below would have
    // nothing to look at.
    EXPECT_GT(sent, 0);
    for (const auto& [key, n] : held) EXPECT_EQ(n, 0) << "key " << key;
}

TEST(CorvelRender, ABadScriptLineIsNamed) {
    fixtures::TempDir dir;
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml", fixtures::ProgramXml("", "")));
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "s.txt", "100 on 8 0 0\n200 jump 3\n"));
    // The status of a pipeline is that of its last command, so this checks that grep found the
    // message, not how the tool exited. RunCorvel can't be used here because it throws the output
    // away.
    const std::string cmd = std::string("'") + CORVEL_TOOL + "' render '" + dir / "p.xml" +
                            "' --script '" + dir / "s.txt" + "' --out '" + dir / "o.wav" +
                            "' 2>&1 | grep -q \"line 2: unknown verb 'jump'\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The same program with no script must be refused too.
    EXPECT_NE(RunCorvel("render '" + dir / "p.xml" + "' --out '" + dir / "o.wav" + "'"), 0);
}

}  // namespace
