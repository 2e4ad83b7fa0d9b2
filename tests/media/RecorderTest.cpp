// Recording: capture filters made through the registry feed a program's
// recording; the wave file is read back byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "document/Program.h"
#include "include/QV_BackEnd.h"
#include "media/Recorder.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/DebugTrace.h"
#include "tests/capture/PcmtapServer.h"

namespace {

using capture_test::CreateFilter;
using capture_test::Drain;
using capture_test::Pass;
using capture_test::Ramp;

namespace fs = std::filesystem;

// Feeds known samples through capture filters into a recorder, then compares the bytes of the wave
// file with what must be there. Some tests use CRecorder or CRiffWriter directly; others go
// through CProgram, whose record state is seen here as 0 with no recording set up, 1 when idle, 2
// while recording and 3 during playback. The usual order is create the file, start capture, pass
// samples, record, finish; the size fields are filled in only by the last step.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes, so the offset need not be aligned. The value is read in the machine's own
// order, which matches the file on a little-endian machine.
DWORD U32(const std::string& b, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The samples begin at byte 44: 12 for the RIFF header, 24 for the format chunk and 8 for the data
// header. A shorter file must not be passed, as the unsigned subtraction would wrap.
std::vector<SHORT> Samples(const std::string& wav) {
    std::vector<SHORT> s((wav.size() - 44) / 2);
    std::memcpy(s.data(), wav.data() + 44, s.size() * 2);
    return s;
}

// A recorder and filters made through the registry, unmuted and capturing.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_registry.RegisterResult(), S_OK);
        for (auto& f : m_filters) {
            f = CreateFilter(false);
            ASSERT_TRUE(f);
        }
        // No song is loaded; the path alone gives the program the folder in which its record files
        // are made.
        m_program.SetFullPath((m_dir / "song.xml").c_str());
    }
    // The array is borrowed: it takes no references, and its pointers are good only as long as
    // m_filters holds the filters.
    IPcmtap* const* Filters() {
        for (std::size_t i = 0; i < 2; ++i) m_raw[i] = m_filters[i].Get();
        return m_raw;
    }
    void StartCapture() { media::CRecorder::StartCapture(Filters(), 2); }
    std::string Path(const char* name) { return m_dir / name; }

    capture_test::ScratchRegistry m_registry;
    fixtures::TempDir m_dir;
    ComPtr<IPcmtap> m_filters[2];
    IPcmtap* m_raw[2] = {};
    media::CRecorder m_recorder;
    CProgram m_program;
};

TEST_F(RecorderTest, TwoFiltersMixAsMuchAsTheFirstGaveAndClamp) {
    ASSERT_TRUE(m_recorder.Create(Path("record.wav").c_str()));
    StartCapture();
    std::vector<SHORT> a = Ramp(300), b = Ramp(500, 1000);
    // Both ends of the range: the sum is held to ±32767.
    a[0] = 30000, b[0] = 10000;
    a[1] = -30000, b[1] = -10000;
    // -32768 would fit in a sample, but the limits are symmetric, so this sum too is held to
    // -32767.
    a[2] = -32767, b[2] = -1;
    Pass(m_filters[0].Get(), a);
    Pass(m_filters[1].Get(), b);
    // The first filter sets the amount: 300 samples are taken from each, and 200 of the second's
    // 500 stay in it.
    m_recorder.Record(Filters(), 2);
    // The second filter keeps what the first did not match, for the next call.
    EXPECT_EQ(Drain(m_filters[1].Get(), 10000), std::vector<SHORT>(b.begin() + 300, b.end()));
    ASSERT_TRUE(m_recorder.Finish());

    const std::vector<SHORT> got = Samples(ReadFile(Path("record.wav")));
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got[0], 32767);
    EXPECT_EQ(got[1], -32767);
    EXPECT_EQ(got[2], -32767);
    for (std::size_t i = 3; i < 300; ++i) ASSERT_EQ(got[i], a[i] + b[i]) << i;
}

TEST_F(RecorderTest, ThousandCallsOf4410SamplesMakeTheFileOfTheirSize) {
    ASSERT_TRUE(m_recorder.Create(Path("record.wav").c_str()));
    StartCapture();
    const std::vector<SHORT> block = Ramp(4410);
    for (int i = 0; i < 1000; ++i) {
        Pass(m_filters[0].Get(), block);
        m_recorder.Record(Filters(), 1);
    }
    ASSERT_TRUE(m_recorder.Finish());
    const std::string wav = ReadFile(Path("record.wav"));
    // 1000 calls of 4410 samples at 2 bytes make 8,820,000 bytes of data, plus the 44 of the
    // header. The RIFF size leaves out its own first 8 bytes.
    ASSERT_EQ(wav.size(), 8'820'044u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(wav, 4), 8'820'036u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32(wav, 16), 16u);
    // The casts are needed because a value above 127 does not fit a signed char inside braces. The
    // length is given below because the bytes include zeros.
    const char fmt[] = {1, 0, 2, 0, 0x44, (char)0xAC, 0, 0, 0x10, (char)0xB1, 2, 0, 4, 0, 16, 0};
    EXPECT_EQ(wav.substr(20, 16), std::string(fmt, 16));
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(U32(wav, 40), 8'820'000u);
    const std::vector<SHORT> all = Samples(wav);
    // The last block must be whole, so the final call's samples were written out as well.
    EXPECT_EQ(std::vector<SHORT>(all.end() - 4410, all.end()), block);
}

