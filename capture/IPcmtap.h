#pragma once
// The capture filter's identifiers and its own interface: what a host needs to
// create the filter by class and drain what it captured. Header only: hosts
// reach the filter through the component model, never by linking it.
#include "platform/com/Unknown.h"

constexpr CLSID CLSID_Pcmtap{
    0x8E3CED0B, 0x672E, 0x4F8E, {0x93, 0xD7, 0xB8, 0x62, 0x0F, 0x11, 0xC8, 0x0A}};
constexpr CLSID CLSID_PcmtapProp{
    0x8AA62AC1, 0xE7FF, 0x4B47, {0x9C, 0x7C, 0xCA, 0xA8, 0x79, 0xA2, 0xCB, 0xC7}};

struct IPcmtap : IUnknown {
    static constexpr IID kIid{
        0xA4170142, 0xDEBB, 0x4B86, {0x95, 0x77, 0xDD, 0x2A, 0x63, 0xDF, 0x83, 0x5C}};
    using Base = IUnknown;

    // Mutes or unmutes through the "Mute" parameter; the persistent state changes.
    virtual HRESULT SetMute(bool* pbMute) = 0;
    // The parameter's value (while an envelope runs, the envelope's).
    virtual HRESULT GetMute(bool* pbMute) = 0;
    // The processing's flag alone: parameter and persistent state stay.
    virtual HRESULT SetMuteFlag(bool bMute) = 0;
    // Empties the capture buffer and starts gathering.
    virtual HRESULT StartCapture() = 0;
    // Stops gathering; what was gathered stays.
    virtual HRESULT StopCapture() = 0;
    // S_OK while capturing, S_FALSE otherwise.
    virtual HRESULT IsCapturing() = 0;
    // Takes up to dwMax gathered values, oldest first. While not capturing
    // nothing is taken and *pdwCount is left as it was.
    virtual HRESULT ReadSamples(SHORT* pSamples, DWORD dwMax, DWORD* pdwCount) = 0;

protected:
    ~IPcmtap() = default;
};

constexpr IID IID_IPcmtap = IPcmtap::kIid;
