/*
 * Draws a trace, and the render's audio when there is a wave file, as one PNG with a shared time
 * axis. DrawTimeline first settles the time span from the events and the wave, stacks the bands
 * from the top down, then lets each Draw function paint its band through one Painter. Two time
 * scales meet here: events carry milliseconds, while the lanes' spans are in music time and go
 * through TraceClock first. Painter::X then turns milliseconds into pixels, except for the wave,
 * whose envelope already holds one entry per pixel column.
 */
#include "tools/corvel/Timeline.h"

#include <cairo.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace corvel_tool {
namespace {

// Pixels. The plot area is 1600 - 150 - 12 = 1438 wide, and DrawTimeline asks for exactly that
// many envelope columns so that the wave lines up with Painter::X.
constexpr int kWidth = 1600;
constexpr int kLabelWidth = 150;
constexpr int kMargin = 12;
constexpr int kTitleHeight = 34;
constexpr int kSectionHeight = 26;
constexpr int kLaneHeight = 24;
constexpr int kControlHeight = 70;
constexpr int kWaveHeight = 110;
constexpr int kAxisHeight = 22;

struct Rgb {
    double r, g, b;
};
// Indexed modulo its size, so the eleventh lane takes the first colour again.
constexpr Rgb kPalette[] = {{0.23, 0.49, 0.77}, {0.87, 0.45, 0.16}, {0.30, 0.66, 0.32},
                            {0.80, 0.25, 0.30}, {0.55, 0.40, 0.75}, {0.55, 0.36, 0.27},
                            {0.86, 0.45, 0.70}, {0.45, 0.45, 0.45}, {0.70, 0.70, 0.20},
                            {0.15, 0.70, 0.75}};

struct Span {
    double from, to;
};

// Peak envelope of the render: per pixel column, min and max over channels.
struct Envelope {
    // Both start at 0, so lo is never above 0 and hi never below it, and columns past the end of
    // the audio stay flat.
    std::vector<float> lo, hi;
    double seconds = 0;
};

// `seconds` is the span the columns cover, not the length of the file, which comes back in
// env->seconds. With 10 s at 48000 Hz over 1438 columns a column takes about 333.8 frames, so
// frame 48000 falls into column 143.
bool ReadEnvelope(const std::string& path, int columns, double seconds, Envelope* env) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> f(sf_open(path.c_str(), SFM_READ, &info),
                                                  &sf_close);
    if (!f || info.channels <= 0 || info.samplerate <= 0) return false;
    env->seconds = static_cast<double>(info.frames) / info.samplerate;
    env->lo.assign(columns, 0.0f);
    env->hi.assign(columns, 0.0f);
    const double framesPerColumn = seconds * info.samplerate / columns;
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t frame = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(f.get(), block.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i, ++frame) {
            const int col = static_cast<int>(static_cast<double>(frame) / framesPerColumn);
            // Audio past the span is not needed, and storing it would write outside lo and hi. The
            // one-column probe in DrawTimeline leaves here after one second of audio.
            if (col >= columns) return true;
            for (int c = 0; c < info.channels; ++c) {
                const float v = block[static_cast<std::size_t>(i * info.channels + c)];
                env->lo[col] = std::min(env->lo[col], v);
                env->hi[col] = std::max(env->hi[col], v);
            }
        }
    }
    return true;
}

class Painter {
public:
    Painter(cairo_t* cr, double seconds) : m_cr(cr), m_seconds(std::max(seconds, 0.001)) {}

