/*
 * Reduces a performance to a few figures and formats them as indented text. Summarize reads two
 * sources in turn: the trace events give the counts, the section order and the time of the first
 * break, and then the sound file gives length, peak and the delay until something is heard. The
 * two meet only in time, when the break's milliseconds are turned into a frame index, so trace and
 * sound file have to start at the same moment. FormatSummary relies on the struct's zero and
 * negative defaults to tell silence and an unmeasured delay from real figures.
 */
#include "tools/corvel/PerformanceSummary.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace corvel_tool {
namespace {

// Samples at or below this are silence: well under one 16-bit step of a quiet voice.
constexpr double kSoundFloor = 1.0e-3;

}  // namespace

// Adds to *out without clearing it, so the caller passes a fresh struct. The trace is counted
// before the file is opened: on false the trace figures are already filled in.
bool Summarize(const std::vector<TraceEvent>& events, const std::string& wavPath,
               PerformanceSummary* out, std::string* error) {
    double firstBreakMs = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        const auto kind = e.Event();
        if (kind == "break") {
            ++out->breaks;
            if (firstBreakMs < 0) firstBreakMs = e.Ms();
        } else if (kind == "start" && !Cancelled(events, i)) {
            // operator[] enters a beam at 0 on its first start, so beams that never started are
            // absent from the map.
            ++out->startsPerBeam[std::string(e.Text("beam"))];
        } else if (kind == "song-start" || kind == "advance") {
            const auto section = e.Text("section");
            if (!section.empty()) out->sections.emplace_back(section);
        } else if (kind == "midi") {
            // The message is packed with the status in the low byte and the velocity in bits 16 to
            // 22. 0x00403C90 is a note-on with velocity 0x40 and counts; 0x00003C90 has velocity
            // 0, which MIDI treats as a note-off, and does not.
            const auto msg = static_cast<unsigned long>(e.Number("message"));
            if ((msg & 0xF0) == 0x90 && ((msg >> 16) & 0x7F) != 0) ++out->midiNotes;
        }
    }

    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> f(sf_open(wavPath.c_str(), SFM_READ, &info),
                                                  &sf_close);
    if (!f || info.channels <= 0 || info.samplerate <= 0) {
        *error = "cannot read " + wavPath;
        return false;
    }
    out->seconds = static_cast<double>(info.frames) / info.samplerate;
    // A break at 1500 ms in a 44100 Hz file gives frame 66150. With no break the -1 turns the
    // search below off.
    const sf_count_t soundFrom =
        firstBreakMs < 0 ? -1 : static_cast<sf_count_t>(firstBreakMs / 1000.0 * info.samplerate);
    // Samples are interleaved and libsndfile counts in frames here, so a block needs 4096 times
    // the channels. In stereo, frame 10 of channel 1 is at index 21.
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t frame = 0;
    for (sf_count_t got; (got = sf_readf_float(f.get(), block.data(), 4096)) > 0;) {
        for (sf_count_t i = 0; i < got; ++i, ++frame) {
            for (int c = 0; c < info.channels; ++c) {
                const double v = std::fabs(block[static_cast<std::size_t>(i * info.channels + c)]);
                out->peak = std::max(out->peak, v);
                // The test for a negative value makes the first hit stick. Sound already present
                // at the break's own frame gives 0 ms, which is why "not found" has to be
                // negative.
                if (out->triggerToSoundMs < 0 && soundFrom >= 0 && frame >= soundFrom &&
                    v > kSoundFloor)
                    out->triggerToSoundMs = (frame - soundFrom) * 1000.0 / info.samplerate;
            }
        }
    }
    // log10(0) is minus infinity, so a silent file keeps the default. A peak of 0.5 gives about
    // -6.0 dB.
    if (out->peak > 0) out->peakDb = 20.0 * std::log10(out->peak);
    return true;
}

std::string FormatSummary(const PerformanceSummary& s) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "  length          %.1f s\n", s.seconds);
    out += line;
    out += "  sections        ";
    for (std::size_t i = 0; i < s.sections.size(); ++i) out += (i ? " > " : "") + s.sections[i];
    out += s.sections.empty() ? "none\n" : "\n";
    out += "  segment starts  ";
    // Still true after the loop when the map was empty, which selects "none" below.
    bool first = true;
    for (const auto& [beam, n] : s.startsPerBeam) {
        std::snprintf(line, sizeof line, "%s%s %d", first ? "" : ", ", beam.c_str(), n);
        out += line;
        first = false;
    }
    out += first ? "none\n" : "\n";
    std::snprintf(line, sizeof line, "  breaks          %d\n  MIDI notes out  %d\n", s.breaks,
                  s.midiNotes);
    out += line;
    if (s.peak > 0)
        std::snprintf(line, sizeof line, "  peak level      %.3f (%.1f dBFS)\n", s.peak, s.peakDb);
    else
        std::snprintf(line, sizeof line, "  peak level      silence\n");
    out += line;
    if (s.triggerToSoundMs >= 0)
        std::snprintf(line, sizeof line,
                      "  trigger to sound %.1f ms (first break to first sample)\n",
                      s.triggerToSoundMs);
    else
        std::snprintf(line, sizeof line,
                      "  trigger to sound not measured (no sound after a break)\n");
    out += line;
    return out;
}

}  // namespace corvel_tool
