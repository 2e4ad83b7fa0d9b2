/*
 * Checks the reading of trace lines, of whole trace files, and the conversion of music clocks to
 * milliseconds. A table of lines pins down what the parser accepts: one flat object with string,
 * number or literal values and nothing after it. The file test then shows how unreadable lines are
 * counted, and the clock test builds its events by hand, with no file.
 */
#include "tools/corvel/TraceFile.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ProgramWriter.h"
#include "tools/corvel/Timeline.h"

namespace corvel_tool {
namespace {

struct LineCase {
    const char* name;
    const char* line;
    bool ok;
    // Null when there is no value to look up, as for the empty object.
    const char* key;    // checked when ok
    const char* value;  // as kept: strings unquoted
};

class TraceLine : public testing::TestWithParam<LineCase> {};

TEST_P(TraceLine, ParsesFlatObjectsOnly) {
    const LineCase& c = GetParam();
    TraceEvent e;
    ASSERT_EQ(ParseTraceLine(c.line, &e), c.ok);
    if (c.ok && c.key) {
        EXPECT_EQ(e.Text(c.key), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLine,
    testing::Values(LineCase{"Numbers", R"({"t":12.5,"mt":-3})", true, "mt", "-3"},
                    LineCase{"StringsAndSpaces", R"( { "event" : "start" , "beam":"Pads" } )", true,
                             "beam", "Pads"},
                    LineCase{"Escapes", R"({"file":"a\"b\\c\u0041"})", true, "file", "a\"b\\cA"},
                    LineCase{"Literals", R"({"ok":true,"x":null})", true, "ok", "true"},
                    LineCase{"Empty", "{}", true, nullptr, nullptr},
                    LineCase{"Nested", R"({"a":{"b":1}})", false, nullptr, nullptr},
                    LineCase{"Array", R"({"a":[1]})", false, nullptr, nullptr},
                    LineCase{"Unterminated", R"({"a":"b)", false, nullptr, nullptr},
                    LineCase{"TrailingText", R"({"a":1} x)", false, nullptr, nullptr},
                    LineCase{"BareWord", R"({"a":abc})", false, nullptr, nullptr},
                    LineCase{"NotAnObject", "12", false, nullptr, nullptr}),
    [](const testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST(TraceFile, CountsTheLinesItCannotRead) {
    fixtures::TempDir dir;
    // Two good lines, one bad one and an empty one, which counts as neither an event nor an error.
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "t.jsonl",
                                        "{\"event\":\"break\",\"t\":1}\n"
                                        "not json\n\n"
                                        "{\"event\":\"start\",\"t\":2}\n"));
    std::vector<TraceEvent> events;
    int bad = 0;
    ASSERT_TRUE(ReadTraceFile(dir / "t.jsonl", &events, &bad));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(events[1].Event(), "start");
    EXPECT_DOUBLE_EQ(events[1].Ms(), 2.0);
    EXPECT_FALSE(ReadTraceFile(dir / "missing.jsonl", &events, &bad));
}

TEST(TraceClock, FollowsTheRateBetweenAndBeyondItsPoints) {
    // 768 clocks per 500 ms, then twice as fast from 1536 clocks on.
    std::vector<TraceEvent> events(3);
    const double points[3][2] = {{0, 0}, {1536, 1000}, {3072, 1500}};
    for (int i = 0; i < 3; ++i) {
        // The numbers are stored as text, as a parsed line would hold them.
        events[i].fields["mt"] = std::to_string(points[i][0]);
        events[i].fields["t"] = std::to_string(points[i][1]);
    }
    TraceClock clock(events);
    // The first stretch runs at 1.536 clocks per ms, so 768 is 500 ms. Clock 2304 is halfway
    // through the second, which gives 1000 + 250. Clock 3840 lies 768 past the end at 3.072 per
    // ms, so 1500 + 250. Before the first point the first rate runs backwards.
    EXPECT_DOUBLE_EQ(clock.Ms(768), 500);
    EXPECT_DOUBLE_EQ(clock.Ms(2304), 1250);
    EXPECT_DOUBLE_EQ(clock.Ms(3840), 1750);  // beyond the last point: the last rate
    EXPECT_DOUBLE_EQ(clock.Ms(-768), -500);
}

}  // namespace
}  // namespace corvel_tool
