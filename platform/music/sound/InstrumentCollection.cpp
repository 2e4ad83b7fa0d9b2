// Instrument collections: the file goes into the process's font store once;
// the collection enumerates its instruments and hands out instrument objects
// that a synthesizer port downloads by font and patch.
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicCollection.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/files/Streams.h"
#include "platform/music/sound/SoundFontBank.h"
#include "platform/os/Text.h"

namespace music {
namespace {

// Upper bound of 1 GiB (2^30 bytes) handed to ReadStreamToEnd, so it applies to ParseDescriptor
// and Load. LoadPath gives its path straight to the font store and does not pass through it.
constexpr std::size_t kMaxCollectionBytes = std::size_t{1} << 30;

// The collection's own name: INFO/INAM at the top level of the RIFF file.
std::string RiffName(const std::vector<std::uint8_t>& b) {
    // RIFF numbers are little-endian; building them from bytes avoids any dependence on alignment
    // or host byte order. There is no bounds check here, so the loops below must first make sure
    // that an 8-byte chunk header fits.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
               std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
    };
    // The first chunk starts at byte 12, after the RIFF tag, the file size and the form type.
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint32_t size = u32(pos + 4);
        const std::size_t body = pos + 8;
        // A chunk that claims more than the bytes left ends the walk, and the result is an empty
        // name. The loop condition keeps body within the buffer, so this subtraction cannot wrap.
        if (size > b.size() - body) break;
        // The size test comes before the second compare because a LIST chunk shorter than 4 bytes
        // has no list type to read.
        if (std::memcmp(&b[pos], "LIST", 4) == 0 && size >= 4 &&
            std::memcmp(&b[body], "INFO", 4) == 0) {
            std::size_t sub = body + 4;
            while (sub + 8 <= body + size) {
                const std::uint32_t n = u32(sub + 4);
                // The same check one level down: a subchunk must end inside its LIST, not merely
                // inside the file.
                if (n > body + size - (sub + 8)) break;
                if (std::memcmp(&b[sub], "INAM", 4) == 0) {
                    std::string name(reinterpret_cast<const char*>(&b[sub + 8]), n);
                    // The stored text may carry a terminator and padding: the six bytes "Bells\0"
                    // give "Bells". With no NUL, find returns npos and the whole text is kept.
                    return name.substr(0, name.find('\0'));
                }
                // Chunks are padded to even length, but the size field leaves the pad byte out.
                // With n = 5 the next subchunk starts 8 + 5 + 1 = 14 bytes on.
                sub += 8 + n + (n & 1);
            }
        }
        pos = body + size + (size & 1);
    }
    return {};
}

// One instrument of a loaded collection, known by font id and patch. It holds two patches:
// m_source stays as the collection listed it and finds the sound in the font, while m_patch is the
// one the caller sees and may change.
class CInstrument final : public com::ComObject<IDirectMusicInstrument, IInstrumentSource> {
public:
    CInstrument(ComPtr<IUnknown> owner, int fontId, Patch patch)
        : m_owner(std::move(owner)), m_fontId(fontId), m_source(patch), m_patch(patch) {}

    HRESULT GetPatch(DWORD* pdwPatch) override {
        if (!pdwPatch) return E_POINTER;
        *pdwPatch = m_patch;
        return S_OK;
    }
    HRESULT SetPatch(DWORD dwPatch) override {
        // Only the visible patch moves. SourcePatch keeps its value, so an instrument reassigned
        // to another patch still refers to the same sound in the font.
        m_patch = NormalisePatch(dwPatch);
        return S_OK;
    }
    int FontId() override { return m_fontId; }
    DWORD SourcePatch() override { return m_source; }

private:
    ComPtr<IUnknown> m_owner;  // keeps the collection alive
    int m_fontId;
    Patch m_source;
    Patch m_patch;
};

