// The whole road: segment -> performance -> audio path -> synthesizer -> buffer
// -> sink, on the simulated clock, checked on the rendered samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicSetup.h"
#include "platform/music/DSoundBuffer.h"
#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/SeqTrack.h"
#include "platform/music/core/WaveTrack.h"
#include "platform/music/files/AudioPathConfig.h"
#include "platform/music/files/Streams.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/Text.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/platform/music/sound/SignalAnalysis.h"
#include "tests/platform/music/sound/TestFiles.h"

namespace {

using namespace sound_test;
using music::Frames;

// Frames per second of the rendered output, a double so that a window given in seconds becomes a
// frame position with one multiplication. At 120 BPM a beat of 768 ticks lasts 0.5 s, which is
// 22050 frames, and one period of the 441 Hz test tone is exactly 100 frames. The windows and
// tolerances in the tests below are built on these numbers.
constexpr double kRate = 44100.0;
constexpr CLSID CLSID_TestCounter{
    0x1D2C3B4A, 0x5E6F, 0x4A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};

// An in-place effect that counts blocks and checks the type it was given.
class CCounter final : public com::ComObject<IMediaObject, IMediaObjectInPlace> {
public:
    static std::atomic<int> s_blocks;
    static std::atomic<int> s_badBlocks;
    static std::atomic<int> s_peak;  // largest sample magnitude seen
    // Holds the verdict on the last format that SetInputType accepted for reading, not a sum over
    // all instances.
    static std::atomic<bool> s_typedStereo16;

    HRESULT GetStreamCount(DWORD* i, DWORD* o) override {
        *i = *o = 1;
        return S_OK;
    }
    HRESULT GetInputStreamInfo(DWORD, DWORD* f) override {
        *f = 0;
        return S_OK;
    }
    HRESULT GetOutputStreamInfo(DWORD, DWORD* f) override {
        *f = 0;
        return S_OK;
    }
    // Offers no preferred format, which leaves it to the host to propose one through SetInputType,
    // where it can be inspected.
    HRESULT GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
    HRESULT GetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
    HRESULT SetInputType(DWORD, const DMO_MEDIA_TYPE* mt, DWORD) override {
        // The size check has to come before the memcpy below, which reads a full WAVEFORMATEX from
        // pbFormat.
        if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx ||
            mt->cbFormat < sizeof(WAVEFORMATEX))
            return DMO_E_TYPE_NOT_ACCEPTED;
        WAVEFORMATEX wf;
        std::memcpy(&wf, mt->pbFormat, sizeof wf);
        // A format of the wrong shape is still accepted with S_OK and only clears the flag, so the
        // test reports the mismatch itself. The numbers belong together: 2 channels of 16 bits
        // make 4 bytes a frame, and 44100 frames of 4 bytes make 176400 bytes a second.
        s_typedStereo16 = wf.wFormatTag == WAVE_FORMAT_PCM && wf.nChannels == 2 &&
                          wf.wBitsPerSample == 16 && wf.nSamplesPerSec == 44100 &&
                          wf.nBlockAlign == 4 && wf.nAvgBytesPerSec == 176400;
        return S_OK;
    }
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
    // Runs once for each rendered block and gathers the three things the tests ask about: how many
    // blocks came, the loudest sample, and whether size and time stamps were as expected.
    HRESULT Process(ULONG size, BYTE* data, REFERENCE_TIME start, DWORD) override {
        ++s_blocks;
        // Reads the block as 16-bit samples; the i + 1 bound keeps an odd last byte from being
        // read as half a sample. The copy through memcpy avoids any assumption about the alignment
        // of data. The magnitude is taken as an int, so -32768 gives 32768 without overflow.
        for (ULONG i = 0; i + 1 < size; i += 2) {
            std::int16_t v;
            std::memcpy(&v, data + i, sizeof v);
            s_peak = std::max<int>(s_peak, std::abs(v));
        }
        // 256 bytes are 64 frames of 16-bit stereo. Time stamps may repeat but not run backwards,
        // and a negative first stamp counts as bad too, because m_last starts at 0.
        if (size != 256 || start < m_last) ++s_badBlocks;
        m_last = start;
        return S_OK;
    }
    HRESULT Clone(IMediaObjectInPlace**) override { return E_NOTIMPL; }
    HRESULT GetLatency(REFERENCE_TIME* t) override {
        *t = 0;
        return S_OK;
    }

private:
    // Kept per instance, unlike the counters: two effects in one path each see their own sequence
    // of time stamps, and a shared value would mix them.
    REFERENCE_TIME m_last = 0;
};
std::atomic<int> CCounter::s_blocks{0};
std::atomic<int> CCounter::s_badBlocks{0};
std::atomic<int> CCounter::s_peak{0};
std::atomic<bool> CCounter::s_typedStereo16{false};

