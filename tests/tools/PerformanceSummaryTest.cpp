/*
 * Checks the summary of a performance against traces and wave files small enough to work out by
 * hand. Each test writes its samples to a scratch folder, builds the matching trace events in
 * memory and passes both to Summarize. Counts and section names come from the events, length and
 * peak from the samples, and the time from trigger to sound needs both.
 */
#include "tools/corvel/PerformanceSummary.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/WaveWriter.h"

namespace corvel_tool {
namespace {

// Values stay text, numbers too, and a key given twice keeps its last value.
TraceEvent Event(std::initializer_list<std::pair<const char*, std::string>> fields) {
    TraceEvent e;
    for (const auto& [k, v] : fields) e.fields[k] = v;
    return e;
}

// Half a second of silence, then a tone: a break at 400 ms sounds 100 ms later.
TEST(PerformanceSummary, MeasuresFromTheTraceAndTheSamples) {
    fixtures::TempDir dir;
    // 4000 samples at 8000 a second are half a second, and the tone adds as many, hence the 1.0
    // seconds below.
    std::vector<float> samples(4000, 0.0f);
    const auto tone = fixtures::Sine(500, 8000, 4000, 1, 0.25);
    samples.insert(samples.end(), tone.begin(), tone.end());
    ASSERT_EQ(fixtures::WriteWaveFile(dir / "r.wav", {8000, 1}, samples), S_OK);

    const std::vector<TraceEvent> events = {
        Event({{"t", "400"}, {"event", "break"}}),
        Event({{"t", "400"}, {"event", "song-start"}, {"section", "Intro"}}),
        Event({{"t", "400"}, {"event", "start"}, {"beam", "Groove"}}),
        Event({{"t", "600"}, {"event", "start"}, {"beam", "Pads"}}),
        Event({{"t", "700"}, {"event", "start"}, {"beam", "Groove"}}),
        Event({{"t", "700"}, {"event", "advance"}, {"section", "Verse"}}),
        // A start cancelled before it sounded is no start.
        Event(
            {{"t", "750"}, {"event", "start"}, {"beam", "Pads"}, {"slot", "1"}, {"start", "900"}}),
        Event(
            {{"t", "760"}, {"event", "cancel"}, {"beam", "Pads"}, {"slot", "1"}, {"start", "900"}}),
        Event({{"t", "800"}, {"event", "midi"}, {"message", std::to_string(0x403C90)}}),
        Event({{"t", "900"}, {"event", "midi"}, {"message", std::to_string(0x003C90)}}),
        Event({{"t", "900"}, {"event", "midi"}, {"message", std::to_string(0x003C80)}}),
    };
    PerformanceSummary s;
    std::string error;
    ASSERT_TRUE(Summarize(events, dir / "r.wav", &s, &error)) << error;
    EXPECT_DOUBLE_EQ(s.seconds, 1.0);
    EXPECT_EQ(s.sections, (std::vector<std::string>{"Intro", "Verse"}));
    EXPECT_EQ(s.startsPerBeam.at("Groove"), 2);
    // Pads has two start events, but the cancel at 760 matches the second in beam, slot and start
    // time.
    EXPECT_EQ(s.startsPerBeam.at("Pads"), 1);
    EXPECT_EQ(s.breaks, 1);
    EXPECT_EQ(s.midiNotes, 1);  // a note-on of velocity 0 is a note-off
    EXPECT_NEAR(s.peak, 0.25, 0.01);
    // A sine starts at zero, so the first audible sample comes slightly after 500 ms.
    EXPECT_NEAR(s.triggerToSoundMs, 100.0, 0.5);
    const std::string text = FormatSummary(s);
    EXPECT_NE(text.find("Intro > Verse"), std::string::npos);
    EXPECT_NE(text.find("Groove 2"), std::string::npos);
}

TEST(PerformanceSummary, SilenceHasNoLatencyAndNoPeak) {
    fixtures::TempDir dir;
    ASSERT_EQ(fixtures::WriteWaveFile(dir / "r.wav", {8000, 2}, std::vector<float>(800, 0.0f)),
              S_OK);
    PerformanceSummary s;
    std::string error;
    ASSERT_TRUE(Summarize({Event({{"t", "10"}, {"event", "break"}})}, dir / "r.wav", &s, &error));
    // Below zero means that no sound followed the break; 0 would claim an instant one.
    EXPECT_LT(s.triggerToSoundMs, 0);
    EXPECT_EQ(s.peak, 0);
    EXPECT_NE(FormatSummary(s).find("silence"), std::string::npos);
    EXPECT_FALSE(Summarize({}, dir / "none.wav", &s, &error));
}

}  // namespace
}  // namespace corvel_tool