// A collection starts empty, with a descriptor that says only its class. Load or LoadPath puts the
// data into the shared font store, and Adopt then records the font id and instrument list that
// GetInstrument and EnumInstrument read. Before that, the first finds no patch and the second ends
// at once.
class CInstrumentCollection final
    : public com::ComObject<IDirectMusicCollection, IDirectMusicObject, IPersistStream> {
public:
    // IDirectMusicCollection
    HRESULT GetInstrument(DWORD dwPatch, IDirectMusicInstrument** ppInstrument) override {
        if (!ppInstrument) return E_POINTER;
        *ppInstrument = nullptr;
        // The request is normalised in the same way as in SetPatch, before it is compared with the
        // listed patches.
        const Patch patch = NormalisePatch(dwPatch);
        // The first entry with the patch wins. Each successful call makes a new object, so
        // SetPatch on one does not affect another; Detach passes its reference to the caller.
        for (const auto& i : m_instruments)
            if (i.patch == patch) {
                *ppInstrument =
                    com::MakeCom<CInstrument>(ComPtr<IUnknown>(Identity()), m_fontId, patch)
                        .Detach();
                return S_OK;
            }
        return DMUS_E_INVALIDPATCH;
    }
    HRESULT EnumInstrument(DWORD dwIndex, DWORD* pdwPatch, WCHAR* pwszName,
                           DWORD dwNameLen) override {
        if (!pdwPatch) return E_POINTER;
        // S_FALSE is a success code that marks the end of the list: a caller counts dwIndex up
        // from 0 until it appears. The outputs are left untouched then.
        if (dwIndex >= m_instruments.size()) return S_FALSE;
        *pdwPatch = m_instruments[dwIndex].patch;
        // The name is optional; a null buffer or a zero length still yields the patch.
        if (pwszName && dwNameLen)
            os::CopyToField(pwszName, dwNameLen, m_instruments[dwIndex].name);
        return S_OK;
    }

    // IDirectMusicObject
    HRESULT GetDescriptor(DMUS_OBJECTDESC* pDesc) override {
        if (!pDesc) return E_POINTER;
        *pDesc = m_desc;
        pDesc->dwSize = sizeof(DMUS_OBJECTDESC);
        return S_OK;
    }
    HRESULT SetDescriptor(DMUS_OBJECTDESC* pDesc) override {
        if (!pDesc) return E_POINTER;
        // Only these fields can be set from outside. The class and the loaded flag are left out,
        // so a caller cannot change what the object is or mark it as loaded.
        const DWORD keep = DMUS_OBJ_OBJECT | DMUS_OBJ_NAME | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH |
                           DMUS_OBJ_VERSION | DMUS_OBJ_DATE | DMUS_OBJ_CATEGORY;
        const DWORD v = pDesc->dwValidData & keep;
        if (v & DMUS_OBJ_OBJECT) m_desc.guidObject = pDesc->guidObject;
        if (v & DMUS_OBJ_NAME) std::memcpy(m_desc.wszName, pDesc->wszName, sizeof m_desc.wszName);
        if (v & DMUS_OBJ_CATEGORY)
            std::memcpy(m_desc.wszCategory, pDesc->wszCategory, sizeof m_desc.wszCategory);
        if (v & DMUS_OBJ_FILENAME)
            std::memcpy(m_desc.wszFileName, pDesc->wszFileName, sizeof m_desc.wszFileName);
        if (v & DMUS_OBJ_VERSION) m_desc.vVersion = pDesc->vVersion;
        if (v & DMUS_OBJ_DATE) m_desc.ftDate = pDesc->ftDate;
        // The arrays were copied whole from the caller and may lack a terminator, so the last
        // element of each is forced to zero.
        m_desc.wszName[DMUS_MAX_NAME - 1] = 0;
        m_desc.wszCategory[DMUS_MAX_CATEGORY - 1] = 0;
        m_desc.wszFileName[DMUS_MAX_FILENAME - 1] = 0;
        // Flags accumulate: fields set by earlier calls stay valid when this call does not mention
        // them.
        m_desc.dwValidData |= v;
        return S_OK;
    }
    // Describes a stream without loading it: nothing enters the font store and m_desc is not
    // touched. The stream is read to its end, so its position has moved afterwards.
    HRESULT ParseDescriptor(IStream* pStream, DMUS_OBJECTDESC* pDesc) override {
        if (!pStream || !pDesc) return E_POINTER;
        std::vector<std::uint8_t> bytes;
        const HRESULT hr = ReadCollection(pStream, &bytes);
        if (FAILED(hr)) return hr;
        // The caller's dwSize is saved across the memset, which clears everything else, including
        // stale flags.
        const std::uint32_t size = pDesc->dwSize;
        std::memset(pDesc, 0, sizeof *pDesc);
        pDesc->dwSize = size;
        pDesc->dwValidData = DMUS_OBJ_CLASS;
        pDesc->guidClass = CLSID_DirectMusicCollection;
        const std::string name = RiffName(bytes);
        if (!name.empty()) {
            os::CopyToField(pDesc->wszName, name);
            pDesc->dwValidData |= DMUS_OBJ_NAME;
        }
        return S_OK;
    }

    // IPersistStream
    HRESULT GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = CLSID_DirectMusicCollection;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override {
        if (!pStm) return E_POINTER;
        // An object loads once. Instruments already handed out carry the font id, so a second load
        // must not replace it. After a failed load m_fontId is still -1 and Load may be called
        // again.
        if (m_fontId >= 0) return E_UNEXPECTED;
        std::vector<std::uint8_t> bytes;
        const HRESULT hr = ReadCollection(pStm, &bytes);
        if (FAILED(hr)) return hr;
        int id = -1;
        if (FAILED(CFontStore::Shared()->LoadBytes(bytes.data(), bytes.size(), &id)))
            return DMUS_E_INVALIDFILE;
        return Adopt(id, RiffName(bytes));
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    HRESULT LoadPath(const char* path) {
        int id = -1;
        if (FAILED(CFontStore::Shared()->LoadFile(path, &id))) return DMUS_E_INVALIDFILE;
        return Adopt(id, {});
    }

    CInstrumentCollection() {
        std::memset(&m_desc, 0, sizeof m_desc);
        m_desc.dwSize = sizeof m_desc;
        m_desc.dwValidData = DMUS_OBJ_CLASS;
        m_desc.guidClass = CLSID_DirectMusicCollection;
    }

private:
    // The whole stream, when it holds a DLS or SoundFont collection.
    static HRESULT ReadCollection(IStream* s, std::vector<std::uint8_t>* bytes) {
        const HRESULT hr = ReadStreamToEnd(s, bytes, kMaxCollectionBytes);
        if (FAILED(hr)) return hr;
        const std::vector<std::uint8_t>& b = *bytes;
        // The length test must come first, because the form type occupies bytes 8 to 11.
        const bool riff = b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
                          (std::memcmp(b.data() + 8, "DLS ", 4) == 0 ||
                           std::memcmp(b.data() + 8, "sfbk", 4) == 0);
        return riff ? S_OK : DMUS_E_NOTADLSCOL;
    }

    HRESULT Adopt(int id, const std::string& name) {
        std::vector<InstrumentInfo> instruments;
        // A font without instruments counts as invalid. Members are assigned only after this test,
        // so a failure leaves the collection as it was.
        if (FAILED(CFontStore::Shared()->GetInstruments(id, &instruments)) || instruments.empty())
            return DMUS_E_INVALIDFILE;
        m_fontId = id;
        m_instruments = std::move(instruments);
        // A name set earlier through SetDescriptor takes precedence over the one in the file.
        // LoadPath passes an empty name and so leaves the descriptor's name alone.
        if (!name.empty() && !(m_desc.dwValidData & DMUS_OBJ_NAME)) {
            os::CopyToField(m_desc.wszName, name);
            m_desc.dwValidData |= DMUS_OBJ_NAME;
        }
        m_desc.dwValidData |= DMUS_OBJ_LOADED;
        return S_OK;
    }

    int m_fontId = -1;
    std::vector<InstrumentInfo> m_instruments;
    DMUS_OBJECTDESC m_desc;
};

// Runs during static initialisation and makes the class available by its CLSID; the bool exists
// only to give the initialiser something to set.
const bool kRegistered = [] {
    com::RegisterBuiltinClass(CLSID_DirectMusicCollection,
                              &com::CreateInstanceOf<CInstrumentCollection>);
    return true;
}();

}  // namespace

