// The device side: the port list, external MIDI ports on the loopback (and the
// real sequencer where the machine has one), music buffers, the synthesizer
// port's properties, and collections downloaded to it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicCollection.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/files/Streams.h"
#include "platform/music/sound/MidiBackend.h"
#include "platform/music/sound/MusicBuffer.h"
#include "platform/music/sound/SoundFontBank.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/Text.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/platform/music/sound/SignalAnalysis.h"
#include "tests/platform/music/sound/TestFiles.h"

namespace {

using music::CSynthPort;

// A failed creation is reported with EXPECT, because gtest's ASSERT macros return void and can't
// be used in a function that has a result. The caller gets whatever pointer came back.
ComPtr<IDirectMusic8> CreateDirectMusic() {
    ComPtr<IDirectMusic8> dm;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8,
                               dm.ReleaseAndGetVoidAddress()),
              S_OK);
    return dm;
}

// The name is the UTF-8 form of caps.wszDescription, so tests can compare it with plain literals.
struct PortEntry {
    DMUS_PORTCAPS caps;
    std::string name;
};

// Asks for index 0, 1, 2 and so on until EnumPort stops answering S_OK. The proper end is S_FALSE.
// Any other code is recorded as a failure but ends the walk too, so an error can't loop forever.
std::vector<PortEntry> AllPorts(IDirectMusic8* dm) {
    std::vector<PortEntry> out;
    for (DWORD i = 0;; ++i) {
        PortEntry e{};
        // The caller states the size before the call. EnumPort refuses a wrong one, as the 12-byte
        // case in the first test shows.
        e.caps.dwSize = sizeof e.caps;
        const HRESULT hr = dm->EnumPort(i, &e.caps);
        if (hr != S_OK) {
            EXPECT_EQ(hr, S_FALSE);
            break;
        }
        e.name = os::Utf16ToUtf8(os::FieldView(e.caps.wszDescription));
        out.push_back(e);
    }
    return out;
}

// The filter the audio system applies: external MIDI outputs only.
bool IsExternalOutput(const DMUS_PORTCAPS& c) {
    // Every condition has to hold. Port 0, the built-in synthesizer, carries the DIRECTSOUND and
    // WAVE flags and has 2 audio channels, so it fails three of the four.
    return (c.dwClass & DMUS_PC_OUTPUTCLASS) && !(c.dwFlags & DMUS_PC_DIRECTSOUND) &&
           !(c.dwFlags & DMUS_PC_WAVE) && c.dwMaxAudioChannels == 0;
}

// Gives each test a simulated clock at 0, a loopback MIDI backend with three named ports and an
// output that renders to memory. Tests refer to ports by index: 0 is the built-in synthesizer, 1
// "Keys Out", 2 the FLUID client and 3 "Drum Module", so a change to the AddPort calls shifts
// those numbers.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting at 0 makes every time in the tests absolute: MsToTicks(250) is 250 ms into the
        // test, however fast the machine runs.
        ASSERT_TRUE(os::UseSimulatedClock(0));
        m_loop = std::make_shared<music::CLoopbackMidiBackend>();
        m_loop->AddPort("Keys Out");
        // The second argument marks the client as a synthesizer. It is still enumerated, but must
        // not pass for an external output or be opened as one.
        m_loop->AddPort("FLUID Synth (1234)", true);
        m_loop->AddPort("Drum Module");
        music::SetMidiBackend(m_loop);
        music::SoundOutputConfig cfg;
        cfg.kind = music::SoundOutputConfig::Kind::Memory;
        // Two seconds at 44100 Hz, more than the 900 ms that the longest test on this fixture
        // plays.
        cfg.memoryFrames = 44100 * 2;
        // Tests that listen to the output bring their own instruments, so the pitches they measure
        // don't depend on a font installed on the machine.
        cfg.soundFont = "none";
        // This has to come before a test creates its port: the tests cast the port's sink to
        // CMemorySink, which is right only under this configuration.
        music::SetSoundOutput(cfg);
    }
    void TearDown() override {
        // Both settings are made through free functions and outlive the fixture object, so they
        // are cleared here and the next test doesn't inherit this loopback or memory output.
        music::SetMidiBackend(nullptr);
        music::SetSoundOutput({});
    }
    std::shared_ptr<music::CLoopbackMidiBackend> m_loop;
};

