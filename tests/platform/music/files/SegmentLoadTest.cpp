// Segment files through the loader into the engine's segments: the content
// decides how a file is read, whatever its name says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/os/Text.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/WaveWriter.h"

namespace {

// Writes files into a scratch directory, loads them by bare name through a DirectMusic loader and
// checks the segments that come back. SetUp points the loader's search directory at the scratch
// directory, so PutBytes and Load can be given the same names. Song supplies the MIDI input that
// most checks build on: two tempos and a last note that ends at 6.5 quarters. Lengths are compared
// in music time, which has 768 ticks to a quarter whatever resolution the file used.
class SegmentLoadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDirectMusicLoader8, m_loader.ReleaseAndGetVoidAddress()),
                  S_OK);
        std::u16string dir = os::Utf8ToUtf16(m_dir);
        ASSERT_EQ(m_loader->SetSearchDirectory(GUID_DirectMusicAllTypes, dir.c_str(), FALSE), S_OK);
    }
    // Lets go of the loader before the members, the scratch directory among them, are destroyed.
    void TearDown() override { m_loader = nullptr; }

    // The stream is a temporary, so it is closed at the end of the statement and the bytes are on
    // file before Load opens it. An empty vector still creates a file, of zero length.
    void PutBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(m_dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Hands back the raw HRESULT so that tests can expect failure as well as success.
    HRESULT Load(const std::string& name, ComPtr<IDirectMusicSegment8>* out) {
        std::u16string w = os::Utf8ToUtf16(name);
        return m_loader->LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8,
                                            w.c_str(), out->ReleaseAndGetVoidAddress());
    }

    static MUSIC_TIME Length(IDirectMusicSegment8* s) {
        // Starts at -1 so that a call that leaves the value untouched can't pass for a length of
        // zero.
        MUSIC_TIME t = -1;
        EXPECT_EQ(s->GetLength(&t), S_OK);
        return t;
    }

    static double Tempo(IDirectMusicSegment8* s, MUSIC_TIME at) {
        DMUS_TEMPO_PARAM p{};
        MUSIC_TIME next = 0;
        // The group mask 0xFFFFFFFF asks across all track groups, and index 0 takes the first
        // tempo track found there.
        EXPECT_EQ(s->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, at, &next, &p), S_OK);
        return p.dblTempo;
    }

    static music::MidiFileWriter Song() {
        music::MidiFileWriter w(1, 480);
        w.Tempo(0, 0, 90);
        w.Tempo(0, 480 * 4, 150);
        int t = w.AddTrack();
        w.Note(t, 0, 480, 0, 60, 100);
        w.Note(t, 480 * 6, 240, 1, 64, 100);  // ends at 6.5 quarters
        return w;
    }

    // Must stay above m_dir, whose initializer calls it: members are initialized in the order of
    // declaration.
    fixtures::TempDir m_scratch;
    const std::string m_dir = m_scratch.dir();
    ComPtr<IDirectMusicLoader8> m_loader;
};

TEST_F(SegmentLoadTest, MidiFileBecomesASegmentWithItsLengthAndTempo) {
    PutBytes("song.mid", Song().Bytes());
    ComPtr<IDirectMusicSegment8> seg;
    ASSERT_EQ(Load("song.mid", &seg), S_OK);
    // The last note ends at file tick 480 * 6 + 240 = 3120; scaled by 768 / 480 that is 4992.
    EXPECT_EQ(Length(seg.Get()), 768 * 6 + 384);
    // MIDI stores a tempo as whole microseconds per quarter, so 90 BPM (666666.67) comes back
    // slightly off; hence the tolerance.
    EXPECT_NEAR(Tempo(seg.Get(), 0), 90.0, 1e-3);
    EXPECT_NEAR(Tempo(seg.Get(), 768 * 5), 150.0, 1e-3);
}

// Names lie: an RMID named .sgt, a MIDI file named .wav, a wave named .mid.
TEST_F(SegmentLoadTest, ContentDecidesNotTheName) {
    PutBytes("rmid.sgt", Song().RmidBytes());
    PutBytes("midi.wav", Song().Bytes());
    PutBytes("wave.mid", fixtures::WaveFileBytes({22050, 1, fixtures::WaveSampleFormat::Int16},
                                                 fixtures::Sine(440, 22050, 22050)));
    ComPtr<IDirectMusicSegment8> a, b, c;
    ASSERT_EQ(Load("rmid.sgt", &a), S_OK);
    ASSERT_EQ(Load("midi.wav", &b), S_OK);
    ASSERT_EQ(Load("wave.mid", &c), S_OK);
    EXPECT_EQ(Length(a.Get()), 768 * 6 + 384);
    EXPECT_EQ(Length(b.Get()), 768 * 6 + 384);
    // One second at the default 120 BPM is two quarters.
    EXPECT_EQ(Length(c.Get()), 1536);
}

TEST_F(SegmentLoadTest, UnreadableFilesFailAndStayUnknown) {
    std::vector<std::uint8_t> truncated = Song().Bytes();
    // The cut leaves the last track chunk shorter than its header declares.
    truncated.resize(truncated.size() - 3);
    PutBytes("cut.mid", truncated);
    PutBytes("text.sgt", {'n', 'o', 't', ' ', 'm', 'u', 's', 'i', 'c'});
    PutBytes("empty.wav", {});
    for (const char* name : {"cut.mid", "text.sgt", "empty.wav", "missing.mid"}) {
        ComPtr<IDirectMusicSegment8> s;
        EXPECT_TRUE(FAILED(Load(name, &s))) << name;
        EXPECT_FALSE(s) << name;
    }
    DMUS_OBJECTDESC d{};
    // S_FALSE at index 0 means the list is empty: a failed load leaves no entry behind.
    EXPECT_EQ(m_loader->EnumObject(CLSID_DirectMusicSegment, 0, &d), S_FALSE);
}

TEST_F(SegmentLoadTest, CachedSegmentIsSharedAndDescribesItsFile) {
    PutBytes("Song.MID", Song().Bytes());
    ComPtr<IDirectMusicSegment8> a, b;
    ASSERT_EQ(Load("Song.MID", &a), S_OK);
    ASSERT_EQ(Load("song.mid", &b), S_OK);
    // The names differ in case alone, yet both loads must give the same object, not an equal copy.
    EXPECT_EQ(a, b);
    auto obj = a.As<IDirectMusicObject>();
    ASSERT_TRUE(obj);
    DMUS_OBJECTDESC d{};
    ASSERT_EQ(obj->GetDescriptor(&d), S_OK);
    EXPECT_EQ(d.guidClass, CLSID_DirectMusicSegment);
    ASSERT_TRUE(d.dwValidData & DMUS_OBJ_FILENAME);
    // The expected side is canonical too, since the scratch path may run through symbolic links.
    EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(d.wszFileName)),
              std::filesystem::canonical(m_dir + "/Song.MID").string());
}

}  // namespace
