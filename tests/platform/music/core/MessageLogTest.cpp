/*
 * Checks the text form of logged messages without running an engine. Five hand-made messages go to
 * OnMessageOut with a start time of 1000, and each line must give the milliseconds since that
 * start, the music time, the type, the channel and the fields of that type.
 */
#include "platform/music/core/MessageLog.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageLogTest, TraceLinesCarryTimesTypeChannelAndFields) {
    music::CMessageLog log;
    DMUS_NOTE_PMSG note{};
    note.dwType = DMUS_PMSGT_NOTE;
    note.rtTime = 1000 + 5'012'345;  // 501.2345 ms after the start
    note.mtTime = 768;
    note.dwPChannel = 9;
    note.bMidiValue = 60;
    note.bVelocity = 100;
    note.mtDuration = 384;
    log.OnMessageOut(note, 1000);

    DMUS_MIDI_PMSG midi{};
    midi.dwType = DMUS_PMSGT_MIDI;
    midi.rtTime = 1000;
    midi.dwPChannel = 3;
    midi.bStatus = 0xB0;
    midi.bByte1 = 7;
    midi.bByte2 = 127;
    log.OnMessageOut(midi, 1000);

    DMUS_PATCH_PMSG patch{};
    patch.dwType = DMUS_PMSGT_PATCH;
    // Ten ticks of 100 ns are 0.001 ms, the smallest step the three decimals show.
    patch.rtTime = 1000 + 10;
    patch.mtTime = 1;
    patch.byInstrument = 5;
    patch.byMSB = 1;
    patch.byLSB = 2;
    log.OnMessageOut(patch, 1000);

    DMUS_TEMPO_PMSG tempo{};
    tempo.dwType = DMUS_PMSGT_TEMPO;
    tempo.rtTime = 1000;
    tempo.dblTempo = 90.5;
    log.OnMessageOut(tempo, 1000);

    // This type has no name in the trace: its number, 2, stands there instead, followed by the
    // channel alone.
    DMUS_PMSG other{};
    other.dwType = DMUS_PMSGT_SYSEX;
    other.rtTime = 1000;
    other.dwPChannel = 4;
    log.OnMessageOut(other, 1000);

    std::vector<std::string> expected = {"501.234 768 note 9 60 100 384",
                                         "0.000 0 midi 3 176 7 127", "0.001 1 patch 0 5 1 2",
                                         "0.000 0 tempo 0 90.500", "0.000 0 2 4"};
    EXPECT_EQ(log.TraceLines(), expected);
    EXPECT_EQ(log.Messages(DMUS_PMSGT_NOTE).size(), 1u);
    log.Clear();
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