TEST_F(PortTest, EnumerationKeepsSynthesizersOutOfTheExternalTable) {
    auto dm = CreateDirectMusic();
    const auto ports = AllPorts(dm.Get());
    // One built-in synthesizer and the three loopback ports, in the order SetUp added them.
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_TRUE(ports[0].caps.dwFlags & DMUS_PC_DIRECTSOUND);
    EXPECT_TRUE(ports[0].caps.dwFlags & DMUS_PC_WAVE);
    EXPECT_EQ(ports[0].caps.dwMaxAudioChannels, 2u);
    std::vector<std::string> external;
    for (const auto& p : ports)
        if (IsExternalOutput(p.caps)) external.push_back(p.name);
    EXPECT_EQ(external, (std::vector<std::string>{"Keys Out", "Drum Module"}));
    // Identifiers are stable across enumerations and distinct.
    const auto again = AllPorts(dm.Get());
    // Callers take a guidPort from one enumeration and hand it to CreatePort later, which works
    // only if it stays the same.
    EXPECT_TRUE(again[1].caps.guidPort == ports[1].caps.guidPort);
    EXPECT_FALSE(ports[1].caps.guidPort == ports[3].caps.guidPort);
    DMUS_PORTCAPS bad{};
    bad.dwSize = 12;
    EXPECT_EQ(dm->EnumPort(0, &bad), E_INVALIDARG);
}

TEST_F(PortTest, ExternalPortSendsAtOnceWhateverTheTime) {
    auto dm = CreateDirectMusic();
    const auto ports = AllPorts(dm.Get());
    DMUS_PORTPARAMS8 params{};
    params.dwSize = sizeof params;
    // Only the fields named in this mask are meant to count; here that is the channel group count.
    params.dwValidParams = DMUS_PORTPARAMS_CHANNELGROUPS;
    params.dwChannelGroups = 1;
    ComPtr<IDirectMusicPort> port;
    ASSERT_EQ(
        dm->CreatePort(ports[1].caps.guidPort, &params, port.ReleaseAndGetAddressOf(), nullptr),
        S_OK);
    // A synthesizer client cannot be opened as an external output.
    ComPtr<IDirectMusicPort> synthClient;
    EXPECT_TRUE(FAILED(dm->CreatePort(ports[2].caps.guidPort, &params,
                                      synthClient.ReleaseAndGetAddressOf(), nullptr)));
    // The last field is the buffer's size in bytes. A short message takes 24 of them, so 40 bytes
    // hold one event and not two.
    DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 40};
    ComPtr<IDirectMusicBuffer> buffer;
    ASSERT_EQ(dm->CreateMusicBuffer(&desc, buffer.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(port->GetLatencyClock(clock.ReleaseAndGetAddressOf()), S_OK);
    // The clock is moved after the port exists, so the reading below shows that the latency clock
    // follows it. An external port adds no latency: its clock reads exactly 250 ms.
    os::AdvanceTo(os::MsToTicks(250));
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    EXPECT_EQ(now, os::MsToTicks(250));
    // Inactive ports refuse; activated, a message stamped far in the future leaves now.
    ASSERT_EQ(buffer->PackStructured(now + os::MsToTicks(5000), 0, 0x00403C91), S_OK);
    EXPECT_EQ(port->PlayBuffer(buffer.Get()), DMUS_E_SYNTHINACTIVE);
    ASSERT_EQ(port->Activate(TRUE), S_OK);
    ASSERT_EQ(port->PlayBuffer(buffer.Get()), S_OK);
    const auto sent = m_loop->SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, "Keys Out");
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x91, 0x3C, 0x40}));
    // The event was stamped for 5250 ms, yet it went out at 250 ms. The port does not hold events
    // back, so timing them is left to the caller.
    EXPECT_EQ(sent[0].time, os::MsToTicks(250));
    EXPECT_EQ(m_loop->OpenCount("Keys Out"), 1);
}

