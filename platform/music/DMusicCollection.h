#pragma once
// Instrument collections (DLS, SF2, SF3) and their instruments, as the engine
// loads them and the synthesizer port downloads them.
#include "platform/com/Unknown.h"

struct IDirectMusicInstrument : IUnknown {
    static constexpr IID kIid{
        0xD2AC287D, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    // Patch: program bits 0..6, bank LSB 8..14, bank MSB 16..22, bit 31 = drum kit.
    virtual HRESULT GetPatch(DWORD* pdwPatch) = 0;
    // The patch the instrument answers to once downloaded.
    virtual HRESULT SetPatch(DWORD dwPatch) = 0;

protected:
    ~IDirectMusicInstrument() = default;
};

// A handle for one download; the port takes it back with UnloadInstrument.
struct IDirectMusicDownloadedInstrument : IUnknown {
    static constexpr IID kIid{
        0xD2AC287E, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

protected:
    ~IDirectMusicDownloadedInstrument() = default;
};

struct IDirectMusicCollection : IUnknown {
    static constexpr IID kIid{
        0xD2AC287C, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    // DMUS_E_INVALIDPATCH when no instrument has that patch.
    virtual HRESULT GetInstrument(DWORD dwPatch, IDirectMusicInstrument** ppInstrument) = 0;
    // S_FALSE past the last instrument. The name is cut to dwNameLen units with its zero.
    virtual HRESULT EnumInstrument(DWORD dwIndex, DWORD* pdwPatch, WCHAR* pwszName,
                                   DWORD dwNameLen) = 0;

protected:
    ~IDirectMusicCollection() = default;
};

constexpr IID IID_IDirectMusicInstrument = IDirectMusicInstrument::kIid;
constexpr IID IID_IDirectMusicDownloadedInstrument = IDirectMusicDownloadedInstrument::kIid;
constexpr IID IID_IDirectMusicCollection = IDirectMusicCollection::kIid;

namespace music {

// What a synthesizer port needs to download an instrument of ours.
struct IInstrumentSource : IUnknown {
    static constexpr IID kIid{
        0x3C9A61E2, 0x7D4B, 0x4F0E, {0x9B, 0x21, 0x5A, 0x6E, 0x0C, 0x44, 0x17, 0xD3}};
    using Base = IUnknown;

    // The font in the process's font store and the instrument's own patch there.
    virtual int FontId() = 0;
    virtual DWORD SourcePatch() = 0;

protected:
    ~IInstrumentSource() = default;
};

// Loads a collection straight from a file (tools and tests; programs go through the loader).
HRESULT LoadCollectionFile(const char* path, IDirectMusicCollection** ppCollection);

// Starts reading the collection GUID_DefaultGMCollection stands for (the system
// GM sound font, about 0.7 s) on a thread of its own and returns at once, so the
// first load and download of it through the loader, under a program's lock,
// shares what is read instead of reading it there. S_OK when started, S_FALSE
// when already started (or no thread could be had), E_FAIL without a GM font.
HRESULT LoadDefaultGMCollectionAhead();

}  // namespace music
