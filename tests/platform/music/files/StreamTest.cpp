// Our streams: file, memory and byte ranges of another stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/music/files/Streams.h"
#include "tests/fixtures/TempDir.h"

namespace {

// Checks the IStream contract of file, memory and sub-range streams: reads, seeks, sizes, clones
// and refused operations. The helpers below expect S_OK from the calls they wrap, so tests for
// failure call the stream directly. Text cuts its result to the count actually read, which makes a
// short read at the end show up as a shorter string with S_OK. Reads, writes and seeks share one
// position per stream object, so the order of the calls in a test decides what the next one sees.
std::string Text(IStream* s, ULONG n) {
    std::string out(n, '\0');
    ULONG got = 0;
    EXPECT_EQ(s->Read(out.data(), n, &got), S_OK);
    out.resize(got);
    return out;
}

// Gives the absolute position the stream reports, whatever the origin: -5 from the end of 11 bytes
// gives 6.
ULONGLONG SeekTo(IStream* s, LONGLONG to, DWORD origin = STREAM_SEEK_SET) {
    LARGE_INTEGER m{};
    m.QuadPart = to;
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(m, origin, &pos), S_OK);
    return pos.QuadPart;
}

ULONGLONG Size(IStream* s) {
    STATSTG st{};
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.type, STGTY_STREAM);
    // STATFLAG_NONAME asks for no name, so the pointer stays null and there is no string to free.
    EXPECT_EQ(st.pwcsName, nullptr);
    return st.cbSize.QuadPart;
}

// Returns void because the ASSERT macros need it; a failure here leaves this helper, and the
// calling test goes on.
void Write(IStream* s, const std::string& text) {
    ULONG put = 0;
    ASSERT_EQ(s->Write(text.data(), static_cast<ULONG>(text.size()), &put), S_OK);
    ASSERT_EQ(put, text.size());
}

class FileStreamTest : public testing::Test {
protected:
    fixtures::TempDir m_scratch;
    const std::string m_dir = m_scratch.dir();
};