TEST(MusicBufferTest, PacksEventsInOrderAndRefusesWhenFull) {
    DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 40};
    ComPtr<IDirectMusicBuffer> b;
    ASSERT_EQ(music::CreateMusicBuffer(&desc, b.ReleaseAndGetAddressOf()), S_OK);
    // A program change has one data byte, so only C3 and 7F are stored and the upper bytes of the
    // word are dropped.
    EXPECT_EQ(b->PackStructured(1000, 0, 0x00007FC3), S_OK);  // program change: 2 bytes
    // With 24 bytes in use, another 24 would make 48, over the 40 available. The event is refused
    // whole, and the used count below stays at 24.
    EXPECT_EQ(b->PackStructured(2000, 0, 0x00403C90), DMUS_E_BUFFER_FULL);
    DWORD used = 0;
    b->GetUsedBytes(&used);
    EXPECT_EQ(used, 24u);
    REFERENCE_TIME rt = 0;
    // The group starts at 9 so that the 0 expected below must have been written by the call.
    DWORD group = 9, length = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(b->GetNextEvent(&rt, &group, &length, &data), S_OK);
    EXPECT_EQ(rt, 1000);
    EXPECT_EQ(group, 0u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(data[0], 0xC3);
    EXPECT_EQ(data[1], 0x7F);
    // The refused note left no partial event behind the first one.
    EXPECT_EQ(b->GetNextEvent(&rt, &group, &length, &data), S_FALSE);
    // Eight bytes can't hold even one 24-byte event, so creation itself is refused.
    DMUS_BUFFERDESC tiny{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 8};
    EXPECT_EQ(music::CreateMusicBuffer(&tiny, b.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST(AlsaSequencerTest, RealSequencerPortsWhereTheMachineHasThem) {
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no ALSA sequencer here";
    auto backend = music::CreateAlsaMidiBackend();
    ASSERT_NE(backend, nullptr);
    for (const auto& p : backend->Enumerate()) {
        EXPECT_FALSE(p.name.empty());
        // Synthesizer clients are listed but not opened, in keeping with how the ports treat them.
        if (p.synthesizer) continue;
        auto c = backend->Open(p);
        ASSERT_NE(c, nullptr) << p.name;
        // Controller 123 is "all notes off" on the first channel, so whatever real device is
        // attached receives a valid message without making a sound.
        const std::uint8_t allOff[3] = {0xB0, 123, 0};
        EXPECT_TRUE(c->Send(allOff, 3));
    }
}

TEST_F(PortTest, SynthPortPropertiesSetLatencyAndPeriod) {
    auto dm = CreateDirectMusic();
    ComPtr<IDirectMusicPort> port;
    // GUID_NULL asks for the default port, here the software synthesizer, and null parameters
    // leave its defaults in place.
    ASSERT_EQ(dm->CreatePort(GUID_NULL, nullptr, port.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ComPtr<IKsControl> ks;
    ASSERT_EQ(port.As(&ks), S_OK);
    // Each property is set and then read back through the same KSPROPERTY, with only the flag
    // changed. The two values differ, so mixing up the two properties would show.
    for (auto [set, value] :
         {std::pair{GUID_DMUS_PROP_WritePeriod, 3u}, std::pair{GUID_DMUS_PROP_WriteLatency, 25u}}) {
        KSPROPERTY prop{set, 0, KSPROPERTY_TYPE_SET};
        DWORD v = value;
        ULONG got = 0;
        ASSERT_EQ(ks->KsProperty(&prop, sizeof prop, &v, sizeof v, &got), S_OK);
        prop.Flags = KSPROPERTY_TYPE_GET;
        // Zero is neither of the values set, so a match proves that the get call filled it in.
        DWORD back = 0;
        ASSERT_EQ(ks->KsProperty(&prop, sizeof prop, &back, sizeof back, &got), S_OK);
        EXPECT_EQ(back, value);
        EXPECT_EQ(got, sizeof(DWORD));
    }
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(port->GetLatencyClock(clock.ReleaseAndGetAddressOf()), S_OK);
    REFERENCE_TIME t = 0;
    clock->GetTime(&t);
    // The synthesizer's latency clock runs ahead of the real one by the write latency of 25 ms,
    // and the period of 3 ms adds nothing. The simulated clock stands still between the two
    // readings, so the comparison can be exact.
    EXPECT_EQ(t, os::ClockNow() + os::MsToTicks(25));
    // A property set the port doesn't know must be an error, not silently accepted.
    KSPROPERTY other{GUID_NULL, 0, KSPROPERTY_TYPE_SET};
    DWORD v = 1;
    EXPECT_TRUE(FAILED(ks->KsProperty(&other, sizeof other, &v, sizeof v, nullptr)));
    port->Activate(FALSE);
}

// Loads straight through IPersistStream, without the loader. The collection is returned even when
// Load fails, with the outcome in *result, so a caller can check what a failed load leaves behind.
ComPtr<IDirectMusicCollection> LoadCollection(const std::vector<std::uint8_t>& bytes,
                                              HRESULT* result) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectMusicCollection, nullptr, CLSCTX_INPROC,
                               IPersistStream::kIid, persist.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IStream> stream;
    EXPECT_EQ(
        music::CreateMemoryStream(bytes.data(), bytes.size(), stream.ReleaseAndGetAddressOf()),
        S_OK);
    *result = persist->Load(stream.Get());
    return persist.As<IDirectMusicCollection>();
}

TEST_F(PortTest, CollectionFromAStreamEnumeratesAndSoundsAtItsSamplePitch) {
    fixtures::DlsInstrument lead;
    lead.name = "Lead Sine";
    lead.program = 12;
    lead.bankMsb = 1;
    fixtures::DlsInstrument kit;
    kit.name = "Kit";
    kit.drum = true;
    // An octave above the lead's 441 Hz, so the pitch measured at the end would give away the
    // wrong instrument.
    kit.frequencyHz = 882;
    HRESULT hr = E_FAIL;
    auto collection = LoadCollection(fixtures::MakeDls({lead, kit}, "Test Set"), &hr);
    ASSERT_EQ(hr, S_OK);
    DWORD patch = 0;
    WCHAR name[64];
    ASSERT_EQ(collection->EnumInstrument(0, &patch, name, 64), S_OK);
    // The bank's high byte sits in bits 16 to 23 and the program in the low bits: bank 1 and
    // program 12 (0x0C) give 0x0001000C.
    EXPECT_EQ(patch, 0x0001000Cu);
    EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(name)), "Lead Sine");
    ASSERT_EQ(collection->EnumInstrument(1, &patch, name, 3), S_OK);
    // The top bit marks a drum kit; the kit's bank and program are both 0.
    EXPECT_EQ(patch, 0x80000000u);
    EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(name)), "Ki");  // cut to the buffer, terminated
    EXPECT_EQ(collection->EnumInstrument(2, &patch, name, 64), S_FALSE);
    ComPtr<IDirectMusicObject> object;
    ASSERT_EQ(collection.As(&object), S_OK);
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(object->GetDescriptor(&desc), S_OK);
    EXPECT_TRUE(desc.dwValidData & DMUS_OBJ_NAME);
    EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(desc.wszName)), "Test Set");

    ComPtr<IDirectMusicInstrument> instrument;
    EXPECT_TRUE(FAILED(collection->GetInstrument(5, instrument.ReleaseAndGetAddressOf())));
    ASSERT_EQ(collection->GetInstrument(0x0001000C, instrument.ReleaseAndGetAddressOf()), S_OK);
    auto dm = CreateDirectMusic();
    ComPtr<IDirectMusicPort> port;
    ASSERT_EQ(dm->CreatePort(GUID_NULL, nullptr, port.ReleaseAndGetAddressOf(), nullptr), S_OK);
    // Gets from the COM interface to the implementation, for the engine and sink that the
    // interface doesn't expose.
    CSynthPort* synth = CSynthPort::FromUnknown(port.Get());
    ASSERT_NE(synth, nullptr);
    const music::BusId bus = synth->Engine()->CreateBus(false);
    // Channels 0 to 15 go to one bus, which gives channel 0, used below, somewhere to sound.
    synth->Engine()->MapPChannels(0, 16, bus);
    ComPtr<IDirectMusicDownloadedInstrument> downloaded;
    ASSERT_EQ(
        port->DownloadInstrument(instrument.Get(), downloaded.ReleaseAndGetAddressOf(), nullptr, 0),
        S_OK);
    // Program 12 in bank 1 is the patch just downloaded. The change is stamped 10 ms before the
    // note, since a note plays the patch its channel has when it starts.
    synth->Patch(os::MsToTicks(20), 0, 12, 1, 0);
    synth->NoteOn(os::MsToTicks(30), 0, 69, 100);
    os::AdvanceTo(os::MsToTicks(400));
    // Rendering is stopped before the sink's samples are read by reference.
    port->Activate(FALSE);
    const auto& out = static_cast<music::CMemorySink*>(synth->Sink())->Samples();
    // Frames 3000 to 15000 are about 68 to 340 ms, clear of the attack at 30 ms and the end at 400
    // ms. Note 69 plays the sample at its recorded pitch.
    EXPECT_NEAR(sound_test::DominantFrequency(sound_test::Left(out, 3000, 15000), 44100), 441.0,
                2.5);
    EXPECT_EQ(port->UnloadInstrument(downloaded.Get()), S_OK);
    // The first unload ended the download, so the same object is no longer known to the port.
    EXPECT_EQ(port->UnloadInstrument(downloaded.Get()), DMUS_E_NOT_DOWNLOADED_TO_PORT);
}