TEST_F(RecorderTest, ANewFileNameFinishesTheOpenFileFirst) {
    ASSERT_TRUE(m_program.SetRecordFileName("take1.wav"));
    EXPECT_EQ(m_program.GetRecordState(), 1u);
    StartCapture();
    Pass(m_filters[0].Get(), Ramp(100));
    m_program.m_pRecorder->Record(Filters(), 1);  // what DoRecord does with a held filter
    ASSERT_TRUE(m_program.SetRecordFileName("take2.wav"));
    const std::string first = ReadFile(Path("take1.wav"));
    // 44 bytes of header and 100 samples of 2 bytes. The sizes are already right, although
    // StopRecording was not called.
    ASSERT_EQ(first.size(), 244u);
    EXPECT_EQ(U32(first, 4), 236u);
    EXPECT_EQ(U32(first, 40), 200u);
    EXPECT_EQ(m_filters[0]->IsCapturing(), S_OK);  // the filters are not touched
    // The same name again: the path given now is overwritten.
    ASSERT_TRUE(m_program.SetRecordFileName("take1.wav"));
    // No samples went into the second take, so its RIFF size is the bare header's, 44 - 8.
    EXPECT_EQ(U32(ReadFile(Path("take2.wav")), 4), 36u);
    m_program.StopRecording();
    // The 100 samples of the earlier take are gone, and the file is closed properly although
    // StartRecording was never called.
    EXPECT_EQ(ReadFile(Path("take1.wav")).size(), 44u);
    EXPECT_EQ(m_program.GetRecordFileName(), Path("take1.wav"));
}

TEST_F(RecorderTest, StartingWithoutAFileRecordsNothing) {
    fs::create_directory(Path("taken.wav"));  // a directory where the file should go
    EXPECT_FALSE(m_program.SetRecordFileName("taken.wav"));
    EXPECT_TRUE(fs::is_directory(Path("taken.wav")));
    m_program.StartRecording();
    EXPECT_EQ(m_program.GetRecordState(), 1u);
    m_program.DoRecord();
    EXPECT_EQ(m_program.GetRecordState(), 1u);
}

TEST_F(RecorderTest, APathTooLongForItsFieldIsRefusedAndTouchesNothing) {
    // A directory whose path leaves fewer than 10 characters for the name.
    std::string dir = m_dir.path();
    // The loop ends with MAX_PATH - 8 or MAX_PATH - 7 characters. "s.xml" still fits behind that
    // with its null, while the 10 characters of "record.wav" do not.
    while (dir.size() < MAX_PATH - 8)
        dir += std::string(std::min<std::size_t>(60, MAX_PATH - 8 - dir.size()), 'd') + "/";
    fs::create_directories(dir);
    CProgram program;
    program.SetFullPath((dir + "s.xml").c_str());
    // Shows that the folder itself was stored uncut, so the refusal below comes from the file
    // name.
    ASSERT_EQ(std::string(program.GetDirName()), dir);
    EXPECT_FALSE(program.SetRecordFileName("record.wav"));
    EXPECT_TRUE(fs::is_empty(dir)) << "a file was made at a cut path";
    EXPECT_EQ(program.GetRecordState(), 0u);
}

TEST(RiffWriter, SizesStayZeroUntilTheirChunksAreAscended) {
    fixtures::TempDir dir;
    const std::string path = dir / "open.wav";
    media::CRiffWriter w;
    ASSERT_TRUE(w.Create(path.c_str()));
    media::MMCKINFO riff{}, data{};
    riff.fccType = media::MakeFourCC('W', 'A', 'V', 'E');
    data.ckid = media::MakeFourCC('d', 'a', 't', 'a');
    ASSERT_TRUE(w.CreateChunk(&riff, true));
    ASSERT_TRUE(w.CreateChunk(&data, false));
    ASSERT_EQ(w.Write("abc", 3), 3);
    ASSERT_TRUE(w.Close());  // never ascended, as a recording never stopped
    std::string bytes = ReadFile(path);
    // 12 bytes for the RIFF header with its form type, 8 for the data header and 3 of data. The
    // pad byte is missing because only Ascend adds it.
    ASSERT_EQ(bytes.size(), 23u);
    EXPECT_EQ(U32(bytes, 4), 0u);
    EXPECT_EQ(U32(bytes, 16), 0u);
    ASSERT_TRUE(w.Create(path.c_str()));
    ASSERT_TRUE(w.CreateChunk(&riff, true));
    ASSERT_TRUE(w.CreateChunk(&data, false));
    ASSERT_EQ(w.Write("abc", 3), 3);
    // The inner chunk is ascended first, so that its pad byte counts in the outer size: 4 for the
    // form type, 8 for the header, 3 of data and 1 pad make 16. The data size itself stays 3.
    ASSERT_TRUE(w.Ascend(&data) && w.Ascend(&riff) && w.Close());
    bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 24u);  // an odd chunk gets its pad byte
    EXPECT_EQ(U32(bytes, 4), 16u);
    EXPECT_EQ(U32(bytes, 16), 3u);
}