    // Times outside the render are clamped to the plot's edges. In a 10 s render 5000 ms gives 150
    // + 1438 * 0.5 = 869.
    double X(double ms) const {
        return kLabelWidth +
               (kWidth - kLabelWidth - kMargin) * std::clamp(ms / 1000.0 / m_seconds, 0.0, 1.0);
    }
    void Color(const Rgb& c, double alpha = 1.0) {
        cairo_set_source_rgba(m_cr, c.r, c.g, c.b, alpha);
    }
    void Fill(double x, double y, double w, double h) {
        cairo_rectangle(m_cr, x, y, w, h);
        cairo_fill(m_cr);
    }
    void Text(double x, double y, const std::string& s, double size = 12.0, bool bold = false) {
        cairo_select_font_face(m_cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(m_cr, size);
        cairo_move_to(m_cr, x, y);
        cairo_show_text(m_cr, s.c_str());
    }
    void Line(double x0, double y0, double x1, double y1, double width = 1.0) {
        cairo_set_line_width(m_cr, width);
        cairo_move_to(m_cr, x0, y0);
        cairo_line_to(m_cr, x1, y1);
        cairo_stroke(m_cr);
    }
    cairo_t* Cr() const { return m_cr; }
    double Seconds() const { return m_seconds; }

private:
    cairo_t* m_cr;
    double m_seconds;
};

std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Section bands from song-start and advance events; song-stop ends the last.
void DrawSections(Painter& p, const std::vector<TraceEvent>& events, double endMs, double y) {
    std::map<std::string, int> colorOf;
    std::string current;
    double from = 0;
    // Paints the open section up to `to`. Nothing is painted when no section is open or when it
    // has no length, as with two advances in the same instant.
    auto close = [&](double to) {
        if (current.empty() || to <= from) return;
        // A section that comes back keeps its first colour, since emplace leaves an existing entry
        // alone. The + 5 gives the first section palette entry 5, while the first lane has entry
        // 0.
        const int c = colorOf.emplace(current, static_cast<int>(colorOf.size())).first->second;
        p.Color(kPalette[(c + 5) % std::size(kPalette)], 0.35);
        p.Fill(p.X(from), y, p.X(to) - p.X(from), kSectionHeight - 2);
        p.Color({0.1, 0.1, 0.1});
        // The clip keeps a long name inside its band; without the save and restore it would cut
        // off everything drawn later.
        cairo_save(p.Cr());
        cairo_rectangle(p.Cr(), p.X(from), y, p.X(to) - p.X(from), kSectionHeight);
        cairo_clip(p.Cr());
        p.Text(p.X(from) + 4, y + 17, current, 12.0, true);
        cairo_restore(p.Cr());
    };
    for (const TraceEvent& e : events) {
        const auto kind = e.Event();
        if (kind == "song-start" || kind == "advance") {
            close(e.Ms());
            current = std::string(e.Text("section"));
            from = e.Ms();
        } else if (kind == "song-stop") {
            close(e.Ms());
            current.clear();
        }
    }
    close(endMs);
    p.Color({0.2, 0.2, 0.2});
    p.Text(kMargin, y + 17, "sections", 12.0, true);
}

void DrawLanes(Painter& p, const TimelineInput& in, const TraceClock& clock, double endMs,
               double top) {
    for (std::size_t lane = 0; lane < in.lanes.size(); ++lane) {
        const double y = top + lane * kLaneHeight;
        const Rgb color = kPalette[lane % std::size(kPalette)];
        if (lane % 2) {
            p.Color({0.95, 0.95, 0.95});
            p.Fill(0, y, kWidth, kLaneHeight);
        }
        p.Color({0.15, 0.15, 0.15});
        p.Text(kMargin, y + 16, in.lanes[lane].beam);

        // Spans: a start runs for its length (one bar when the trace has none), at most to the
        // beam's next stop or next start. A start cancelled later never sounded: no span.
        const std::string& beam = in.lanes[lane].beam;
        std::vector<std::pair<double, int>> starts;  // (mt, index)
        std::vector<double> stops;
        for (std::size_t i = 0; i < in.events.size(); ++i) {
            const TraceEvent& e = in.events[i];
            if (e.Text("beam") != beam) continue;
            if (e.Event() == "start" && !Cancelled(in.events, i))
                starts.emplace_back(e.Number("start", e.Number("mt")), static_cast<int>(i));
            if (e.Event() == "stop") stops.push_back(e.Number("at", e.Number("mt")));
        }
        // lower_bound below needs ascending stops, and `at` need not follow the order of the
        // trace.
        std::sort(stops.begin(), stops.end());
        for (std::size_t s = 0; s < starts.size(); ++s) {
            const double from = starts[s].first;
            const TraceEvent& e = in.events[static_cast<std::size_t>(starts[s].second)];
            // A start at 3072 without a length runs to 6144; a stop at 4608 shortens it to 4608.
            double to = from + e.Number("length", 3072);
            // A stop at the very time of the start is passed over, as it would shrink the span to
            // nothing.
            auto stop = std::lower_bound(stops.begin(), stops.end(), from + 1);
            if (stop != stops.end()) to = std::min(to, *stop);
            if (s + 1 < starts.size() && starts[s + 1].first > from)
                to = std::min(to, starts[s + 1].first);
            // The bar ends with the render at the latest and is at least 2 pixels wide, so a very
            // short span can still be seen.
            const double x0 = p.X(clock.Ms(from)),
                         x1 = std::max(x0 + 2, p.X(std::min(clock.Ms(to), endMs)));
            p.Color(color, 0.75);
            p.Fill(x0, y + 5, x1 - x0, kLaneHeight - 10);
        }
        // Breaks of the positions that drive the beam: a dark tick.
        for (const TraceEvent& e : in.events) {
            if (e.Event() != "break" && e.Event() != "release") continue;
            // Matched as a pair of unit and trigger; lanes that share a position each get the
            // mark.
            const std::pair<int, int> pos{static_cast<int>(e.Number("unit")),
                                          static_cast<int>(e.Number("trigger"))};
            const auto& positions = in.lanes[lane].positions;
            if (std::find(positions.begin(), positions.end(), pos) == positions.end()) continue;
            // A break points down from the lane's top, a release up from its bottom.
            const double x = p.X(e.Ms());
            const bool isBreak = e.Event() == "break";
            const double edge = isBreak ? y + 1 : y + kLaneHeight - 1;
            const double tip = isBreak ? edge + 9 : edge - 9;
            p.Color(isBreak ? Rgb{0.05, 0.05, 0.05} : Rgb{0.55, 0.55, 0.55});
            cairo_move_to(p.Cr(), x - 4, edge);
            cairo_line_to(p.Cr(), x + 4, edge);
            cairo_line_to(p.Cr(), x, tip);
            cairo_close_path(p.Cr());
            cairo_fill(p.Cr());
        }
    }
}

// Tempo (bpm) and master volume as step lines, each scaled to its own range.
// Tempo (BPM) and master volume (dB) as step lines, each in its own band and
// scaled to its own range; a value is labelled where it changes.
void DrawControls(Painter& p, const std::vector<TraceEvent>& events, double endMs, double y) {
    struct Series {
        const char* event;
        const char* key;
        const char* label;
        const char* format;
        double scale;
        Rgb color;
    };
    // The scale turns hundredths of a dB into dB: a master volume of -600 is labelled -6.0 dB.
    const Series series[] = {
        {"tempo", "bpm", "tempo", "%.1f BPM", 1.0, {0.80, 0.25, 0.30}},
        {"master-volume", "value", "master volume", "%.1f dB", 0.01, {0.23, 0.49, 0.77}}};
    const double band = kControlHeight / 2.0;
    for (int s = 0; s < 2; ++s) {
        const double top = y + s * band;
        p.Color({0.2, 0.2, 0.2});
        p.Text(kMargin, top + band / 2 + 4, series[s].label, 12.0, true);
        // The last value at each time: several changes in one instant show as one.
        std::vector<std::pair<double, double>> pts;
        for (const TraceEvent& e : events) {
            if (e.Event() != series[s].event || !e.Has(series[s].key)) continue;
            const double v = e.Number(series[s].key) * series[s].scale;
            // Only the last point is compared, so changes of one instant must follow each other in
            // the trace.
            if (!pts.empty() && pts.back().first == e.Ms())
                pts.back().second = v;
            else
                pts.emplace_back(e.Ms(), v);
        }
        if (pts.empty()) continue;
        double lo = pts[0].second, hi = pts[0].second;
        for (auto& q : pts) lo = std::min(lo, q.second), hi = std::max(hi, q.second);
        // In a band of 35 pixels the lowest value lies 29 below `top` and the highest 10, which
        // leaves room for the labels. A constant series has no range to divide by and runs through
        // the middle, at 19.5.
        auto Y = [&](double v) {
            return top + band - 6 - (band - 16) * (hi > lo ? (v - lo) / (hi - lo) : 0.5);
        };
        p.Color(series[s].color);
        cairo_set_line_width(p.Cr(), 2.0);
        cairo_move_to(p.Cr(), p.X(pts[0].first), Y(pts[0].second));
        for (std::size_t i = 1; i < pts.size(); ++i) {
            // Hold the old value until the change, then jump; one line straight to the new point
            // would draw a ramp that never happened.
            cairo_line_to(p.Cr(), p.X(pts[i].first), Y(pts[i - 1].second));
            cairo_line_to(p.Cr(), p.X(pts[i].first), Y(pts[i].second));
        }
        cairo_line_to(p.Cr(), p.X(endMs), Y(pts.back().second));
        cairo_stroke(p.Cr());
        for (auto& q : pts)
            p.Text(p.X(q.first) + 3, Y(q.second) - 3, Format(series[s].format, q.second), 10.0);
    }
}

void DrawWave(Painter& p, const Envelope& env, double y) {
    const double mid = y + kWaveHeight / 2.0;
    p.Color({0.2, 0.2, 0.2});
    p.Text(kMargin, mid + 4, "output", 12.0, true);
    p.Color({0.8, 0.8, 0.8});
    p.Line(kLabelWidth, mid, kWidth - kMargin, mid, 0.5);
    p.Color({0.18, 0.35, 0.55});
    // Full scale reaches 51 pixels to either side of the middle, so a peak of 0.5 goes 25.5 up.
    const double half = kWaveHeight / 2.0 - 4;
    for (std::size_t c = 0; c < env.lo.size(); ++c) {
        const double x = kLabelWidth + static_cast<double>(c);
        // The 0.5 in x centres the one-pixel stroke on its column; the one added to the lower end
        // keeps a silent column from having no length.
        cairo_move_to(p.Cr(), x + 0.5, mid - env.hi[c] * half);
        cairo_line_to(p.Cr(), x + 0.5, mid - env.lo[c] * half + 0.5);
    }
    cairo_set_line_width(p.Cr(), 1.0);
    cairo_stroke(p.Cr());
}

void DrawAxis(Painter& p, double top, double bottom) {
    const double s = p.Seconds();
    // A 45 s render gets a line every 5 s, ten in all; the 1e-9 below guards the line that falls
    // on the very end.
    const double step = s > 120 ? 10 : s > 40 ? 5 : s > 10 ? 2 : 1;
    for (double t = 0; t <= s + 1e-9; t += step) {
        const double x = p.X(t * 1000);
        p.Color({0.85, 0.85, 0.85});
        p.Line(x, top, x, bottom, 0.5);
        p.Color({0.3, 0.3, 0.3});
        p.Text(x - 8, bottom + 15, Format("%.0f s", t), 11.0);
    }
}

}  // namespace