TEST_F(PortTest, CorruptCollectionStreamsFailTheirLoad) {
    auto good = fixtures::MakeDls({fixtures::DlsInstrument{}});
    // In order: no data, a lone tag with no size, a real collection cut off inside its headers,
    // and bytes that aren't RIFF at all.
    std::vector<std::vector<std::uint8_t>> cases = {
        {},
        {'R', 'I', 'F', 'F'},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 40),
        std::vector<std::uint8_t>(300, 0xAB),
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        HRESULT hr = S_OK;
        auto c = LoadCollection(cases[i], &hr);
        EXPECT_TRUE(FAILED(hr)) << i;
        DWORD patch = 0;
        // A failed load leaves a usable object with no instruments, so even index 0 is past the
        // end.
        EXPECT_EQ(c->EnumInstrument(0, &patch, nullptr, 0), S_FALSE) << i;
    }
}

}  // namespace

namespace {

TEST(DeviceSinkTest, NoSoundCardFailsCleanlyAndThePortStillRenders) {
    music::CSoundEngine engine;
    ASSERT_EQ(engine.Init({}), S_OK);
    ASSERT_TRUE(os::UseSimulatedClock(0));
    {
        music::CDeviceSink sink;  // the device belongs to the wall clock only
        EXPECT_EQ(sink.Start(&engine), E_FAIL);
        EXPECT_FALSE(sink.Running());
    }
    // The first sink is gone by now: its block ends before the clock is switched.
    ASSERT_TRUE(os::UseWallClock());
    {
        music::CDeviceSink sink;
        const HRESULT hr = sink.Start(&engine);
        // Start must succeed exactly when a device is present, so the test holds on machines with
        // and without a sound card.
        EXPECT_EQ(SUCCEEDED(hr), music::CDeviceSink::DeviceAvailable());
        EXPECT_EQ(sink.Running(), SUCCEEDED(hr));
        // Also reached when Start failed, so Stop has to accept a sink that never ran.
        sink.Stop();
        EXPECT_FALSE(sink.Running());
    }
    music::SetSoundOutput({});
    ComPtr<IDirectMusic8> dm;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8,
                               dm.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IDirectMusicPort> port;
    ASSERT_EQ(dm->CreatePort(GUID_NULL, nullptr, port.ReleaseAndGetAddressOf(), nullptr), S_OK);
    CSynthPort* synth = CSynthPort::FromUnknown(port.Get());
    ASSERT_NE(synth, nullptr);
    ASSERT_NE(synth->Sink(), nullptr);
    EXPECT_TRUE(synth->Sink()->Running());  // the device, or the null sink in its place
    EXPECT_EQ(port->Activate(FALSE), S_OK);
    EXPECT_FALSE(synth->Sink()->Running());
    // The clock is process-wide; this keeps later tests off the wall clock.
    ASSERT_TRUE(os::UseSimulatedClock(0));
}

}  // namespace

