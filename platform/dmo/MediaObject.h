/*
 * Declares the contracts between a caller and a media object, with no code of its own. In the
 * streaming form the caller agrees on types for each stream, hands data in through ProcessInput
 * and collects results through ProcessOutput, both carried in reference-counted IMediaBuffer
 * objects. The in-place form skips streams and buffers and rewrites a plain block of memory. The
 * flag constants belong to particular calls, and several share the same bit values.
 */
#pragma once
// Media objects: stream transforms with typed inputs and outputs, and the
// in-place form that audio path buffers run block by block.
#include "platform/dmo/MediaTypes.h"

// A block of bytes with a fixed capacity and a current length, shared by reference count so that
// an object can keep it after the call that passed it.
struct IMediaBuffer : IUnknown {
    static constexpr IID kIid{
        0x59EFF8B9, 0x938C, 0x4A26, {0x82, 0xF2, 0x95, 0xCB, 0x84, 0xCD, 0xC8, 0x37}};
    using Base = IUnknown;

    virtual HRESULT SetLength(DWORD cbLength) = 0;
    virtual HRESULT GetMaxLength(DWORD* pcbMaxLength) = 0;
    // The pointer is borrowed from the buffer, so it must not be used after the last reference is
    // released.
    virtual HRESULT GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) = 0;

protected:
    ~IMediaBuffer() = default;
};

// One entry per output stream for ProcessOutput: the caller supplies pBuffer, the object fills in
// the rest.
struct DMO_OUTPUT_DATA_BUFFER {
    IMediaBuffer* pBuffer;
    // DMO_OUTPUT_DATA_BUFFERF_ bits; the two times below mean something only when their TIME and
    // TIMELENGTH bits are set here.
    DWORD dwStatus;
    REFERENCE_TIME rtTimestamp;
    REFERENCE_TIME rtTimelength;
};

// Stream information flags.
constexpr DWORD DMO_INPUT_STREAMF_WHOLE_SAMPLES = 0x1;
constexpr DWORD DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2;
constexpr DWORD DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4;
// The object may keep references to input buffers after ProcessInput returns, so the caller must
// not refill a buffer it still holds. The same bit on an output stream means DISCARDABLE, so test
// a flag word only against the names of its own direction.
constexpr DWORD DMO_INPUT_STREAMF_HOLDS_BUFFERS = 0x8;
constexpr DWORD DMO_OUTPUT_STREAMF_WHOLE_SAMPLES = 0x1;
constexpr DWORD DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2;
constexpr DWORD DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4;
constexpr DWORD DMO_OUTPUT_STREAMF_DISCARDABLE = 0x8;
constexpr DWORD DMO_OUTPUT_STREAMF_OPTIONAL = 0x10;

// SetInputType / SetOutputType flags.
constexpr DWORD DMO_SET_TYPEF_TEST_ONLY = 0x1;
// Removes the type set on the stream, where TEST_ONLY asks whether a type would do and sets
// nothing.
constexpr DWORD DMO_SET_TYPEF_CLEAR = 0x2;

constexpr DWORD DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
// Says that the timestamp passed to ProcessInput is valid; without it the argument is to be
// ignored. TIMELENGTH does the same for the length.
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
// More output is waiting from the input already given, so ProcessOutput is to be called again. It
// combines with the low bits: 0x01000001 is an incomplete buffer that starts at a sync point.
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x01000000;
constexpr DWORD DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1;

// IMediaObjectInPlace::Process flags.
constexpr DWORD DMO_INPLACE_NORMAL = 0x0;
// For blocks after the input has run out, when only the effect's tail, such as a fading echo, is
// left to produce.
constexpr DWORD DMO_INPLACE_ZERO = 0x1;

// The order of the virtual methods fixes the call table, so moving or inserting one breaks callers
// and separately built servers that are not rebuilt together.
struct IMediaObject : IUnknown {
    static constexpr IID kIid{
        0xD8AD0F58, 0x5494, 0x4102, {0x97, 0xC5, 0xEC, 0x79, 0x8E, 0x59, 0xBC, 0xF4}};
    using Base = IUnknown;

    virtual HRESULT GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) = 0;
    virtual HRESULT GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) = 0;
    virtual HRESULT GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) = 0;
    // Lists the types a stream offers: the caller counts dwTypeIndex up from 0 until the call
    // fails. GetInputCurrentType gives the one that is set.
    virtual HRESULT GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex,
                                 DMO_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex,
                                  DMO_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                                 DWORD dwFlags) = 0;
    virtual HRESULT SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                                  DWORD dwFlags) = 0;
    virtual HRESULT GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize,
                                     DWORD* pcbMaxLookahead, DWORD* pcbAlignment) = 0;
    virtual HRESULT GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize,
                                      DWORD* pcbAlignment) = 0;
    virtual HRESULT GetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) = 0;
    virtual HRESULT SetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME rtMaxLatency) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT Discontinuity(DWORD dwInputStreamIndex) = 0;
    virtual HRESULT AllocateStreamingResources() = 0;
    virtual HRESULT FreeStreamingResources() = 0;
    virtual HRESULT GetInputStatus(DWORD dwInputStreamIndex, DWORD* dwFlags) = 0;
    // dwFlags takes the DMO_INPUT_DATA_BUFFERF_ bits, and both times count in 100 ns units.
    virtual HRESULT ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                                 REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) = 0;
    virtual HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                  DMO_OUTPUT_DATA_BUFFER* pOutputBuffers, DWORD* pdwStatus) = 0;
    virtual HRESULT Lock(LONG bLock) = 0;

protected:
    ~IMediaObject() = default;
};

// Extends IUnknown and not IMediaObject, so a caller holding one form reaches the other through
// QueryInterface.
struct IMediaObjectInPlace : IUnknown {
    static constexpr IID kIid{
        0x651B9AD0, 0x0FC7, 0x4AA9, {0x95, 0x38, 0xD8, 0x99, 0x31, 0x01, 0x07, 0x41}};
    using Base = IUnknown;

    // Transforms ulSize bytes in place; refTimeStart is the first sample's time.
    virtual HRESULT Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart,
                            DWORD dwFlags) = 0;
    virtual HRESULT Clone(IMediaObjectInPlace** ppMediaObject) = 0;
    virtual HRESULT GetLatency(REFERENCE_TIME* pLatencyTime) = 0;

protected:
    // Protected and not virtual: deleting through the interface does not compile, so Release is
    // the way to end an object's life.
    ~IMediaObjectInPlace() = default;
};

// Each source file gets its own copy of these constants, so identifiers must be compared by value
// and not by address.
constexpr IID IID_IMediaBuffer = IMediaBuffer::kIid;
constexpr IID IID_IMediaObject = IMediaObject::kIid;
constexpr IID IID_IMediaObjectInPlace = IMediaObjectInPlace::kIid;

namespace dmo {

// A media buffer over its own fixed block of maxLength bytes.
HRESULT CreateMediaBuffer(DWORD maxLength, IMediaBuffer** ppBuffer);

}  // namespace dmo