TEST(RecorderLimit, StopsAppendingBeforeTheSizesWouldWrap) {
    // The RIFF size is the data plus 36 and must fit in 32 bits. The limit is also a multiple of
    // 4, the size of a stereo frame of 16-bit samples.
    static_assert(media::CRecorder::kMaxDataBytes + 36 <= 0xFFFFFFFFull);
    static_assert(media::CRecorder::kMaxDataBytes % 4 == 0);
    capture_test::ScratchRegistry registry;
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    ComPtr<IPcmtap> tap = CreateFilter(false);
    IPcmtap* filters[] = {tap.Get()};
    std::string traced;
    auto old = os::SetDebugTraceSink([&](std::string_view t) { traced += t; });
    const std::string path = registry.Dir() / "full.wav";
    {
        media::CRecorder rec(4002);  // a limit of 1000 frames and a half
        ASSERT_TRUE(rec.Create(path.c_str()));
        tap->StartCapture();
        // Each round offers 1764 bytes. Two make 3528, and of the third only 472 still fit below
        // the limit rounded down to whole frames, 4000.
        for (int i = 0; i < 3; ++i) {
            Pass(tap.Get(), Ramp(882));
            rec.Record(filters, 1);
        }
        EXPECT_TRUE(rec.Full());
        ASSERT_TRUE(rec.Finish());
    }
    // The sink refers to the local string, so the old one goes back before that string is gone.
    os::SetDebugTraceSink(std::move(old));
    const std::string wav = ReadFile(path);
    EXPECT_EQ(wav.size(), 44u + 4000u);
    EXPECT_EQ(U32(wav, 4), wav.size() - 8);
    EXPECT_EQ(U32(wav, 40), 4000u);
    EXPECT_NE(traced.find("the wave file is full"), std::string::npos);
}

TEST_F(RecorderTest, PlaybackWhileRecordingFinishesTheFileThenPlays) {
    music::SoundOutputConfig output;
    output.kind = music::SoundOutputConfig::Kind::Null;
    music::SetSoundOutput(output);
    ASSERT_TRUE(m_program.InitAudio(10, 3));
    ASSERT_TRUE(m_program.SetRecordFileName("record.wav"));
    m_program.StartRecording();
    EXPECT_EQ(m_program.GetRecordState(), 2u);
    StartCapture();
    Pass(m_filters[0].Get(), Ramp(4410));
    m_program.m_pRecorder->Record(Filters(), 1);
    // Called without StopRecording: it has to finish the file itself, since a wave with sizes of
    // zero would load as empty.
    m_program.StartPlayback();
    const std::string wav = ReadFile(Path("record.wav"));
    ASSERT_EQ(wav.size(), 44u + 8'820u);
    EXPECT_EQ(U32(wav, 4), 8'856u);  // sizes filled in before it was loaded
    EXPECT_EQ(U32(wav, 40), 8'820u);
    EXPECT_EQ(m_program.GetRecordState(), 3u);
    m_program.DoRecord();  // nothing: not recording
    // Comparing the whole file shows that DoRecord neither appended to it nor opened it anew
    // during playback.
    EXPECT_EQ(ReadFile(Path("record.wav")), wav);
    m_program.StopPlayback();
    EXPECT_EQ(m_program.GetRecordState(), 1u);
    m_program.StopPlayback();  // without a playback: no change
    EXPECT_EQ(m_program.GetRecordState(), 1u);
}

TEST_F(RecorderTest, ClearingTheProgramDeletesItsRecording) {
    ASSERT_TRUE(m_program.SetRecordFileName("record.wav"));
    m_program.StartRecording();
    // Called in the middle of a recording, so the open file has to be closed as well as deleted,
    // and its name forgotten.
    m_program.Clear();
    EXPECT_FALSE(fs::exists(Path("record.wav")));
    EXPECT_EQ(m_program.GetRecordState(), 0u);
    EXPECT_FALSE(m_program.m_pRecorder->IsOpen());
    EXPECT_EQ(m_program.GetRecordFileName(), std::string());
}

TEST(HostRecording, NoRecordFileBeforeTheFirstRecording) {
    QV_BackEnd::MProgram program;
    EXPECT_FALSE(program.HaveRecordFile());
    EXPECT_EQ(program.GetRecordFileName(), u"");
    EXPECT_FALSE(program.StartRecording());  // nothing loaded: no directory to record into
    EXPECT_EQ(program.GetRecordState(), 0u);
}

}  // namespace
