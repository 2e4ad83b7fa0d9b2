#pragma once
// A sound buffer of an audio path: a stereo stream with its own frequency,
// volume and chain of in-place effects.
#include "platform/com/Unknown.h"
#include "platform/dmo/MediaTypes.h"

constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 200000;
constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;

constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_CONTROLUNAVAIL = MakeHresult(0x8878001Eu);
constexpr HRESULT DSERR_OBJECTNOTFOUND = MakeHresult(0x88781161u);

struct IDirectSoundBuffer : IUnknown {
    static constexpr IID kIid{
        0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
    using Base = IUnknown;

    virtual HRESULT GetFormat(WAVEFORMATEX* pwfxFormat, DWORD dwSizeAllocated,
                              DWORD* pdwSizeWritten) = 0;
    virtual HRESULT GetVolume(LONG* plVolume) = 0;
    virtual HRESULT GetFrequency(DWORD* pdwFrequency) = 0;
    virtual HRESULT GetStatus(DWORD* pdwStatus) = 0;
    // Hundredths of a decibel, DSBVOLUME_MIN..DSBVOLUME_MAX.
    virtual HRESULT SetVolume(LONG lVolume) = 0;
    // Hertz, DSBFREQUENCY_MIN..DSBFREQUENCY_MAX; DSBFREQUENCY_ORIGINAL resets to
    // the stream's rate. Playback speed and pitch follow the ratio to that rate.
    virtual HRESULT SetFrequency(DWORD dwFrequency) = 0;

protected:
    ~IDirectSoundBuffer() = default;
};

struct IDirectSoundBuffer8 : IDirectSoundBuffer {
    static constexpr IID kIid{
        0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
    using Base = IDirectSoundBuffer;

    // An effect of the buffer's chain: rguidObject its class or GUID_All_Objects,
    // dwIndex counting matches.
    virtual HRESULT GetObjectInPath(REFGUID rguidObject, DWORD dwIndex, REFGUID rguidInterface,
                                    void** ppObject) = 0;

protected:
    ~IDirectSoundBuffer8() = default;
};

constexpr IID IID_IDirectSoundBuffer = IDirectSoundBuffer::kIid;
constexpr IID IID_IDirectSoundBuffer8 = IDirectSoundBuffer8::kIid;
