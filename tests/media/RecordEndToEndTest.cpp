// A whole recording on the simulated clock: a program whose audio path puts a
// capture filter in each of two buffers is activated, plays on both, and is
// recorded with DoRecord every 20 ms; the file must hold exactly the clamped
// sum of what the two filters passed on, and plays back through StartPlayback.
// A probe after each filter sees what it passed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "document/Program.h"
#include "platform/com/ClassFactory.h"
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

constexpr CLSID CLSID_Probe{
    0x5B0C1E2D, 0x3A4F, 0x4B6E, {0x9D, 0x8C, 0x7B, 0x6A, 0x59, 0x48, 0x37, 0x26}};

// Keeps a copy of every block while `open`; types and streaming as the engine asks.
class CProbe final : public com::ComObject<IMediaObject, IMediaObjectInPlace> {
public:
    static inline std::atomic<bool> s_open{false};
    std::vector<SHORT> seen;

    HRESULT GetStreamCount(DWORD* a, DWORD* b) override {
        *a = *b = 1;
        return S_OK;
    }
    HRESULT GetInputStreamInfo(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT GetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT SetInputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override { return S_OK; }
    HRESULT SetOutputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override { return S_OK; }
    HRESULT GetInputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT GetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputSizeInfo(DWORD, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT Flush() override { return S_OK; }
    HRESULT Discontinuity(DWORD) override { return S_OK; }
    HRESULT AllocateStreamingResources() override { return S_OK; }
    HRESULT FreeStreamingResources() override { return S_OK; }
    HRESULT GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT ProcessInput(DWORD, IMediaBuffer*, DWORD, REFERENCE_TIME, REFERENCE_TIME) override {
        return E_NOTIMPL;
    }
    HRESULT ProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT Lock(LONG) override { return S_OK; }
    HRESULT Process(ULONG size, BYTE* data, REFERENCE_TIME, DWORD) override {
        if (s_open.load()) {
            const auto* s = reinterpret_cast<const SHORT*>(data);
            seen.insert(seen.end(), s, s + size / 2);
        }
        return S_OK;
    }
    HRESULT Clone(IMediaObjectInPlace**) override { return E_NOTIMPL; }
    HRESULT GetLatency(REFERENCE_TIME* t) override {
        *t = 0;
        return S_OK;
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_registry.RegisterResult(), S_OK);
        ASSERT_TRUE(os::UseSimulatedClock(0));
        com::RegisterBuiltinClass(CLSID_Probe, &com::CreateInstanceOf<CProbe>);
        fixtures::DlsInstrument sine;
        sine.amplitude = 0.95;  // two of them together go past full scale
        ASSERT_TRUE(fixtures::WriteDls(m_dir / "sine.dls", {sine}));
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Memory;
        output.memoryFrames = 44100 * 4;
        output.soundFont = m_dir / "sine.dls";
        music::SetSoundOutput(output);
    }
    void TearDown() override {
        com::UnregisterBuiltinClass(CLSID_Probe);
        music::SetSoundOutput({});
    }

    CProbe* Probe(CProgram& p, DWORD pchannel) {
        ComPtr<IUnknown> o;
        p.GetPath()->GetObjectInPath(pchannel, DMUS_PATH_BUFFER_DMO, 0, CLSID_Probe, 0,
                                     IID_IUnknown, o.ReleaseAndGetVoidAddress());
        // The path answers with the object's IUnknown, its first interface.
        return o ? static_cast<CProbe*>(static_cast<IMediaObject*>(static_cast<IUnknown*>(o.Get())))
                 : nullptr;
    }

    capture_test::ScratchRegistry m_registry;
    fixtures::TempDir m_dir;
};

TEST_F(RecordEndToEnd, TheRecordingIsTheClampedSumOfBothFiltersAndPlaysBack) {
    const std::string pcmtap = com::FormatGuid(CLSID_Pcmtap), probe = com::FormatGuid(CLSID_Probe);
    ASSERT_TRUE(fixtures::WriteTextFile(m_dir / "path.xml",
                                        "<AudioPathConfig Channels=\"32\">\n"
                                        "  <Buffer Name=\"A\" PChannels=\"0-15\">\n"
                                        "    <Effect CLSID=\"" +
                                            pcmtap +
                                            "\" Name=\"Pcmtap\" Data=\"00\"/>\n"
                                            "    <Effect CLSID=\"" +
                                            probe +
                                            "\" Name=\"Probe\"/>\n"
                                            "  </Buffer>\n"
                                            "  <Buffer Name=\"B\" PChannels=\"16-31\">\n"
                                            "    <Effect CLSID=\"" +
                                            pcmtap +
                                            "\" Name=\"Pcmtap\" Data=\"00\"/>\n"
                                            "    <Effect CLSID=\"" +
                                            probe +
                                            "\" Name=\"Probe\"/>\n"
                                            "  </Buffer>\n"
                                            "</AudioPathConfig>\n"));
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
    ASSERT_EQ(program.GetCaptureCount(), 2u);
    ASSERT_EQ(program.GetRecordState(), 1u);
    CProbe* probes[2] = {Probe(program, 0), Probe(program, 16)};
    ASSERT_TRUE(probes[0] && probes[1]);

    // One note in each buffer, the second a fifth above and a little later.
    IDirectMusicPerformance8* perf = program.GetPerformance();
    ComPtr<IDirectMusicSegment8> seg;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicSegment8, seg.ReleaseAndGetVoidAddress()),
              S_OK);
    auto tempo = com::MakeCom<music::CTempoTrack>();
    tempo->AddTempo(0, 120.0);
    auto seq = com::MakeCom<music::CSeqTrack>();
    seq->AddNote(0, 0, 69, 127, 768 * 3);
    seq->AddNote(200, 16, 76, 127, 768 * 2);
    seg->InsertTrack(tempo.Get(), 1);
    seg->InsertTrack(seq.Get(), 1);
    seg->SetLength(768 * 4);
    ASSERT_EQ(perf->PlaySegmentEx(seg.Get(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr),
              S_OK);

    ASSERT_TRUE(program.SetRecordFileName("record.wav"));
    program.StartRecording();
    CProbe::s_open = true;
    ASSERT_EQ(program.GetRecordState(), 2u);
    os::ClockTicks t = os::ClockNow();
    for (int i = 0; i < 100; ++i) {  // two seconds, DoRecord every 20 ms
        t += os::MsToTicks(20);
        os::AdvanceTo(t);
        program.DoRecord();
    }
    CProbe::s_open = false;
    program.StopRecording();

    const std::string wav = ReadFile(m_dir / "record.wav");
    ASSERT_GT(wav.size(), 44u);
    std::vector<SHORT> got((wav.size() - 44) / 2);
    std::memcpy(got.data(), wav.data() + 44, got.size() * 2);
    // Every call took what both had gathered: nothing is left behind but the last blocks.
    ASSERT_GE(probes[0]->seen.size(), got.size());
    EXPECT_GE(got.size(), probes[0]->seen.size() - 2 * 882u * 2);
    std::size_t clipped = 0;
    double energy = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int sum = probes[0]->seen[i] + probes[1]->seen[i];
        const int want = std::clamp(sum, -32767, 32767);
        ASSERT_EQ(got[i], want) << "sample " << i;
        clipped += sum != want;
        energy += double(got[i]) * got[i];
    }
    EXPECT_GT(std::sqrt(energy / got.size()), 1000.0);  // it recorded the notes
    for (CProbe* p : probes)                            // and both buffers had their own
        EXPECT_NE(std::count(p->seen.begin(), p->seen.end(), SHORT{0}),
                  static_cast<std::ptrdiff_t>(p->seen.size()));
    std::printf("recorded %zu samples, %zu clamped\n", got.size(), clipped);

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