TEST_F(FileStreamTest, WritesReadsSeeksAndMeasures) {
    std::string path = m_dir + "/a.bin";
    ComPtr<IStream> w;
    ASSERT_EQ(music::CreateFileStream(path, STGM_WRITE, w.ReleaseAndGetAddressOf()), S_OK);
    Write(w.Get(), "hello world");
    EXPECT_EQ(Size(w.Get()), 11u);
    // Dropping the reference ends the writer before the file is opened for reading.
    w = nullptr;

    ComPtr<IStream> r;
    ASSERT_EQ(music::CreateFileStream(path, STGM_READ, r.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Text(r.Get(), 5), "hello");
    EXPECT_EQ(SeekTo(r.Get(), -5, STREAM_SEEK_END), 6u);
    // Asks for 100 bytes with 5 left; the short count is still a success.
    EXPECT_EQ(Text(r.Get(), 100), "world");
    EXPECT_EQ(Text(r.Get(), 100), "");  // at the end: success with nothing
    // The position is 11 after the reads, so two back is 9.
    EXPECT_EQ(SeekTo(r.Get(), -2, STREAM_SEEK_CUR), 9u);
    LARGE_INTEGER back{};
    back.QuadPart = -1;
    // A target before the start is refused. The null last argument says the new position isn't
    // wanted.
    EXPECT_TRUE(FAILED(r->Seek(back, STREAM_SEEK_SET, nullptr)));
    ULONG put = 0;
    EXPECT_TRUE(FAILED(r->Write("x", 1, &put)));

    // A clone has its own position over the same file.
    SeekTo(r.Get(), 6);
    ComPtr<IStream> c;
    ASSERT_EQ(r->Clone(c.ReleaseAndGetAddressOf()), S_OK);
    // The clone starts at the original's position 6 and moves on to 9; the next read shows the
    // original still at 6.
    EXPECT_EQ(Text(c.Get(), 3), "wor");
    EXPECT_EQ(Text(r.Get(), 2), "wo");
}

TEST_F(FileStreamTest, MissingFileAndDirectoryFail) {
    ComPtr<IStream> s;
    EXPECT_EQ(music::CreateFileStream(m_dir + "/none", STGM_READ, s.ReleaseAndGetAddressOf()),
              STG_E_FILENOTFOUND);
    // A directory is reported the same way as a missing file.
    EXPECT_EQ(music::CreateFileStream(m_dir, STGM_READ, s.ReleaseAndGetAddressOf()),
              STG_E_FILENOTFOUND);
    EXPECT_FALSE(s);
}

TEST_F(FileStreamTest, SetSizeAndCopyTo) {
    ComPtr<IStream> f, m;
    ASSERT_EQ(music::CreateFileStream(m_dir + "/b", STGM_READWRITE, f.ReleaseAndGetAddressOf()),
              S_OK);
    Write(f.Get(), "0123456789");
    ULARGE_INTEGER size{};
    size.QuadPart = 4;
    ASSERT_EQ(f->SetSize(size), S_OK);
    EXPECT_EQ(Size(f.Get()), 4u);
    // The write left the position at 10, beyond the new size of 4, so it is put back inside the
    // file.
    SeekTo(f.Get(), 1);
    ASSERT_EQ(music::CreateMemoryStream(nullptr, 0, m.ReleaseAndGetAddressOf()), S_OK);
    ULARGE_INTEGER cb{}, read{}, written{};
    cb.QuadPart = 100;
    ASSERT_EQ(f->CopyTo(m.Get(), cb, &read, &written), S_OK);
    // From position 1 of 4 bytes there are 3 to copy, though 100 were asked for; both counts
    // report what really moved.
    EXPECT_EQ(read.QuadPart, 3u);
    EXPECT_EQ(written.QuadPart, 3u);
    // CopyTo left the target's position after the copied bytes.
    SeekTo(m.Get(), 0);
    EXPECT_EQ(Text(m.Get(), 10), "123");
}

TEST(MemoryStream, GrowsOnWriteAndFillsGapsWithZeros) {
    ComPtr<IStream> s;
    ASSERT_EQ(
        music::CreateMemoryStream(std::vector<std::uint8_t>{'a', 'b'}, s.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_EQ(Text(s.Get(), 1), "a");
    // Two past the end of the 2 bytes. The write at 4 then makes the size 5 and leaves bytes 2 and
    // 3 as zeros.
    SeekTo(s.Get(), 4);
    Write(s.Get(), "z");
    EXPECT_EQ(Size(s.Get()), 5u);
    SeekTo(s.Get(), 0);
    // The explicit length 5 is needed because a plain C string would end at the first zero.
    EXPECT_EQ(Text(s.Get(), 10), std::string("ab\0\0z", 5));
}

TEST(MemoryStream, ClonesShareBytesNotPosition) {
    ComPtr<IStream> s, c;
    ASSERT_EQ(music::CreateMemoryStream("abcdef", 6, s.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Text(s.Get(), 2), "ab");
    ASSERT_EQ(s->Clone(c.ReleaseAndGetAddressOf()), S_OK);
    // The clone takes over position 2 from the original, which still reads "c" from there
    // afterwards.
    EXPECT_EQ(Text(c.Get(), 2), "cd");
    EXPECT_EQ(Text(s.Get(), 1), "c");
    SeekTo(c.Get(), 0);
    Write(c.Get(), "X");
    SeekTo(s.Get(), 0);
    // The byte written through the clone is seen here, so both work on one buffer.
    EXPECT_EQ(Text(s.Get(), 1), "X");
}

TEST(MemoryStream, ReadPastTheEndGivesNothing) {
    ComPtr<IStream> s;
    ASSERT_EQ(music::CreateMemoryStream("abc", 3, s.ReleaseAndGetAddressOf()), S_OK);
    // Seeking beyond the end is allowed and keeps the position asked for; the read from there then
    // succeeds with nothing.
    EXPECT_EQ(SeekTo(s.Get(), 10), 10u);
    EXPECT_EQ(Text(s.Get(), 4), "");
}

TEST(SubStream, ServesItsRangeOnly) {
    ComPtr<IStream> base, sub, sub2;
    ASSERT_EQ(music::CreateMemoryStream("0123456789", 10, base.ReleaseAndGetAddressOf()), S_OK);
    // Covers base bytes 3 to 6, "3456"; the second range covers 8 and 9.
    ASSERT_EQ(music::CreateSubStream(base.Get(), 3, 4, sub.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(music::CreateSubStream(base.Get(), 8, 2, sub2.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Size(sub.Get()), 4u);
    EXPECT_EQ(Text(sub.Get(), 2), "34");
    EXPECT_EQ(Text(sub2.Get(), 10), "89");  // interleaved reads keep their own places
    // Stops at the end of its range although the base goes on with "7".
    EXPECT_EQ(Text(sub.Get(), 10), "56");
    // The end is that of the range: 4 - 1 = 3, which is base byte 6.
    EXPECT_EQ(SeekTo(sub.Get(), -1, STREAM_SEEK_END), 3u);
    EXPECT_EQ(Text(sub.Get(), 10), "6");
    ULONG put = 0;
    EXPECT_TRUE(FAILED(sub->Write("x", 1, &put)));

    ComPtr<IStream> c;
    SeekTo(sub.Get(), 1);
    ASSERT_EQ(sub->Clone(c.ReleaseAndGetAddressOf()), S_OK);
    // The clone keeps both the range and the position 1, so it begins at base byte 4.
    EXPECT_EQ(Text(c.Get(), 10), "456");
}

TEST(SubStream, RangeBeyondTheBaseReadsWhatIsThere) {
    ComPtr<IStream> base, sub;
    ASSERT_EQ(music::CreateMemoryStream("0123", 4, base.ReleaseAndGetAddressOf()), S_OK);
    // The range claims 100 bytes but the base has 2 from there on; the read gives those two and
    // then nothing.
    ASSERT_EQ(music::CreateSubStream(base.Get(), 2, 100, sub.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Text(sub.Get(), 50), "23");
    EXPECT_EQ(Text(sub.Get(), 50), "");
}

TEST(ReadStreamToEnd, StopsAtTheLimit) {
    ComPtr<IStream> s;
    ASSERT_EQ(
        music::CreateMemoryStream(std::vector<std::uint8_t>(1000, 7), s.ReleaseAndGetAddressOf()),
        S_OK);
    std::vector<std::uint8_t> out;
    // One byte more than the limit is a failure, not a shortened result.
    EXPECT_TRUE(FAILED(music::ReadStreamToEnd(s.Get(), &out, 999)));
    // The failed call may have moved the position, so a known one is set. Reading goes on from
    // there: 1000 - 10 = 990.
    SeekTo(s.Get(), 10);
    EXPECT_EQ(music::ReadStreamToEnd(s.Get(), &out, 1000), S_OK);
    EXPECT_EQ(out.size(), 990u);
}

}  // namespace