namespace {

TEST_F(PortTest, CurveValuesBendAndSilenceAtTheirTimes) {
    auto dm = CreateDirectMusic();
    ComPtr<IDirectMusicPort> port;
    ASSERT_EQ(dm->CreatePort(GUID_NULL, nullptr, port.ReleaseAndGetAddressOf(), nullptr), S_OK);
    CSynthPort* synth = CSynthPort::FromUnknown(port.Get());
    const music::BusId bus = synth->Engine()->CreateBus(false);
    synth->Engine()->MapPChannels(0, 16, bus);
    const std::string path = sound_test::TempPath("curve.dls");
    ASSERT_TRUE(fixtures::WriteDls(path, {fixtures::DlsInstrument{}}));
    int font = -1;
    ASSERT_EQ(synth->Engine()->Bank().LoadFile(path, &font), S_OK);
    // Routes patch 0 straight to the loaded font, with no collection or download involved. Channel
    // 3 gets no program change, so it plays patch 0.
    ASSERT_EQ(synth->Engine()->Bank().Route(0, font), S_OK);
    const auto ms = [](int v) { return os::MsToTicks(v); };
    synth->NoteOn(ms(10), 3, 69, 100);
    // 16383 is the top of the 14-bit bend range. Two semitones up from 441 Hz is 441 * 2^(2/12),
    // about 495 Hz.
    synth->CurveValue(ms(300), 3, DMUS_CURVET_PBCURVE, 0, 0, 16383);  // + 2 semitones
    synth->CurveValue(ms(600), 3, DMUS_CURVET_CCCURVE, 7, 0, 0);      // channel volume 0
    os::AdvanceTo(ms(900));
    port->Activate(FALSE);
    const auto& out = static_cast<music::CMemorySink*>(synth->Sink())->Samples();
    using sound_test::DominantFrequency;
    using sound_test::Left;
    // The three windows sit between the events: about 45 to 272 ms before the bend at 300, 340 to
    // 567 ms before the volume change at 600, and 635 to 862 ms after it. The note is never
    // released, so the final silence can come only from controller 7.
    EXPECT_NEAR(DominantFrequency(Left(out, 2000, 12000), 44100), 441.0, 2.5);
    EXPECT_NEAR(DominantFrequency(Left(out, 15000, 25000), 44100), 441.0 * std::pow(2.0, 2 / 12.0),
                3.0);
    EXPECT_LT(sound_test::Rms(Left(out, 28000, 38000)), 1e-4);
}

}  // namespace