// Gives each test a fresh performance whose default path renders into memory on a clock that moves
// only when the test advances it. The usual order in a test is to download an instrument, play a
// segment, advance the clock past the sound of interest, and then measure Samples().
class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is switched first, so that the performance and port created below start their
        // timing at 0 and not at the time of the machine.
        ASSERT_TRUE(os::UseSimulatedClock(0));
        music::SoundOutputConfig cfg;
        cfg.kind = music::SoundOutputConfig::Kind::Memory;
        // Room for 3 s of sound, 132300 frames. The longest run below stops at 2.6 s; a test that
        // needs more has to raise this.
        cfg.memoryFrames = static_cast<Frames>(kRate * 3);
        cfg.soundFont = "none";
        // The output settings are global and must be in place before InitStereoAudio opens the
        // port, since Samples() relies on the sink being the memory one.
        music::SetSoundOutput(cfg);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                                   IID_IDirectMusicPerformance8, m_perf.ReleaseAndGetVoidAddress()),
                  S_OK);
        ASSERT_EQ(music::InitStereoAudio(m_perf.Get(), 128), S_OK);
        ASSERT_EQ(m_perf->GetDefaultAudioPath(m_path.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(m_path->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0,
                                          IID_IDirectMusicPort, m_port.ReleaseAndGetVoidAddress()),
                  S_OK);
        // A plain pointer without a reference of its own. It is usable as long as m_port, from
        // which it was obtained, is held.
        m_synth = music::CSynthPort::FromUnknown(m_port.Get());
        ASSERT_NE(m_synth, nullptr);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC,
                                   IID_IDirectMusicLoader8, m_loader.ReleaseAndGetVoidAddress()),
                  S_OK);
    }
    // Also runs when an assertion stopped SetUp halfway, hence the check of m_perf. The path is
    // let go before the performance that made it closes down, and the global output settings go
    // back to their defaults so that the next test does not inherit the memory sink.
    void TearDown() override {
        m_path = nullptr;
        if (m_perf) m_perf->CloseDown();
        music::SetSoundOutput({});
    }

    // Writes a one-instrument DLS file, loads it and downloads patch 0 to the port, so that key 69
    // sounds at hz. The file name carries the whole part of the frequency, for example sine441.dls
    // for the default. An assertion that fails here leaves only this helper, and the calling test
    // goes on.
    void DownloadSine(double hz = 441) {
        fixtures::DlsInstrument shape;
        shape.frequencyHz = hz;
        const std::string path = TempPath("sine" + std::to_string(int(hz)) + ".dls");
        ASSERT_TRUE(fixtures::WriteDls(path, {shape}));
        ComPtr<IDirectMusicCollection> c;
        ASSERT_EQ(music::LoadCollectionFile(path.c_str(), c.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IDirectMusicInstrument> inst;
        ASSERT_EQ(c->GetInstrument(0, inst.ReleaseAndGetAddressOf()), S_OK);
        // The downloaded instrument is kept in a fixture member, so the reference outlives this
        // function and the notes the test plays later.
        ASSERT_EQ(m_port->DownloadInstrument(inst.Get(), m_downloaded.ReleaseAndGetAddressOf(),
                                             nullptr, 0),
                  S_OK);
    }

    ComPtr<IDirectMusicSegment8> LoadSegment(const std::string& path) {
        ComPtr<IDirectMusicSegment8> seg;
        const std::u16string w = os::Utf8ToUtf16(path);
        EXPECT_EQ(m_loader->LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8,
                                               w.c_str(), seg.ReleaseAndGetVoidAddress()),
                  S_OK);
        return seg;
    }

    // A 120 BPM segment with one note at beat 2 (MIDI files go through the same tracks).
    ComPtr<IDirectMusicSegment8> MidiNoteAtBeat2(const std::string&) {
        ComPtr<IDirectMusicSegment8> seg;
        EXPECT_EQ(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                                   IID_IDirectMusicSegment8, seg.ReleaseAndGetVoidAddress()),
                  S_OK);
        auto tempo = com::MakeCom<music::CTempoTrack>();
        tempo->AddTempo(0, 120.0);
        auto seq = com::MakeCom<music::CSeqTrack>();
        // Key 69 on channel 0, from tick 768 to tick 2304: it sounds from 0.5 s to 1.5 s after the
        // segment starts. The segment itself runs to tick 3072, or 2 s, so its end does not cut
        // the note.
        seq->AddNote(768, 0, 69, 100, 768 * 2);
        seg->InsertTrack(tempo.Get(), 1);
        seg->InsertTrack(seq.Get(), 1);
        seg->SetLength(768 * 4);
        return seg;
    }

    // Plays a segment now and gives the frame its start sounds at.
    Frames Play(IDirectMusicSegment8* seg) {
        ComPtr<IDirectMusicSegmentState> state;
        EXPECT_EQ(m_perf->PlaySegmentEx(seg, nullptr, nullptr, 0, 0, state.ReleaseAndGetAddressOf(),
                                        nullptr, nullptr),
                  S_OK);
        MUSIC_TIME mt = 0;
        state->GetStartTime(&mt);
        REFERENCE_TIME rt = 0;
        m_perf->MusicToReferenceTime(mt, &rt);
        return m_synth->Engine()->TimeToFrame(rt);
    }

    // Interleaved stereo, so frame f has its left sample at index 2 * f and its right one at 2 * f
    // + 1. The cast is unchecked and valid only because SetUp chose the memory sink.
    const std::vector<float>& Samples() {
        return static_cast<music::CMemorySink*>(m_synth->Sink())->Samples();
    }

    // The note from `start` on, before and after a level change at 1000 ms.
    void ExpectLevelDropDb(Frames start, double db) {
        const double before =
            Rms(Left(Samples(), start + Frames(0.7 * kRate), start + Frames(0.95 * kRate)));
        const Frames after0 = Frames(1.1 * kRate);
        const double after = Rms(Left(Samples(), after0, after0 + Frames(0.2 * kRate)));
        ASSERT_GT(before, 0);
        EXPECT_NEAR(20 * std::log10(after / before), db, 0.5);
    }

    ComPtr<IDirectMusicPerformance8> m_perf;
    ComPtr<IDirectMusicAudioPath> m_path;
    ComPtr<IDirectMusicPort> m_port;
    ComPtr<IDirectMusicLoader8> m_loader;
    ComPtr<IDirectMusicDownloadedInstrument> m_downloaded;
    music::CSynthPort* m_synth = nullptr;
};

