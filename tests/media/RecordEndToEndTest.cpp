// A whole recording on the simulated clock: a program whose audio path puts a
// capture filter in each of two buffers is activated, plays on both, and is
// recorded with DoRecord every 20 ms; the file must hold exactly the clamped
// sum of what the two filters passed on, and plays back through StartPlayback.
// A second filter after each (activation holds only the first of a buffer)
// captures what the first passed on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "document/Program.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/DMusicPort.h"
#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/SeqTrack.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "tests/capture/PcmtapServer.h"
#include "tests/fixtures/DlsWriter.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_registry.RegisterResult(), S_OK);
        ASSERT_TRUE(os::UseSimulatedClock(0));
        fixtures::DlsInstrument sine;
        sine.amplitude = 0.95;  // two of them together go past full scale
        ASSERT_TRUE(fixtures::WriteDls(m_dir / "sine.dls", {sine}));
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Memory;
        output.memoryFrames = 44100 * 4;
        output.soundFont = m_dir / "sine.dls";
        music::SetSoundOutput(output);
    }
    void TearDown() override { music::SetSoundOutput({}); }

    // The second capture filter of the buffer that plays `pchannel`.
    static ComPtr<IPcmtap> Probe(CProgram& p, DWORD pchannel) {
        ComPtr<IPcmtap> tap;
        p.GetPath()->GetObjectInPath(pchannel, DMUS_PATH_BUFFER_DMO, 0, CLSID_Pcmtap, 1,
                                     IID_IPcmtap, tap.ReleaseAndGetVoidAddress());
        return tap;
    }

    capture_test::ScratchRegistry m_registry;
    fixtures::TempDir m_dir;
};

