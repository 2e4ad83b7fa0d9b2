#pragma once
// MIDI from another device or program: a JACK MIDI input port of our client,
// or an ALSA sequencer port where the machine has a sequencer. Received on the
// server's or a reader thread of its own; taken by one reader with Receive.
#include <memory>
#include <string>

#include "platform/midi/MidiEvent.h"

namespace midi {

class IMidiInput {
public:
    virtual ~IMidiInput() = default;
    // The next event received, in order; false when none is waiting.
    virtual bool Receive(MidiEvent* e) = 0;
    // Where it listens, for messages ("corvel:midi_in").
    virtual std::string Describe() const = 0;
};

// `from`: a port to connect (a JACK port name, or an ALSA "client:port"),
// empty for none. JACK when a server runs, else the ALSA sequencer; null with
// the reason in *why when neither can be had.
std::unique_ptr<IMidiInput> OpenMidiInput(const std::string& from, std::string* why);

}  // namespace midi