TEST_F(PathTest, NoteAtBeatTwoOf120BpmSoundsHalfASecondAfterTheStart) {
    DownloadSine();
    auto seg = MidiNoteAtBeat2("beat2.mid");
    ASSERT_TRUE(seg);
    os::AdvanceTo(os::MsToTicks(37));  // an odd start, off the block grid
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(1500));
    const Frames onset = Onset(Samples());
    // A negative onset means there is nothing to measure, and the windows computed from it below
    // would make no sense.
    ASSERT_GE(onset, 0);
    EXPECT_LE(std::llabs(onset - (start + 22050)), music::kBlockFrames)
        << "start " << start << " onset " << onset;
    // The window starts 2000 frames after the onset to leave the attack out, and its 18000 frames
    // hold 180 periods while staying inside the note's one second.
    EXPECT_NEAR(DominantFrequency(Left(Samples(), onset + 2000, onset + 20000), kRate), 441.0, 2.5);
}

TEST_F(PathTest, MasterVolumeAppliesToTheWholeMix) {
    DownloadSine();
    auto seg = MidiNoteAtBeat2("volume.mid");
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(1000));
    // Master volume is a LONG in hundredths of a decibel, and its exact size is passed along with
    // it.
    LONG v = -600;
    ASSERT_EQ(m_perf->SetGlobalParam(GUID_PerfMasterVolume, &v, sizeof v), S_OK);
    os::AdvanceTo(os::MsToTicks(1400));
    ExpectLevelDropDb(start, -6.0);
}

TEST_F(PathTest, PathVolumeLowersItsBuffers) {
    DownloadSine();
    auto seg = MidiNoteAtBeat2("pathvolume.mid");
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(1000));
    ASSERT_EQ(m_path->SetVolume(-600, 0), S_OK);
    // Volumes above 0 are refused. Since the level is measured afterwards, this also shows that a
    // refused call leaves the -6 dB in force.
    EXPECT_EQ(m_path->SetVolume(100, 0), E_INVALIDARG);
    os::AdvanceTo(os::MsToTicks(1400));
    ExpectLevelDropDb(start, -6.0);
}

TEST_F(PathTest, BufferFrequencyMovesPitchAndSpeed) {
    DownloadSine();
    ComPtr<IDirectSoundBuffer> buffer;
    ASSERT_EQ(m_path->GetObjectInPath(DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0,
                                      IID_IDirectSoundBuffer, buffer.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IDirectSoundBuffer> none;
    // Asked across all channels, the default path has one buffer, so number 1 is not found.
    EXPECT_EQ(m_path->GetObjectInPath(DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 1, GUID_All_Objects, 0,
                                      IID_IDirectSoundBuffer, none.ReleaseAndGetVoidAddress()),
              DMUS_E_NOT_FOUND);
    // The square root of 2 is half an octave: 44100 becomes 62366 after truncation, and the 441 Hz
    // tone should come out near 624 Hz.
    const DWORD hz = static_cast<DWORD>(44100 * std::sqrt(2.0));
    ASSERT_EQ(buffer->SetFrequency(hz), S_OK);
    DWORD back = 0;
    buffer->GetFrequency(&back);
    EXPECT_EQ(back, hz);
    // 50 Hz is below the lowest rate DirectSound allows. The pitch measured below shows that the
    // refused value did not replace the earlier one.
    EXPECT_EQ(buffer->SetFrequency(50), DSERR_INVALIDPARAM);
    auto seg = MidiNoteAtBeat2("freq.mid");
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(1500));
    const Frames onset = Onset(Samples());
    // Events keep their times; the buffer's stream plays faster, so it sounds higher.
    EXPECT_LE(std::llabs(onset - (start + 22050)), 4 * music::kBlockFrames);
    const double measured = DominantFrequency(Left(Samples(), onset + 2000, onset + 16000), kRate);
    EXPECT_NEAR(measured / 441.0, std::sqrt(2.0), std::sqrt(2.0) * 0.01);
    // DSBFREQUENCY_ORIGINAL is a request and not a rate, so GetFrequency has to answer with the
    // real 44100.
    ASSERT_EQ(buffer->SetFrequency(DSBFREQUENCY_ORIGINAL), S_OK);
    buffer->GetFrequency(&back);
    EXPECT_EQ(back, 44100u);
}

TEST_F(PathTest, WaveSegmentPlaysItsSamples) {
    // 0.2 s of a sine that fades almost to nothing. The changing envelope makes each stretch of
    // the wave different, so a shift in time cannot pass for a match.
    std::vector<float> wave;
    for (int i = 0; i < 8820; ++i)
        wave.push_back(0.4f * std::sin(i * 0.031f) * (1.0f - i / 9000.0f));
    auto data = com::MakeCom<music::CWaveData>(44100, 1, wave);
    ComPtr<IDirectMusicSegment8> seg;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicSegment8, seg.ReleaseAndGetVoidAddress()),
              S_OK);
    auto track = com::MakeCom<music::CWaveTrack>();
    track->SetWave(data.Get(), data->Duration(), 768, 0, 0);
    seg->InsertTrack(track.Get(), 1);
    seg->SetLength(768);
    os::AdvanceTo(os::MsToTicks(20));
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(600));
    const auto& out = Samples();
    // wave[0] is exactly 0 and wave[1] is about 0.012, so the first sample above the tiny
    // threshold is the second one. This pins the start to the frame, where the note tests allow a
    // block.
    EXPECT_EQ(Onset(out, 1e-7f), start + 1);  // the sine starts at 0
    for (int i = 0; i < 8820; i += 37) {
        // The mono wave must reach both sides at full level. The tolerance is finer than one
        // 16-bit step, which is about 0.00003. The stride of 37 samples the whole length without
        // checking every frame.
        ASSERT_NEAR(out[2 * (start + i)], wave[i], 1e-5f) << i;
        ASSERT_NEAR(out[2 * (start + i) + 1], wave[i], 1e-5f) << i;
    }
    // The wave ends 8820 frames after the start; from 80 frames later on the output must be
    // exactly zero, not merely quiet.
    EXPECT_EQ(Rms(Left(out, start + 8900, start + 12000)), 0.0);
}