TraceClock::TraceClock(const std::vector<TraceEvent>& events) {
    for (const TraceEvent& e : events)
        if (e.Has("mt") && e.Has("t")) m_points.emplace_back(e.Number("mt"), e.Ms());
    // Stable, so points with equal music time stay in trace order and unique keeps the first of
    // them. Distinct times also keep the divisor in Ms() from being zero.
    std::stable_sort(m_points.begin(), m_points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // One point per music time: the first, when the clock reached it.
    m_points.erase(std::unique(m_points.begin(), m_points.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   m_points.end());
}

// Interpolates between the points around mt. With points (0, 0 ms) and (768, 400 ms), 384 gives
// 200 ms, and 1536, past the last point, gives 800 ms at the same rate.
double TraceClock::Ms(double mt) const {
    constexpr double kDefaultMsPerClock = 500.0 / 768.0;  // 120 BPM when the trace has no rate
    if (m_points.empty()) return mt * kDefaultMsPerClock;
    if (m_points.size() == 1)
        return m_points[0].second + (mt - m_points[0].first) * kDefaultMsPerClock;
    // The segment around mt; before the first or after the last, the nearest one.
    auto it = std::upper_bound(m_points.begin(), m_points.end(), mt,
                               [](double v, const auto& q) { return v < q.first; });
    std::size_t i =
        it == m_points.begin() ? 0 : static_cast<std::size_t>(it - m_points.begin()) - 1;
    // From the last point on there is no i + 1; stepping back one reuses the last segment.
    i = std::min(i, m_points.size() - 2);
    const auto& [mt0, ms0] = m_points[i];
    const auto& [mt1, ms1] = m_points[i + 1];
    return ms0 + (mt - mt0) * (ms1 - ms0) / (mt1 - mt0);
}

bool DrawTimeline(const TimelineInput& in, const std::string& pngPath, std::string* error,
                  TimelineGeometry* geometry) {
    double endMs = 0;
    for (const TraceEvent& e : in.events) endMs = std::max(endMs, e.Ms());
    Envelope env;
    const int columns = kWidth - kLabelWidth - kMargin;
    if (!in.wavePath.empty()) {
        Envelope probe;
        // One column is enough to learn the length, which has to be known before the real envelope
        // can be spread over the span. A failure here is left to the second read, which reports
        // it.
        if (ReadEnvelope(in.wavePath, 1, 1.0, &probe))
            endMs = std::max(endMs, probe.seconds * 1000);
    }
    const double seconds = std::max(endMs / 1000.0, 1.0);
    if (!in.wavePath.empty() && !ReadEnvelope(in.wavePath, columns, seconds, &env)) {
        *error = "cannot read " + in.wavePath;
        return false;
    }
    // With four lanes the lanes start at 64, the controls at 166 and the wave at 240, in an image
    // 378 pixels high.
    const int lanesTop = kTitleHeight + kSectionHeight + 4;
    const int controlsTop = lanesTop + static_cast<int>(in.lanes.size()) * kLaneHeight + 6;
    const int waveTop = controlsTop + kControlHeight + 4;
    const int height = waveTop + kWaveHeight + kAxisHeight + 6;

    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height), &cairo_surface_destroy);
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());

    Painter p(cr.get(), seconds);
    const TraceClock clock(in.events);
    DrawAxis(p, kTitleHeight, waveTop + kWaveHeight);
    p.Color({0.1, 0.1, 0.1});
    p.Text(kMargin, 22, in.title, 16.0, true);
    DrawSections(p, in.events, endMs, kTitleHeight);
    DrawLanes(p, in, clock, endMs, lanesTop);
    DrawControls(p, in.events, endMs, controlsTop);
    // Without a wave the envelope is empty; the band stays blank but keeps its place.
    if (!env.lo.empty()) DrawWave(p, env, waveTop);

    cairo_surface_flush(surface.get());
    // Filled before the image is written, so it is set even when the write fails.
    if (geometry) {
        *geometry = {kWidth,       height,         lanesTop, kLaneHeight,
                     kTitleHeight, kSectionHeight, p.X(0),   p.X(seconds * 1000),
                     seconds};
    }
    if (cairo_surface_write_to_png(surface.get(), pngPath.c_str()) != CAIRO_STATUS_SUCCESS) {
        *error = "cannot write " + pngPath;
        return false;
    }
    return true;
}

}  // namespace corvel_tool