HRESULT LoadCollectionFile(const char* path, IDirectMusicCollection** ppCollection) {
    if (!path || !ppCollection) return E_POINTER;
    *ppCollection = nullptr;
    auto c = com::MakeCom<CInstrumentCollection>();
    // If loading fails, c releases the half-built collection and the caller's pointer stays null.
    HRESULT hr = c->LoadPath(path);
    if (FAILED(hr)) return hr;
    *ppCollection = c.Detach();
    return S_OK;
}

HRESULT LoadDefaultGMCollectionAhead() {
    const std::string path = DefaultGMCollectionPath();
    // Tested before call_once, so a call made while no path is known does not use up the single
    // attempt.
    if (path.empty()) return E_FAIL;
    // One load per process, on a thread of its own; the future waits for it at exit.
    static std::once_flag once;
    static std::future<void> load;
    bool started = false;
    std::call_once(once, [&] {
        try {
            // The lambda holds its own copies of the store pointer and the path, since it can
            // outlive this call. The load result is dropped: S_OK means that the thread was
            // started, not that the font was read.
            load = std::async(std::launch::async, [store = CFontStore::Shared(), path] {
                int id = -1;
                store->LoadFile(path, &id);
            });
            started = true;
        } catch (...) {
            // No thread to be had: the first download reads it instead.
        }
    });
    // Later calls find the flag used and return S_FALSE. The same happens after a failed thread
    // start, because the exception is caught inside call_once and the attempt counts as done.
    return started ? S_OK : S_FALSE;
}

}  // namespace music
