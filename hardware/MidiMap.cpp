/*
 * Turns MIDI messages into beam, program step and volume actions through a table of 128 notes and
 * one volume controller. The table starts with a default pad layout; Load reads a text file and
 * hands it to Parse, which swaps in the new settings as a whole. Map then looks up each message.
 * It remembers the last volume value because volume goes out as differences, so messages must
 * reach it in order.
 */
#include "hardware/MidiMap.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The whole word must be a decimal integer within lo..hi: 12x, +5 and a value too big for an int
// all fail, and *out is then left untouched.
bool Number(const std::string& word, int lo, int hi, int* out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

CMidiMap::CMidiMap() {
    // Eight pads per unit, in order: pad 9 becomes unit 1, beam 1.
    for (int i = 0; i < 16; ++i) m_notes[kFirstPad + i] = Note{Action::kBeam, i / 8, i % 8};
    m_notes[kProgramUpNote].kind = Action::kProgramUp;
    m_notes[kProgramDownNote].kind = Action::kProgramDown;
}

bool CMidiMap::Parse(std::string_view text, std::string* error) {
    if (text.size() > kMaxFileBytes) {
        if (error) *error = "the map is longer than 64 KB";
        return false;
    }
    // Settings gather in locals and reach the members only after the last line has passed, so a
    // bad text leaves the old map in force. The table does not start from the default pads, so a
    // file replaces them; where lines repeat a note, the last one wins.
    std::array<Note, 128> notes{};
    int channel = -1, controller = -1, steps = kStepsPerValue;
    std::istringstream in{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        auto fail = [&](const char* what) {
            if (error) *error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        int a = 0, b = 0, c = 0;
        // Channels 1..16 are kept as 0..15, the form they have in the low four bits of a status
        // byte; -1 accepts every channel.
        if (w[0] == "channel" && w.size() == 2) {
            if (w[1] == "any")
                channel = -1;
            else if (Number(w[1], 1, 16, &a))
                channel = a - 1;
            else
                return fail("a channel is 1..16 or any");
        } else if (w[0] == "note" && w.size() == 6 && w[2] == "unit" && w[4] == "beam") {
            if (!Number(w[1], 0, 127, &a)) return fail("a note is 0..127");
            if (!Number(w[3], 0, 1, &b)) return fail("a unit is 0 or 1");
            if (!Number(w[5], 0, 7, &c)) return fail("a beam is 0..7");
            notes[a] = Note{Action::kBeam, b, c};
        } else if (w[0] == "note" && w.size() == 4 && w[2] == "program") {
            if (!Number(w[1], 0, 127, &a)) return fail("a note is 0..127");
            if (w[3] == "up")
                notes[a].kind = Action::kProgramUp;
            else if (w[3] == "down")
                notes[a].kind = Action::kProgramDown;
            else
                return fail("a program note steps up or down");
        } else if (w[0] == "cc" && w.size() == 4 && w[2] == "volume") {
            if (!Number(w[1], 0, 127, &a)) return fail("a controller is 0..127");
            if (!Number(w[3], -100, 100, &b)) return fail("volume steps are -100..100");
            controller = a;
            steps = b;
        } else {
            return fail(
                "expected 'channel C', 'note N unit U beam B', 'note N program up|down' "
                "or 'cc N volume STEPS'");
        }
    }
    m_notes = notes;
    m_channel = channel;
    m_volumeController = controller;
    m_stepsPerValue = steps;
    // Forgets where the knob stood, so the first value under the new map causes no volume jump.
    m_lastValue = -1;
    return true;
}

bool CMidiMap::Load(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // One byte over the limit lets Parse see that a file is too long without the rest being read.
    std::string text(kMaxFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (!Parse(text, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

CMidiMap::Action CMidiMap::Map(const midi::MidiEvent& e) {
    Action a;
    if (e.size < 2 || (m_channel >= 0 && (e.bytes[0] & 0x0F) != m_channel)) return a;
    const int kind = e.bytes[0] & 0xF0;
    const int d1 = e.bytes[1] & 0x7F;
    if (midi::IsNoteOn(e) || midi::IsNoteOff(e)) {
        const Note& n = m_notes[d1];
        a.kind = n.kind;
        a.lUnit = n.lUnit;
        a.lBeam = n.lBeam;
        a.bOn = midi::IsNoteOn(e);
        return a;
    }
    if (kind == 0xB0 && e.size == 3 && d1 == m_volumeController) {
        const int value = e.bytes[2] & 0x7F;
        // The first value only tells where the knob stands.
        if (m_lastValue >= 0 && value != m_lastValue) {
            a.kind = Action::kVolume;
            // At 2 steps per value, a knob going from 60 to 64 gives 8 steps; a negative setting
            // reverses the direction.
            a.lSteps = (value - m_lastValue) * m_stepsPerValue;
        }
        m_lastValue = value;
    }
    return a;
}
