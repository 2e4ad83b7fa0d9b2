#pragma once
// A program with its audio system on the simulated clock, a log of the messages
// that leave the engine's graphs and a loopback MIDI backend with one output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "document/Program.h"
#include "platform/music/core/MessageLog.h"
#include "platform/music/core/OutputSink.h"
#include "platform/music/sound/MidiBackend.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/Text.h"
#include "tests/fixtures/ProgramWriter.h"

namespace audio_test {

constexpr REFERENCE_TIME kMs = 10000;

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(os::UseSimulatedClock(0));
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Null;
        music::SetSoundOutput(output);
        midi = std::make_shared<music::CLoopbackMidiBackend>();
        midi->AddPort("Out");
        music::SetMidiBackend(midi);
        program = std::make_unique<CProgram>();
        ASSERT_TRUE(program->InitAudio(10, 3));
        perf = program->GetPerformance();
        ASSERT_NE(perf, nullptr);
        ASSERT_TRUE(SUCCEEDED(music::SetMessageObserver(perf, &log)));
    }
    void TearDown() override {
        if (perf) music::SetMessageObserver(perf, nullptr);
        program.reset();
        EXPECT_EQ(os::LiveTimerCount(), 0u);
    }

    // Bytes sent to the loopback port, as short messages packed like the engine's.
    std::vector<DWORD> Sent() const {
        std::vector<DWORD> out;
        for (const auto& m : midi->SentMessages()) {
            DWORD v = 0;
            for (std::size_t i = 0; i < m.bytes.size() && i < 3; ++i)
                v |= DWORD{m.bytes[i]} << (8 * i);
            out.push_back(v);
        }
        return out;
    }
    REFERENCE_TIME RefOf(MUSIC_TIME mt) {
        REFERENCE_TIME rt = 0;
        perf->MusicToReferenceTime(mt, &rt);
        return rt;
    }

    std::shared_ptr<music::CLoopbackMidiBackend> midi;
    std::unique_ptr<CProgram> program;
    IDirectMusicPerformance8* perf = nullptr;
    music::CMessageLog log;
    fixtures::TempDir dir;
};

}  // namespace audio_test
