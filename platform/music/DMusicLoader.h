#pragma once
// The music engine's loader: objects are named by descriptors (class, file
// name, object identifier, stream or memory), created by class identifier and
// loaded through IPersistStream from a stream the loader opens.
#include <string>

#include "platform/com/Stream.h"
// Status codes, GUID_DirectMusicAllTypes, GUID_DefaultGMCollection and the
// engine's classes (CLSID_DirectMusicSegment...) come from the engine headers.
#include "platform/music/DMusicPerformance.h"
#include "platform/music/DMusicTypes.h"

constexpr std::size_t DMUS_MAX_NAME = 64;
constexpr std::size_t DMUS_MAX_CATEGORY = 64;
constexpr std::size_t DMUS_MAX_FILENAME = MAX_PATH;

// Valid-data flags of DMUS_OBJECTDESC::dwValidData.
constexpr DWORD DMUS_OBJ_OBJECT = 1u << 0;
constexpr DWORD DMUS_OBJ_CLASS = 1u << 1;
constexpr DWORD DMUS_OBJ_NAME = 1u << 2;
constexpr DWORD DMUS_OBJ_CATEGORY = 1u << 3;
constexpr DWORD DMUS_OBJ_FILENAME = 1u << 4;
constexpr DWORD DMUS_OBJ_FULLPATH = 1u << 5;
constexpr DWORD DMUS_OBJ_URL = 1u << 6;
constexpr DWORD DMUS_OBJ_VERSION = 1u << 7;
constexpr DWORD DMUS_OBJ_DATE = 1u << 8;
constexpr DWORD DMUS_OBJ_LOADED = 1u << 9;
constexpr DWORD DMUS_OBJ_MEMORY = 1u << 10;
constexpr DWORD DMUS_OBJ_STREAM = 1u << 11;

struct DMUS_VERSION {
    DWORD dwVersionMS;
    DWORD dwVersionLS;
};

struct DMUS_OBJECTDESC {
    DWORD dwSize;       // sizeof(DMUS_OBJECTDESC)
    DWORD dwValidData;  // DMUS_OBJ_ flags
    GUID guidObject;
    GUID guidClass;
    FILETIME ftDate;
    DMUS_VERSION vVersion;
    char16_t wszName[DMUS_MAX_NAME];
    char16_t wszCategory[DMUS_MAX_CATEGORY];
    char16_t wszFileName[DMUS_MAX_FILENAME];
    LONGLONG llMemLength;
    BYTE* pbMemData;
    IStream* pStream;  // not referenced by the descriptor itself
};

using LPDMUS_OBJECTDESC = DMUS_OBJECTDESC*;

struct IDirectMusicLoader;

struct IDirectMusicObject : IUnknown {
    static constexpr IID kIid{
        0xD2AC28B5, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    virtual HRESULT GetDescriptor(DMUS_OBJECTDESC* pDesc) = 0;
    virtual HRESULT SetDescriptor(DMUS_OBJECTDESC* pDesc) = 0;
    // Fills pDesc from the head of the stream without loading the object.
    virtual HRESULT ParseDescriptor(IStream* pStream, DMUS_OBJECTDESC* pDesc) = 0;

protected:
    ~IDirectMusicObject() = default;
};

struct IDirectMusicLoader : IUnknown {
    static constexpr IID kIid{
        0x2FFAACA2, 0x5DCA, 0x11D2, {0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6}};
    using Base = IUnknown;

    virtual HRESULT GetObject(DMUS_OBJECTDESC* pDesc, REFIID riid, void** ppv) = 0;
    virtual HRESULT SetObject(DMUS_OBJECTDESC* pDesc) = 0;
    virtual HRESULT SetSearchDirectory(REFGUID rguidClass, const char16_t* pwzPath,
                                       BOOL fClear) = 0;
    virtual HRESULT ScanDirectory(REFGUID rguidClass, const char16_t* pwzFileExtension,
                                  const char16_t* pwzScanFileName) = 0;
    virtual HRESULT CacheObject(IDirectMusicObject* pObject) = 0;
    virtual HRESULT ReleaseObject(IDirectMusicObject* pObject) = 0;
    virtual HRESULT ClearCache(REFGUID rguidClass) = 0;
    virtual HRESULT EnableCache(REFGUID rguidClass, BOOL fEnable) = 0;
    // S_FALSE past the last object.
    virtual HRESULT EnumObject(REFGUID rguidClass, DWORD dwIndex, DMUS_OBJECTDESC* pDesc) = 0;

protected:
    ~IDirectMusicLoader() = default;
};

struct IDirectMusicLoader8 : IDirectMusicLoader {
    static constexpr IID kIid{
        0x19E7C08C, 0x0A44, 0x4E6A, {0xA1, 0x16, 0x59, 0x5A, 0x7C, 0xD5, 0xDE, 0x8C}};
    using Base = IDirectMusicLoader;

    virtual void CollectGarbage() = 0;
    virtual HRESULT ReleaseObjectByUnknown(IUnknown* pObject) = 0;
    virtual HRESULT LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                                       const char16_t* pwzFilePath, void** ppObject) = 0;

protected:
    ~IDirectMusicLoader8() = default;
};

// Offered by streams the loader hands to objects, so an object can load what
// it refers to through the same loader.
struct IDirectMusicGetLoader : IUnknown {
    static constexpr IID kIid{
        0x68A04844, 0xD13D, 0x11D1, {0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6}};
    using Base = IUnknown;

    virtual HRESULT GetLoader(IDirectMusicLoader** ppLoader) = 0;

protected:
    ~IDirectMusicGetLoader() = default;
};

// Ours, offered by the engine's loader: while on, the real folder of the file
// names it is given is resolved once per folder, and what the folder holds is
// read once (one listing), instead of the whole path once per name. For a
// batch of loads the folders of which do not change meanwhile (a program's read).
struct IDirectMusicLoaderFolderMemo : IUnknown {
    static constexpr IID kIid{
        0x70F8D367, 0x304B, 0x441A, {0xA3, 0xB0, 0x3E, 0x34, 0x08, 0xC5, 0xFF, 0xAB}};
    using Base = IUnknown;

    // Off forgets every folder remembered.
    virtual void RememberFolders(BOOL fOn) = 0;

protected:
    ~IDirectMusicLoaderFolderMemo() = default;
};

constexpr IID IID_IDirectMusicObject = IDirectMusicObject::kIid;
constexpr IID IID_IDirectMusicLoader = IDirectMusicLoader::kIid;
constexpr IID IID_IDirectMusicLoader8 = IDirectMusicLoader8::kIid;
constexpr IID IID_IDirectMusicGetLoader = IDirectMusicGetLoader::kIid;
constexpr IID IID_IDirectMusicLoaderFolderMemo = IDirectMusicLoaderFolderMemo::kIid;

constexpr CLSID CLSID_DirectMusicLoader{
    0xD2AC2892, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicCollection{
    0x480FF4B0, 0x28B2, 0x11D1, {0xBE, 0xF7, 0x00, 0xC0, 0x4F, 0xBF, 0x8F, 0xEF}};

namespace music {

// The sound font GUID_DefaultGMCollection stands for: the system's default
// GM sound font, else the first of the known Debian ones that exists; empty
// when there is none.
std::string DefaultGMCollectionPath();

}  // namespace music