TEST_F(RecordEndToEnd, TheRecordingIsTheClampedSumOfBothFiltersAndPlaysBack) {
    const std::string pcmtap =
        "<Effect CLSID=\"" + com::FormatGuid(CLSID_Pcmtap) + "\" Name=\"Pcmtap\" Data=\"00\"/>";
    auto buffer = [&](const char* name, const char* pchannels) {
        return std::string("<Buffer Name=\"") + name + "\" PChannels=\"" + pchannels + "\">" +
               pcmtap + pcmtap + "</Buffer>\n";
    };
    ASSERT_TRUE(fixtures::WriteTextFile(
        m_dir / "path.xml", "<AudioPathConfig Channels=\"32\">\n" + buffer("A", "0-15") +
                                buffer("B", "16-31") + "</AudioPathConfig>\n"));
    ASSERT_TRUE(fixtures::WriteTextFile(m_dir / "song.xml",
                                        fixtures::ProgramXml("AudioPath=\"path.xml\"", "")));
    CProgram program;
    ASSERT_TRUE(program.InitAudio(10, 3));
    // The engine deadlocks when SetDefaultAudioPath lets go of the last reference to
    // the path it replaces (activation does that); the test holds one meanwhile.
    ComPtr<IDirectMusicAudioPath> firstPath;
    program.GetPerformance()->GetDefaultAudioPath(firstPath.ReleaseAndGetAddressOf());
    ASSERT_TRUE(program.Load((m_dir / "song.xml").c_str(), "song.xml"));
    ASSERT_TRUE(program.Install());
    program.Activate(false);
    program.SetMasterVolume(0);  // full scale, so the sum of both buffers clips
    ASSERT_EQ(program.GetCaptureCount(), 2u);
    // The first filter of each buffer is the one the program holds.
    EXPECT_EQ(program.GetPcmtap(0, 0).Get(), program.GetCapture(0));
    EXPECT_EQ(program.GetPcmtap(16, 0).Get(), program.GetCapture(1));
    EXPECT_EQ(program.GetPcmtap(0, 1), nullptr);  // one buffer plays channel 0
    ASSERT_EQ(program.GetRecordState(), 1u);
    const ComPtr<IPcmtap> probes[2] = {Probe(program, 0), Probe(program, 16)};
    ASSERT_TRUE(probes[0] && probes[1]);
    EXPECT_NE(probes[0], probes[1]);
    for (DWORD i = 0; i < 2; ++i)
        for (const auto& p : probes) EXPECT_NE(ComPtr<IPcmtap>(program.GetCapture(i)), p);
    std::vector<SHORT> seen[2];
    auto drainProbes = [&] {
        for (int k = 0; k < 2; ++k) {
            const std::vector<SHORT> got = capture_test::Drain(probes[k].Get(), 10000);
            seen[k].insert(seen[k].end(), got.begin(), got.end());
        }
    };

    IDirectMusicPerformance8* perf = program.GetPerformance();
    ComPtr<IDirectMusicSegment8> seg;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicSegment8, seg.ReleaseAndGetVoidAddress()),
              S_OK);
    auto tempo = com::MakeCom<music::CTempoTrack>();
    tempo->AddTempo(0, 120.0);
    auto seq = com::MakeCom<music::CSeqTrack>();
    // Eight in unison in each buffer: loud enough that their sum must be held.
    for (DWORD ch = 0; ch < 8; ++ch) {
        seq->AddNote(0, ch, 69, 127, 768 * 3);
        seq->AddNote(200, 16 + ch, 69, 127, 768 * 2);
    }
    seg->InsertTrack(tempo.Get(), 1);
    seg->InsertTrack(seq.Get(), 1);
    seg->SetLength(768 * 4);
    ASSERT_EQ(perf->PlaySegmentEx(seg.Get(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr),
              S_OK);

    ASSERT_TRUE(program.SetRecordFileName("record.wav"));
    program.StartRecording();
    for (const auto& p : probes) p->StartCapture();
    ASSERT_EQ(program.GetRecordState(), 2u);
    os::ClockTicks t = os::ClockNow();
    for (int i = 0; i < 100; ++i) {  // two seconds, DoRecord every 20 ms
        t += os::MsToTicks(20);
        os::AdvanceTo(t);
        program.DoRecord();
        drainProbes();
    }
    program.StopRecording();

    const std::string wav = ReadFile(m_dir / "record.wav");
    ASSERT_GT(wav.size(), 44u);
    std::vector<SHORT> got((wav.size() - 44) / 2);
    std::memcpy(got.data(), wav.data() + 44, got.size() * 2);
    // Every call took what both had gathered: nothing is left behind but the last blocks.
    ASSERT_GE(seen[0].size(), got.size());
    EXPECT_GE(got.size(), seen[0].size() - 2 * 882u * 2);
    std::size_t clipped = 0;
    double energy = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int sum = seen[0][i] + seen[1][i];
        const int want = std::clamp(sum, -32767, 32767);
        ASSERT_EQ(got[i], want) << "sample " << i;
        clipped += sum != want;
        energy += double(got[i]) * got[i];
    }
    EXPECT_GT(std::sqrt(energy / got.size()), 1000.0);  // it recorded the notes,
    for (const auto& v : seen)                          // each buffer its own
        EXPECT_NE(std::count(v.begin(), v.end(), SHORT{0}), static_cast<std::ptrdiff_t>(v.size()));
    EXPECT_GT(clipped, 0u);  // and the sum went past full scale where both sounded

    // Played back on a path of its own, after the notes have died away.
    perf->Stop(nullptr, nullptr, 0, 0);
    t += os::MsToTicks(500);
    os::AdvanceTo(t);
    ComPtr<IDirectMusicPort> port;
    ASSERT_EQ(
        program.GetPath()->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0,
                                           IID_IDirectMusicPort, port.ReleaseAndGetVoidAddress()),
        S_OK);
    const auto& out =
        static_cast<music::CMemorySink*>(music::CSynthPort::FromUnknown(port.Get())->Sink())
            ->Samples();
    const std::size_t quiet = out.size();
    program.StartPlayback();
    ASSERT_EQ(program.GetRecordState(), 3u);
    t += os::MsToTicks(1000);
    os::AdvanceTo(t);
    double played = 0;
    for (std::size_t i = quiet; i < out.size(); ++i)
        played = std::max(played, double(std::fabs(out[i])));
    EXPECT_GT(played, 0.1);
    program.StopPlayback();
    EXPECT_EQ(program.GetRecordState(), 1u);
    program.Deactivate(false);
    program.Uninstall();
}

}  // namespace