TEST_F(PathTest, ConfiguredPathRunsItsEffectOnEveryBlockAndFindsItsObjects) {
    // Makes the CLSID named in the XML below creatable, so it has to happen before the path is
    // built from the configuration.
    com::RegisterBuiltinClass(CLSID_TestCounter, &com::CreateInstanceOf<CCounter>);
    // Three kinds of channel come out of this: 0-31 play into a buffer with an effect and a send,
    // 32-47 into a plain buffer, and 48-63 belong to the path but to no buffer. The lookup table
    // below relies on that split.
    const std::string xml = R"(<AudioPathConfig Channels="64">
  <Buffer Name="Main" PChannels="0-31" Send="Echo" SendVolume="-1200">
    <Effect CLSID="{1D2C3B4A-5E6F-4A7B-8C9D-AEBFC0D1E2F3}" Name="Counter"/>
  </Buffer>
  <Buffer Name="Other" PChannels="32-47"/>
  <MixinBuffer Name="Echo"><Effect CLSID="{1D2C3B4A-5E6F-4A7B-8C9D-AEBFC0D1E2F3}"/></MixinBuffer>
</AudioPathConfig>)";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the loader opens it.
    std::ofstream(TempPath("path.xml")) << xml;
    ComPtr<IUnknown> config;
    const std::u16string file = os::Utf8ToUtf16(TempPath("path.xml"));
    ASSERT_EQ(m_loader->LoadObjectFromFile(CLSID_DirectMusicAudioPathConfig, IID_IUnknown,
                                           file.c_str(), config.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IDirectMusicAudioPath> path;
    ASSERT_EQ(m_perf->CreateAudioPath(config.Get(), TRUE, path.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(CCounter::s_typedStereo16);

    // Gives an empty pointer when the lookup fails, so the table can compare plain presence with
    // what it expects.
    auto find = [&](DWORD pch, DWORD stage, DWORD buffer, REFGUID cls, DWORD index) {
        ComPtr<IUnknown> o;
        const HRESULT hr = path->GetObjectInPath(pch, stage, buffer, cls, index, IID_IUnknown,
                                                 o.ReleaseAndGetVoidAddress());
        return SUCCEEDED(hr) ? o : ComPtr<IUnknown>();
    };
    struct Case {
        DWORD pch, stage, buffer;
        GUID cls;
        DWORD index;
        bool found;
    };
    // With a single channel the buffer number counts only the buffers that channel plays into;
    // with DMUS_PCHANNEL_ALL it counts all buffers of the path. That is why channel 40 finds Other
    // as number 0 while the all-channel rows find it as number 1. Mix-in buffers are numbered
    // apart, so all-channel buffer 2 does not lead to Echo.
    const Case cases[] = {
        {0, DMUS_PATH_BUFFER_DMO, 0, CLSID_TestCounter, 0, true},
        {31, DMUS_PATH_BUFFER_DMO, 0, GUID_All_Objects, 0, true},
        {0, DMUS_PATH_BUFFER_DMO, 0, CLSID_TestCounter, 1, false},
        {0, DMUS_PATH_BUFFER_DMO, 1, CLSID_TestCounter, 0, false},
        {40, DMUS_PATH_BUFFER_DMO, 0, GUID_All_Objects, 0, false},  // its buffer has none
        {40, DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0, true},
        {50, DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0, false},  // no buffer plays it
        {64, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, false},    // beyond the path
        {5, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, true},
        {DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 1, GUID_All_Objects, 0, true},
        {DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 2, GUID_All_Objects, 0, false},
        {DMUS_PCHANNEL_ALL, DMUS_PATH_MIXIN_BUFFER, 0, GUID_All_Objects, 0, true},
        {DMUS_PCHANNEL_ALL, DMUS_PATH_MIXIN_BUFFER, 1, GUID_All_Objects, 0, false},
        {0, DMUS_PATH_MIXIN_BUFFER_DMO, 0, CLSID_TestCounter, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(find(c.pch, c.stage, c.buffer, c.cls, c.index)), c.found)
            << c.pch << " stage " << std::hex << c.stage << " buffer " << c.buffer << " index "
            << c.index;
    // One effect object whichever channel of its buffer asks.
    EXPECT_EQ(find(0, DMUS_PATH_BUFFER_DMO, 0, CLSID_TestCounter, 0),
              find(17, DMUS_PATH_BUFFER_DMO, 0, CLSID_TestCounter, 0));
    DWORD converted = 0;
    ASSERT_EQ(path->ConvertPChannel(3, &converted), S_OK);
    EXPECT_GE(converted, 128u);  // after the default path's channels

    // The counter is static and the path has been active since its creation, so only the
    // difference over the next 500 ms says anything.
    const int blocks0 = CCounter::s_blocks;
    const Frames frames0 = m_synth->Engine()->FramesRendered();
    os::AdvanceTo(os::ClockNow() + os::MsToTicks(500));
    const int blocks = CCounter::s_blocks - blocks0;
    const Frames frames = m_synth->Engine()->FramesRendered() - frames0;
    // Two effects (buffer and mix-in) see every block.
    EXPECT_EQ(blocks, 2 * frames / music::kBlockFrames);
    EXPECT_EQ(CCounter::s_badBlocks, 0);
    // The path is released before the class is unregistered, so the effects it created do not
    // outlast their registration on this test's account.
    path = nullptr;
    com::UnregisterBuiltinClass(CLSID_TestCounter);
}

// A dry buffer and one with a capture filter, both for every channel: the
// second buffer of a channel is there, numbered after the first.
TEST_F(PathTest, AChannelInTwoBuffersFindsEachByItsNumber) {
    com::RegisterBuiltinClass(CLSID_TestCounter, &com::CreateInstanceOf<CCounter>);
    const std::string xml = R"(<AudioPathConfig Channels="128">
  <Buffer Name="Dry" PChannels="0-127"/>
  <Buffer Name="Tapped" PChannels="0-127">
    <Effect CLSID="{1D2C3B4A-5E6F-4A7B-8C9D-AEBFC0D1E2F3}" Name="Counter"/>
  </Buffer>
</AudioPathConfig>)";
    music::AudioPathConfigData data;
    // Parsing the text directly first separates a mistake in the configuration from one in the
    // loader or in the building of the path.
    ASSERT_EQ(music::ParseAudioPathConfig(xml, &data), S_OK);
    ASSERT_EQ(data.buffers.size(), 2u);
    std::ofstream(TempPath("two.xml")) << xml;
    ComPtr<IUnknown> config;
    const std::u16string file = os::Utf8ToUtf16(TempPath("two.xml"));
    ASSERT_EQ(m_loader->LoadObjectFromFile(CLSID_DirectMusicAudioPathConfig, IID_IUnknown,
                                           file.c_str(), config.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IDirectMusicAudioPath> path;
    ASSERT_EQ(m_perf->CreateAudioPath(config.Get(), TRUE, path.ReleaseAndGetAddressOf()), S_OK);
    // The result code is not looked at; a failed lookup shows as an empty pointer.
    auto find = [&](DWORD pch, DWORD stage, DWORD buffer) {
        ComPtr<IUnknown> o;
        path->GetObjectInPath(pch, stage, buffer, GUID_All_Objects, 0, IID_IUnknown,
                              o.ReleaseAndGetVoidAddress());
        return o;
    };
    // The first and last channel of the range, and channel 9, which plays drum kits. Effects are
    // looked up under the number of their buffer, so number 0 has none and number 1 has the
    // counter.
    for (DWORD ch : {0u, 9u, 127u}) {
        const auto dry = find(ch, DMUS_PATH_BUFFER, 0), tapped = find(ch, DMUS_PATH_BUFFER, 1);
        ASSERT_TRUE(dry && tapped) << ch;
        EXPECT_NE(dry.Get(), tapped.Get()) << ch;
        EXPECT_FALSE(find(ch, DMUS_PATH_BUFFER_DMO, 0)) << ch;
        EXPECT_TRUE(find(ch, DMUS_PATH_BUFFER_DMO, 1)) << ch;
        EXPECT_FALSE(find(ch, DMUS_PATH_BUFFER, 2)) << ch;
    }
    // A note on the path sounds through both: the capture buffer's effect hears it.
    DownloadSine();
    // Blocks from before the note, or from another test, must not count toward the peak, so it is
    // cleared just before playing.
    CCounter::s_peak = 0;
    auto seg = MidiNoteAtBeat2("");
    ComPtr<IDirectMusicSegmentState> state;
    // The path goes in as the last argument because Play() would use the default one, which does
    // not contain the counting effect.
    ASSERT_EQ(m_perf->PlaySegmentEx(seg.Get(), nullptr, nullptr, 0, 0,
                                    state.ReleaseAndGetAddressOf(), nullptr, path.Get()),
              S_OK);
    os::AdvanceTo(os::ClockNow() + os::MsToTicks(1500));
    // 1000 out of 32768 is about -30 dB of full scale: well above silence, yet independent of the
    // exact level of the note.
    EXPECT_GT(CCounter::s_peak, 1000);
    path = nullptr;
    com::UnregisterBuiltinClass(CLSID_TestCounter);
}

// Uses no fixture, since parsing needs neither a clock nor a port.
TEST(AudioPathConfigTest, BadConfigurationsAreRefusedWithAReason) {
    // Each entry breaks one rule: text that is not complete XML, a wrong root, no buffer at all, a
    // buffer without channels, a channel past the last (16 channels end at 15), a range that runs
    // backwards, a channel that is no number, a malformed CLSID, a send to a name that no mix-in
    // has, a volume above 0, and a path of zero channels.
    const char* bad[] = {
        "",
        "<AudioPathConfig",
        "<Other/>",
        "<AudioPathConfig Channels=\"16\"/>",
        "<AudioPathConfig><Buffer Name=\"A\"/></AudioPathConfig>",
        "<AudioPathConfig Channels=\"16\"><Buffer PChannels=\"0-16\"/></AudioPathConfig>",
        "<AudioPathConfig><Buffer PChannels=\"5-2\"/></AudioPathConfig>",
        "<AudioPathConfig><Buffer PChannels=\"x\"/></AudioPathConfig>",
        "<AudioPathConfig><Buffer PChannels=\"0\"><Effect "
        "CLSID=\"nope\"/></Buffer></AudioPathConfig>",
        "<AudioPathConfig><Buffer PChannels=\"0\" Send=\"X\"/></AudioPathConfig>",
        "<AudioPathConfig><Buffer PChannels=\"0\" Volume=\"12\"/></AudioPathConfig>",
        "<AudioPathConfig Channels=\"0\"><Buffer PChannels=\"0\"/></AudioPathConfig>",
    };
    for (const char* xml : bad) {
        music::AudioPathConfigData data;
        std::string why;
        EXPECT_TRUE(FAILED(music::ParseAudioPathConfig(xml, &data, &why))) << xml;
        EXPECT_FALSE(why.empty()) << xml;
    }
    music::AudioPathConfigData data;
    ASSERT_EQ(music::ParseAudioPathConfig(
                  "<AudioPathConfig><Buffer Name=\"M\" PChannels=\"0-15, 32-47\">"
                  "<Effect CLSID=\"{8E3CED0B-672E-4F8E-93D7-B8620F11C80A}\" Data=\"00\"/>"
                  "</Buffer></AudioPathConfig>",
                  &data),
              S_OK);
    // Without a Channels attribute the count follows from the highest channel used: 47 gives 48
    // channels, and the gap from 16 to 31 counts as well.
    EXPECT_EQ(data.channels, 48u);
    ASSERT_EQ(data.buffers.size(), 1u);
    // Holds ranges and not single channels, so "0-15, 32-47" gives two entries.
    EXPECT_EQ(data.buffers[0].pchannels.size(), 2u);
    ASSERT_EQ(data.buffers[0].effects.size(), 1u);
    // The hex text "00" is one byte of value zero, which must stay distinct from having no data.
    EXPECT_EQ(data.buffers[0].effects[0].data, std::vector<std::uint8_t>{0});
}

}  // namespace

namespace {

// Both instruments share program 3 and differ in the drum flag and in pitch, 441 Hz against 882
// Hz, so the measured frequency tells which one a channel picked.
TEST_F(PathTest, TenthChannelOfAGroupPlaysTheDrumKit) {
    fixtures::DlsInstrument melodic;
    melodic.program = 3;
    fixtures::DlsInstrument kit;
    kit.drum = true;
    kit.program = 3;
    kit.frequencyHz = 882;
    const std::string file = TempPath("kit.dls");
    ASSERT_TRUE(fixtures::WriteDls(file, {melodic, kit}));
    ComPtr<IDirectMusicCollection> c;
    ASSERT_EQ(music::LoadCollectionFile(file.c_str(), c.ReleaseAndGetAddressOf()), S_OK);
    std::vector<ComPtr<IDirectMusicDownloadedInstrument>> downloads;
    // The top bit of a patch number marks a drum kit; without it the same program number means the
    // melodic instrument.
    for (DWORD patch : {0x3u, 0x80000003u}) {
        ComPtr<IDirectMusicInstrument> inst;
        ASSERT_EQ(c->GetInstrument(patch, inst.ReleaseAndGetAddressOf()), S_OK);
        // The slot is created first and filled in place, and the vector holds both downloads until
        // the test ends.
        downloads.emplace_back();
        ASSERT_EQ(m_port->DownloadInstrument(inst.Get(), downloads.back().ReleaseAndGetAddressOf(),
                                             nullptr, 0),
                  S_OK);
    }
    ComPtr<IDirectMusicSegment8> seg;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicSegment8, seg.ReleaseAndGetVoidAddress()),
              S_OK);
    auto seq = com::MakeCom<music::CSeqTrack>();
    // Patch messages carry no drum flag: channel 9 (and 25) of a group plays kits.
    seq->AddPatch(0, 25, 3, 0, 0);
    seq->AddPatch(0, 2, 3, 0, 0);
    seq->AddNote(10, 25, 69, 100, 700);
    // The first note ends at tick 710, long before this one starts, so each measuring window hears
    // a single instrument.
    seq->AddNote(1500, 2, 69, 100, 700);
    seg->InsertTrack(seq.Get(), 1);
    seg->SetLength(768 * 4);
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(2400));
    const auto& out = Samples();
    // Both windows skip about 2000 frames of attack. Tick 1500 is 1500 / 768 beats of 0.5 s, about
    // 0.977 s or 43066 frames. With no tempo track in the segment, the calculation counts on 120
    // BPM being the default.
    const Frames kitAt = start + 2000,
                 melodicAt = start + Frames(1500 / 768.0 * 0.5 * kRate) + 2000;
    EXPECT_NEAR(DominantFrequency(Left(out, kitAt, kitAt + 8000), kRate), 882.0, 4.5);
    EXPECT_NEAR(DominantFrequency(Left(out, melodicAt, melodicAt + 8000), kRate), 441.0, 2.5);
}

TEST_F(PathTest, MissingOrCorruptFilesFailTheirLoad) {
    std::ofstream(TempPath("corrupt.wav"), std::ios::binary) << "RIFF\x10\0\0\0WAVEfmt garbage";
    std::ofstream(TempPath("corrupt.sf2"), std::ios::binary) << "RIFF\x10\0\0\0sfbkLIST";
    std::ofstream(TempPath("corrupt.dls"), std::ios::binary) << "RIFF\x20\0\0\0DLS colh\4\0\0\0";
    struct Case {
        GUID clsid;
        const char* name;
    };
    // Pairs files with unusable contents with files that are never written, for both classes,
    // because the loader has to fail in each case.
    const Case cases[] = {
        {CLSID_DirectMusicSegment, "corrupt.wav"},    {CLSID_DirectMusicSegment, "missing.wav"},
        {CLSID_DirectMusicCollection, "corrupt.sf2"}, {CLSID_DirectMusicCollection, "corrupt.dls"},
        {CLSID_DirectMusicCollection, "missing.dls"},
    };
    for (const Case& c : cases) {
        ComPtr<IUnknown> object;
        const std::u16string w = os::Utf8ToUtf16(TempPath(c.name));
        EXPECT_TRUE(FAILED(m_loader->LoadObjectFromFile(c.clsid, IID_IUnknown, w.c_str(),
                                                        object.ReleaseAndGetVoidAddress())))
            << c.name;
        // The error code alone is not enough: the caller must not be left with a half-loaded
        // object.
        EXPECT_FALSE(object) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(PathTest, WriteLatencyPropertyMovesThePerformanceLatencyAndKeepsNotesOnTime) {
    ComPtr<IKsControl> ks;
    ASSERT_EQ(m_path->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, IID_IKsControl,
                                      ks.ReleaseAndGetVoidAddress()),
              S_OK);
    // Both values are in milliseconds. The period is set to a number of its own so that the check
    // below would show if it were added to the latency.
    for (auto [set, value] :
         {std::pair{GUID_DMUS_PROP_WritePeriod, 7u}, std::pair{GUID_DMUS_PROP_WriteLatency, 40u}}) {
        KSPROPERTY prop{set, 0, KSPROPERTY_TYPE_SET};
        // KsProperty takes its data through a non-const pointer, so the value is copied into a
        // variable of the right size.
        DWORD v = value;
        ASSERT_EQ(ks->KsProperty(&prop, sizeof prop, &v, sizeof v, nullptr), S_OK);
    }
    // Moves the clock off zero. GetLatencyTime gives a point in time and not a length, so 90 ms is
    // expected here; at clock 0 the two would look the same.
    os::AdvanceTo(os::MsToTicks(50));
    REFERENCE_TIME latency = 0;
    ASSERT_EQ(m_perf->GetLatencyTime(&latency), S_OK);
    EXPECT_EQ(latency, os::ClockNow() + os::MsToTicks(40));
    DownloadSine();
    auto seg = MidiNoteAtBeat2("latency.mid");
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(1500));
    const Frames onset = Onset(Samples());
    // The larger latency may move the start, but the note has to stay half a second behind it.
    EXPECT_LE(std::llabs(onset - (start + 22050)), music::kBlockFrames) << onset - start;
}

}  // namespace

namespace {

TEST_F(PathTest, EachPathStartsOnAChannelGroupWithBuffersOfItsOwn) {
    ComPtr<IDirectMusicAudioPath> small, large;
    ASSERT_EQ(m_perf->CreateStandardAudioPath(DMUS_APATH_DYNAMIC_STEREO, 2, TRUE,
                                              small.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(m_perf->CreateStandardAudioPath(DMUS_APATH_DYNAMIC_STEREO, 128, TRUE,
                                              large.ReleaseAndGetAddressOf()),
              S_OK);
    DWORD a = 0, b = 0;
    ASSERT_EQ(small->ConvertPChannel(0, &a), S_OK);
    ASSERT_EQ(large->ConvertPChannel(0, &b), S_OK);
    // Groups have 16 channels and the tenth of each plays drums, so a path must start on a
    // multiple of 16 to keep its own numbering. A path starting at 130 would put its channel 7 on
    // 137, which is 8 * 16 + 9, a drum channel.
    EXPECT_EQ(a % 16, 0u);
    EXPECT_EQ(b % 16, 0u);
    EXPECT_GT(b, a);
    // The path has channels 0 and 1 only, even though it starts a whole group.
    EXPECT_EQ(small->ConvertPChannel(2, &a), DMUS_E_NOT_FOUND);
    auto bufferOf = [](IDirectMusicAudioPath* p) {
        ComPtr<IUnknown> o;
        p->GetObjectInPath(0, DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0, IID_IUnknown,
                           o.ReleaseAndGetVoidAddress());
        return o;
    };
    // Makes sure there is a real buffer to compare, since an empty pointer would also differ from
    // any other buffer.
    ASSERT_TRUE(bufferOf(small.Get()));
    EXPECT_FALSE(bufferOf(small.Get()) == bufferOf(large.Get()));
    EXPECT_FALSE(bufferOf(m_path.Get()) == bufferOf(large.Get()));
}

}  // namespace

namespace {

TEST_F(PathTest, EffectThatCannotBeCreatedLeavesThePathPlaying) {
    DownloadSine();
    HRESULT hr = E_FAIL;
    ComPtr<IPersistStream> persist;
    // Builds the configuration through its persistence interface from memory, without the loader
    // or a file.
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicAudioPathConfig, nullptr, CLSCTX_INPROC,
                               IPersistStream::kIid, persist.ReleaseAndGetVoidAddress()),
              S_OK);
    // The CLSID is well formed, so the text parses, but no class is registered under it. The
    // failure can appear only when the path tries to create the effect.
    const std::string xml =
        "<AudioPathConfig Channels=\"16\"><Buffer Name=\"M\" PChannels=\"0-15\">"
        "<Effect CLSID=\"{00000000-1111-2222-3333-444444444444}\" Name=\"Missing\"/>"
        "</Buffer></AudioPathConfig>";
    ComPtr<IStream> stream;
    ASSERT_EQ(music::CreateMemoryStream(xml.data(), xml.size(), stream.ReleaseAndGetAddressOf()),
              S_OK);
    hr = persist->Load(stream.Get());
    ASSERT_EQ(hr, S_OK);
    ComPtr<IDirectMusicAudioPath> path;
    // A missing effect does not make the path fail. The effect is left out, which the lookup below
    // confirms by finding none.
    ASSERT_EQ(m_perf->CreateAudioPath(persist.Get(), TRUE, path.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IUnknown> fx;
    EXPECT_EQ(path->GetObjectInPath(0, DMUS_PATH_BUFFER_DMO, 0, GUID_All_Objects, 0, IID_IUnknown,
                                    fx.ReleaseAndGetVoidAddress()),
              DMUS_E_NOT_FOUND);
    // Play() passes no path, so the new one has to become the default for the note to go through
    // it.
    ASSERT_EQ(m_perf->SetDefaultAudioPath(path.Get()), S_OK);
    auto seg = MidiNoteAtBeat2("noeffect.mid");
    const Frames start = Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(1300));
    // The note begins 22050 frames after the start, so the window lies wholly inside it.
    EXPECT_GT(Rms(Left(Samples(), start + 23000, start + 30000)), 0.001);
}

}  // namespace

namespace {

// One note from the start that lasts `beats` at 120 BPM.
ComPtr<IDirectMusicSegment8> LongNote(int beats) {
    ComPtr<IDirectMusicSegment8> seg;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicSegment8, seg.ReleaseAndGetVoidAddress()),
              S_OK);
    auto tempo = com::MakeCom<music::CTempoTrack>();
    tempo->AddTempo(0, 120.0);
    auto seq = com::MakeCom<music::CSeqTrack>();
    seq->AddNote(0, 0, 69, 100, 768 * beats);
    seg->InsertTrack(tempo.Get(), 1);
    seg->InsertTrack(seq.Get(), 1);
    seg->SetLength(768 * beats);
    return seg;
}

// Level of a stretch relative to refRms, in decibels. The times are seconds from the beginning of
// the output and not from the start of a segment.
double LevelDb(const std::vector<float>& out, double fromS, double toS, double refRms) {
    return 20 * std::log10(Rms(Left(out, Frames(fromS * kRate), Frames(toS * kRate))) / refRms);
}

// The duration of a path's volume change is a fade in even steps of decibels.
TEST_F(PathTest, PathVolumeFadesOverItsDuration) {
    DownloadSine();
    auto seg = LongNote(6);
    Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(500));
    ASSERT_EQ(m_path->SetVolume(-1200, 1000), S_OK);
    os::AdvanceTo(os::MsToTicks(2600));
    const auto& out = Samples();
    // Taken before the fade begins, from the same note, so the level of the instrument cancels
    // out.
    const double ref = Rms(Left(out, Frames(0.3 * kRate), Frames(0.5 * kRate)));
    ASSERT_GT(ref, 0);
    // The fade starts where the mixer is (the write latency ahead) and ends 1 s later.
    EXPECT_NEAR(LevelDb(out, 0.50, 0.51, ref), 0.0, 0.3);
    // 12 dB over 1 s is 3 dB each quarter second. The window is centred on 0.76 s, which gives -3
    // dB for a fade that begins near 0.51 s; the next two follow at the same spacing.
    EXPECT_NEAR(LevelDb(out, 0.745, 0.775, ref), -3.0, 0.4);
    EXPECT_NEAR(LevelDb(out, 0.995, 1.025, ref), -6.0, 0.4);
    EXPECT_NEAR(LevelDb(out, 1.245, 1.275, ref), -9.0, 0.4);
    EXPECT_NEAR(LevelDb(out, 1.6, 2.4, ref), -12.0, 0.2);
    // No step within the fade: neighbouring windows of two periods differ by the slope only
    // (12 dB/s is 0.054 dB per window).
    for (Frames f = Frames(0.52 * kRate); f < Frames(1.5 * kRate); f += 200) {
        const double a = Rms(Left(out, f, f + 200));
        const double b = Rms(Left(out, f + 200, f + 400));
        ASSERT_LT(std::fabs(20 * std::log10(b / a) + 0.054), 0.03) << f;
    }
}

// A path switched off is not heard, whatever still sounds in it; on again, it is.
TEST_F(PathTest, DeactivatedPathIsSilentUntilActivatedAgain) {
    DownloadSine();
    // The note lasts 2 s and is played once. Hearing it after reactivation shows that it kept
    // running while the path was off and was not started anew.
    auto seg = LongNote(4);
    Play(seg.Get());
    os::AdvanceTo(os::MsToTicks(500));
    ASSERT_EQ(m_path->Activate(FALSE), S_OK);
    os::AdvanceTo(os::MsToTicks(900));
    ASSERT_EQ(m_path->Activate(TRUE), S_OK);
    os::AdvanceTo(os::MsToTicks(1400));
    const auto& out = Samples();
    EXPECT_GT(Rms(Left(out, Frames(0.3 * kRate), Frames(0.5 * kRate))), 0.01);
    // Exactly zero and not just quiet. The window opens 20 ms after the switch, to leave room for
    // sound that had already been rendered ahead.
    EXPECT_EQ(Rms(Left(out, Frames(0.52 * kRate), Frames(0.9 * kRate))), 0.0);
    EXPECT_GT(Rms(Left(out, Frames(0.95 * kRate), Frames(1.3 * kRate))), 0.01);
}

}  // namespace
