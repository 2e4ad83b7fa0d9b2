#pragma once
// What a MIDI controller's messages mean to the instrument, so that any pad
// controller plays as a unit: a note is a unit position (note-on breaks it,
// note-off releases it), a controller turns the volume control, two notes step
// the program. Read from a map file of lines:
//   channel 10 | channel any          the channel listened to (1..16)
//   note 36 unit 0 beam 0             a note and its unit position (0..1, 0..7)
//   note 52 program up                a note that steps the program
//   cc 7 volume 2                     a controller, volume steps per value
// '#' starts a comment. The default is the usual 16-pad layout.
#include <array>
#include <string>
#include <string_view>

#include "platform/midi/MidiEvent.h"
#include "platform/os/BaseTypes.h"

class CMidiMap {
public:
    static constexpr int kFirstPad = 36;  // 16 pads: notes 36..51
    static constexpr int kProgramUpNote = 52;
    static constexpr int kProgramDownNote = 53;
    static constexpr int kVolumeController = 7;
    static constexpr int kStepsPerValue = 2;
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    struct Action {
        enum Kind { kNone, kBeam, kVolume, kProgramUp, kProgramDown };
        Kind kind = kNone;
        LONG lUnit = 0;
        LONG lBeam = 0;
        bool bOn = false;  // Beam: a break; ProgramUp/Down: the note went down
        LONG lSteps = 0;   // Volume
    };

    // Pads 36..43 are unit 0's beams 0..7, 44..51 unit 1's; 52 and 53 step the
    // program; controller 7 is the volume control; any channel.
    CMidiMap();
    // Replaces the map with the text's; false (the map unchanged) with a
    // message that names the line.
    bool Parse(std::string_view text, std::string* error);
    bool Load(const std::string& path, std::string* error);

    // Remembers the last value of the volume controller to turn its moves into steps.
    Action Map(const midi::MidiEvent& e);

private:
    struct Note {
        Action::Kind kind = Action::kNone;
        LONG lUnit = 0;
        LONG lBeam = 0;
    };
    std::array<Note, 128> m_notes{};
    int m_channel = -1;  // 0..15, -1: any
    int m_volumeController = kVolumeController;
    int m_stepsPerValue = kStepsPerValue;
    int m_lastValue = -1;  // the volume controller's last value, -1: none yet
};
