/*
 * Checks DrawTimeline end to end: the first test writes a sine wave, draws it with a hand-made
 * event list to a PNG and reads pixels back. The TimelineGeometry filled in by the drawing call
 * tells the test where rows and times lie, so its probes follow the layout instead of fixed
 * coordinates. Event builds the trace entries and PngPixels decodes the picture. The second test
 * takes the failing path, where the wave file does not exist.
 */
#include "tools/corvel/Timeline.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>

#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/WaveWriter.h"

namespace corvel_tool {
namespace {

TraceEvent Event(std::initializer_list<std::pair<const char*, std::string>> fields) {
    TraceEvent e;
    for (const auto& [k, v] : fields) e.fields[k] = v;
    return e;
}

class PngPixels {
public:
    // Cairo hands back an error surface, not null, when the file cannot be read, so Ok() has to be
    // checked before any pixel is read.
    explicit PngPixels(const std::string& path)
        : m_surface(cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy) {}
    bool Ok() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }
    int Width() { return cairo_image_surface_get_width(m_surface.get()); }
    // The stride counts bytes, so the row offset is added before the cast to 32-bit pixels. The
    // mask drops the top byte, which is alpha or unused in cairo's 32-bit formats. Coordinates are
    // truncated and must lie inside the image.
    std::uint32_t At(double x, double y) {
        const unsigned char* data = cairo_image_surface_get_data(m_surface.get());
        const int stride = cairo_image_surface_get_stride(m_surface.get());
        return reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y) *
                                                                 stride)[static_cast<int>(x)] &
               0xFFFFFF;
    }

private:
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> m_surface;
};

// Pads plays its segment for the first half of a 2 s performance; Bell's one start
// was cancelled before it sounded.
TEST(Timeline, DrawsSpansWhereTheTraceSaysAndNothingElse) {
    fixtures::TempDir dir;
    const auto tone = fixtures::Sine(440, 8000, 16000, 1, 0.5);
    ASSERT_EQ(fixtures::WriteWaveFile(dir / "r.wav", {8000, 1}, tone), S_OK);

    TimelineInput in;
    in.wavePath = dir / "r.wav";
    in.lanes = {{"Pads", {{0, 0}}}, {"Bell", {{0, 1}}}};
    in.events = {
        Event({{"t", "0"}, {"mt", "0"}, {"event", "song-start"}, {"section", "Intro"}}),
        Event({{"t", "0"}, {"mt", "0"}, {"event", "break"}, {"unit", "0"}, {"trigger", "0"}}),
        Event({{"t", "0"},
               {"mt", "0"},
               {"event", "start"},
               {"beam", "Pads"},
               {"start", "0"},
               {"length", "1536"}}),
        Event({{"t", "0"},
               {"mt", "0"},
               {"event", "start"},
               {"beam", "Bell"},
               {"slot", "1"},
               {"start", "768"},
               {"length", "1536"}}),
        Event({{"t", "100"},
               {"mt", "150"},
               {"event", "cancel"},
               {"beam", "Bell"},
               {"slot", "1"},
               {"start", "768"}}),
        Event({{"t", "2000"}, {"mt", "3072"}, {"event", "song-stop"}}),
    };
    TimelineGeometry g;
    std::string error;
    ASSERT_TRUE(DrawTimeline(in, dir / "t.png", &error, &g)) << error;
    PngPixels png(dir / "t.png");
    ASSERT_TRUE(png.Ok());
    EXPECT_EQ(png.Width(), g.width);
    EXPECT_DOUBLE_EQ(g.seconds, 2.0);

    const double padsRow = g.laneTop + g.laneHeight / 2.0;
    // Lanes stack in input order, so the second row's centre is one and a half lane heights down.
    const double bellRow = g.laneTop + g.laneHeight * 1.5;
    const std::uint32_t white = 0xFFFFFF;
    EXPECT_NE(png.At(g.X(500), padsRow), white);   // the span: 0 to 1536 clocks = 1 s
    EXPECT_EQ(png.At(g.X(1500), padsRow), white);  // after it
    const std::uint32_t bellBackground = png.At(g.X(1500), bellRow);
    // Uncancelled, Bell would run from clock 768 to 2304, or 0.5 s to 1.5 s, with 1000 ms in its
    // middle. Comparing the row with itself avoids presuming a white background.
    EXPECT_EQ(png.At(g.X(500), bellRow), bellBackground);
    EXPECT_EQ(png.At(g.X(1000), bellRow), bellBackground);
    EXPECT_NE(png.At(g.X(1000), g.sectionTop + g.sectionHeight / 2.0 + 6), white);
}

TEST(Timeline, ARenderThatCannotBeReadIsAnError) {
    fixtures::TempDir dir;
    TimelineInput in;
    in.wavePath = dir / "missing.wav";
    std::string error;
    EXPECT_FALSE(DrawTimeline(in, dir / "t.png", &error));
    EXPECT_NE(error.find("missing.wav"), std::string::npos);
}

}  // namespace
}  // namespace corvel_tool
