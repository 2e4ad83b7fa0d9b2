// Media type helpers and media buffers, as effects and their hosts use them.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/ComPtr.h"
#include "platform/dmo/MediaObject.h"

namespace {

// Builds wave media types, copies and frees them, then checks the length rules of a media buffer.
// A media type points to a separately allocated format block, so the tests follow who owns that
// block: each copy gets its own, and freeing leaves the pointer null and the size zero. The buffer
// starts empty and takes a length up to its fixed maximum.
TEST(MediaTypeTest, WaveTypeDescribesSixteenBitStereo) {
    DMO_MEDIA_TYPE mt;
    ASSERT_EQ(dmo::InitWaveMediaType(&mt, WAVE_FORMAT_PCM, 2, 44100, 16), S_OK);
    EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio);
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_PCM);
    EXPECT_TRUE(mt.formattype == FORMAT_WaveFormatEx);
    // 18 bytes is a WAVEFORMATEX with no extra data after it. The copy below reads sizeof wf
    // bytes, so a shorter block must stop the test here.
    ASSERT_EQ(mt.cbFormat, 18u);
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof wf);
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nChannels, 2);
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    // The block is 2 channels x 16 / 8 = 4 bytes, and 44100 x 4 = 176400 bytes a second.
    EXPECT_EQ(wf.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(wf.nBlockAlign, 4);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    EXPECT_EQ(wf.cbSize, 0);
    EXPECT_EQ(mt.lSampleSize, 4u);
    EXPECT_EQ(MoFreeMediaType(&mt), S_OK);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
}

TEST(MediaTypeTest, CopiesAreDeepAndFreeingIsIdempotent) {
    DMO_MEDIA_TYPE a;
    ASSERT_EQ(dmo::InitWaveMediaType(&a, WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32), S_OK);
    EXPECT_TRUE(a.subtype == MEDIASUBTYPE_IEEE_FLOAT);
    DMO_MEDIA_TYPE b;
    ASSERT_EQ(MoCopyMediaType(&b, &a), S_OK);
    ASSERT_NE(b.pbFormat, a.pbFormat);
    EXPECT_EQ(std::memcmp(a.pbFormat, b.pbFormat, 18), 0);
    a.pbFormat[0] = 0x55;
    EXPECT_NE(b.pbFormat[0], 0x55);
    DMO_MEDIA_TYPE* c = nullptr;
    ASSERT_EQ(MoDuplicateMediaType(&c, &b), S_OK);
    EXPECT_EQ(std::memcmp(c->pbFormat, b.pbFormat, 18), 0);
    // The duplicate call allocated the structure as well as its format block, so it is deleted,
    // not just freed.
    EXPECT_EQ(MoDeleteMediaType(c), S_OK);
    MoFreeMediaType(&a);
    MoFreeMediaType(&b);
    // b was freed just above; a second free succeeds because the first one left no block behind.
    EXPECT_EQ(MoFreeMediaType(&b), S_OK);
    DMO_MEDIA_TYPE empty;
    ASSERT_EQ(MoInitMediaType(&empty, 0), S_OK);
    EXPECT_EQ(empty.pbFormat, nullptr);
    EXPECT_EQ(MoInitMediaType(nullptr, 4), E_POINTER);
    EXPECT_EQ(MoCopyMediaType(&empty, nullptr), E_POINTER);
}

TEST(MediaBufferTest, LengthStaysWithinTheMaximum) {
    ComPtr<IMediaBuffer> buffer;
    ASSERT_EQ(dmo::CreateMediaBuffer(256, buffer.ReleaseAndGetAddressOf()), S_OK);
    // length starts at 7 so that the 0 read below must have been written by the call.
    DWORD max = 0, length = 7;
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->GetMaxLength(&max), S_OK);
    EXPECT_EQ(max, 256u);
    ASSERT_EQ(buffer->GetBufferAndLength(&data, &length), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer->SetLength(257), E_INVALIDARG);
    EXPECT_EQ(buffer->SetLength(256), S_OK);
    // One of the two out pointers may be null, but not both.
    buffer->GetBufferAndLength(nullptr, &length);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(buffer->GetBufferAndLength(nullptr, nullptr), E_POINTER);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(buffer->QueryInterface(IID_IMediaBuffer, unknown.ReleaseAndGetVoidAddress()), S_OK);
}

}  // namespace