namespace {

// A card whose crystal runs off the system clock, simulated callback by callback
// over twenty minutes: the stream's clock mapping follows it, so the render head
// keeps the lead it settled at instead of drifting seconds away.
TEST(DeviceSinkTest, DriftFollowerKeepsTheStreamOnTheClock) {
    using music::Frames;
    // ppm is how far the card's rate is off, positive for fast; jitterMs is the most a callback
    // comes early or late.
    struct Case {
        double ppm;
        double jitterMs;
    };
    for (const Case c : {Case{100, 0}, Case{-100, 0}, Case{300, 1.5}, Case{0, 1.5}}) {
        music::CSoundEngine engine;
        ASSERT_EQ(engine.Init({}), S_OK);
        engine.StartStream(0);
        music::CDriftFollower follower;
        const double deviceRate = 44100.0 * (1 + c.ppm * 1e-6);
        // 441 frames are 10 ms, so the 120000 callbacks below make 1200 seconds.
        const Frames period = 441;
        std::uint32_t seed = 12345;
        Frames rendered = 3 * period;  // the card's buffers are filled first
        // The lead of the render head over the clock, averaged over 10 s windows.
        double sum = 0, first = 0, worst = 0;
        for (int i = 1; i <= 120000; ++i) {
            // A fixed seed and wrapping 32-bit arithmetic give the same jitter on every run. The
            // top 24 bits are scaled to the range from -jitterMs up to jitterMs.
            seed = seed * 1664525u + 1013904223u;
            const double jitter = ((seed >> 8) / double(1 << 24) - 0.5) * 2 * c.jitterMs;
            // The card has played what was rendered less the three periods still in its buffers.
            // Dividing by its true rate gives the system time of this callback.
            const double seconds = (rendered - 3 * period) / deviceRate + jitter / 1000;
            const auto now = static_cast<os::ClockTicks>(seconds * os::kTicksPerSecond);
            // Step compares the render head with the clock's frame and returns a correction, 0 for
            // none. The engine takes it with the sign turned round, and TimeToFrame below already
            // reads the corrected mapping.
            const Frames shift = follower.Step(rendered, engine.TimeToFrame(now));
            if (shift) engine.ShiftStreamStart(-shift);
            sum += static_cast<double>(rendered - engine.TimeToFrame(now));
            if (i % 1000 == 0) {
                const double mean = sum / 1000;
                sum = 0;
                // The first window is the baseline: the test limits how far the lead moves, not
                // how large it is. Averaging 1000 callbacks keeps the jitter out of the figure.
                if (i == 1000) first = mean;
                worst = std::max(worst, std::fabs(mean - first));
            }
            rendered += period;
        }
        // Uncorrected, 100 ppm would be 5292 frames off after twenty minutes.
        EXPECT_LE(worst, 1.5 * music::CDriftFollower::kDeadBand) << c.ppm << " ppm";
        engine.StopStream();
    }
}

// Read ahead of any program lock, the GM collection a program then loads through
// the loader is the one already read, not a second reading.
TEST(GMCollectionAhead, TheLoaderSharesTheCollectionReadAhead) {
    const std::string path = music::DefaultGMCollectionPath();
    if (path.empty()) GTEST_SKIP() << "no GM sound font installed";
    // S_OK is possible only for the first call in the process, so no earlier test may make it.
    ASSERT_EQ(music::LoadDefaultGMCollectionAhead(), S_OK);
    EXPECT_EQ(music::LoadDefaultGMCollectionAhead(), S_FALSE);  // once per process
    ComPtr<IDirectMusicLoader8> loader;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicLoader8, loader.ReleaseAndGetVoidAddress()),
              S_OK);
    DMUS_OBJECTDESC d{};
    d.dwSize = sizeof d;
    // Found by class and object GUID alone; no file name is given.
    d.dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS;
    d.guidClass = CLSID_DirectMusicCollection;
    d.guidObject = GUID_DefaultGMCollection;
    ComPtr<IDirectMusicCollection> gm;
    ASSERT_EQ(loader->GetObject(&d, IID_IDirectMusicCollection, gm.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IDirectMusicInstrument> piano;
    ASSERT_EQ(gm->GetInstrument(0, piano.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<music::IInstrumentSource> source;
    ASSERT_EQ(
        piano->QueryInterface(music::IInstrumentSource::kIid, source.ReleaseAndGetVoidAddress()),
        S_OK);
    int ahead = -1;
    // Asking the shared store for the same path yields the id of the font it already holds. If the
    // loader had read the file separately, the ids would differ.
    ASSERT_EQ(music::CFontStore::Shared()->LoadFile(path, &ahead), S_OK);
    EXPECT_EQ(source->FontId(), ahead);
}

}  // namespace

namespace {

// The rchar count covers bytes returned by read calls even when they come from the page cache, so
// rereading a cached file still shows. A negative result means the count can't be had.
long long BytesRead() {
    return sound_test::ProcessIo("rchar:");
}

// A collection the loader reads from a file and the same file as a synthesizer's
// base font (by another name too) are one font: whichever comes second reads
// nothing of the samples, not even to compare them.
TEST(CollectionFileShare, TheSecondLoadOfAFileReadsNoneOfItsSamples) {
    if (BytesRead() < 0) GTEST_SKIP() << "no /proc/self/io";
    ComPtr<IDirectMusicLoader8> loader;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicLoader8, loader.ReleaseAndGetVoidAddress()),
              S_OK);
    fixtures::DlsInstrument big;
    big.frames = 441000;  // 882 KB of samples
    const std::size_t bytes = fixtures::MakeDls({big}).size();
    // Both orders are tried, each with its own file, so the second round doesn't start from a path
    // already loaded.
    for (const bool loaderFirst : {true, false}) {
        const std::string path = sound_test::TempPath(loaderFirst ? "first.dls" : "second.dls");
        ASSERT_TRUE(fixtures::WriteDls(path, {big}, "Shared Set"));
        const std::string alias = path + ".link";
        // The base font is loaded through the link, so the two names differ and only the file
        // behind them can tell that they match.
        ASSERT_EQ(::symlink(path.c_str(), alias.c_str()), 0);
        int font = -1;
        ComPtr<IDirectMusicCollection> collection;
        auto viaLoader = [&] {
            DMUS_OBJECTDESC d{};
            d.dwSize = sizeof d;
            d.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH;
            d.guidClass = CLSID_DirectMusicCollection;
            os::CopyToField(d.wszFileName, path);
            ASSERT_EQ(loader->GetObject(&d, IID_IDirectMusicCollection,
                                        collection.ReleaseAndGetVoidAddress()),
                      S_OK);
        };
        auto asBaseFont = [&] {
            ASSERT_EQ(music::CFontStore::Shared()->LoadFile(alias, &font), S_OK);
        };
        if (loaderFirst)
            viaLoader();
        else
            asBaseFont();
        // Taken after the first load, so only the second one is measured.
        const long long before = BytesRead();
        if (loaderFirst)
            asBaseFont();
        else
            viaLoader();
        // An eighth is about 110 KB: room for headers and names, but far less than the 882 KB of
        // samples.
        EXPECT_LT(BytesRead() - before, static_cast<long long>(bytes / 8)) << loaderFirst;
        ComPtr<IDirectMusicInstrument> instrument;
        ASSERT_EQ(collection->GetInstrument(0, instrument.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<music::IInstrumentSource> source;
        ASSERT_EQ(instrument->QueryInterface(music::IInstrumentSource::kIid,
                                             source.ReleaseAndGetVoidAddress()),
                  S_OK);
        EXPECT_EQ(source->FontId(), font) << loaderFirst;
        ComPtr<IDirectMusicObject> object;
        ASSERT_EQ(collection.As(&object), S_OK);
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        ASSERT_EQ(object->GetDescriptor(&desc), S_OK);
        // Holds in both rounds, so a collection built on a font already loaded must still get its
        // name.
        EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(desc.wszName)), "Shared Set");
    }
}

}  // namespace
