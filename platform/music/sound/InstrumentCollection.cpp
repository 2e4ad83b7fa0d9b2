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

// One GiB, applied in Load to whole files and to other streams alike.
constexpr std::size_t kMaxCollectionBytes = std::size_t{1} << 30;

// Little-endian whatever the host's byte order; the caller guarantees four readable bytes.
std::uint32_t U32(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

// A short read gives S_FALSE, which FAILED does not catch. Callers that need every byte must
// compare with S_OK.
HRESULT ReadExactly(IStream* s, void* to, ULONG n) {
    ULONG got = 0;
    const HRESULT hr = s->Read(to, n, &got);
    return FAILED(hr) ? hr : got == n ? S_OK : S_FALSE;
}

HRESULT SeekBy(IStream* s, LONGLONG by) {
    LARGE_INTEGER move{};
    move.QuadPart = by;
    return s->Seek(move, STREAM_SEEK_CUR, nullptr);
}

// The collection's own name: INFO/INAM at the top level of the RIFF form that
// starts at the stream's position, found by skipping from chunk header to chunk
// header (the samples are never read). The stream's position is left anywhere.
std::string RiffName(IStream* s) {
    std::uint8_t head[12];
    if (ReadExactly(s, head, sizeof head) != S_OK) return {};
    // The stated size counts from byte 8. The sum is made in 64 bits so that a size near 4 GiB
    // does not wrap.
    const std::uint64_t formEnd = 8 + std::uint64_t{U32(head + 4)};
    // Counts from the start of the form and must keep step with the stream: every path through the
    // loop leaves the stream at next.
    std::uint64_t at = 12;
    while (at + 8 <= formEnd) {
        std::uint8_t ck[8];
        if (ReadExactly(s, ck, sizeof ck) != S_OK) return {};
        const std::uint32_t size = U32(ck + 4);
        // The next header follows the body and its pad byte: a chunk at 12 with 5 bytes puts it at
        // 12 + 8 + 5 + 1 = 26.
        const std::uint64_t next = at + 8 + size + (size & 1);
        // The INFO list is small; a larger one is not a name's.
        if (std::memcmp(ck, "LIST", 4) == 0 && size >= 4 && size <= (1u << 16)) {
            // The bounds just tested limit this allocation to 64 KiB and guarantee the four type
            // bytes compared below.
            std::vector<std::uint8_t> list(size);
            if (ReadExactly(s, list.data(), size) != S_OK) return {};
            if (std::memcmp(list.data(), "INFO", 4) == 0) {
                std::size_t sub = 4;
                while (sub + 8 <= list.size()) {
                    const std::uint32_t n = U32(&list[sub + 4]);
                    // A subchunk that overruns its list ends the search in this list only; the
                    // outer walk goes on.
                    if (n > list.size() - (sub + 8)) break;
                    if (std::memcmp(&list[sub], "INAM", 4) == 0) {
                        std::string name(reinterpret_cast<const char*>(&list[sub + 8]), n);
                        // Cuts at the first NUL, since the stored text may carry a terminator and
                        // padding. Without a NUL, find gives npos and the whole text is kept.
                        return name.substr(0, name.find('\0'));
                    }
                    sub += 8 + n + (n & 1);
                }
            }
            // The body has been read already, so only the pad byte of an odd size remains to be
            // skipped.
            if ((size & 1) && FAILED(SeekBy(s, 1))) return {};
        } else if (FAILED(SeekBy(s, static_cast<LONGLONG>(next - at - 8)))) {
            return {};
        }
        at = next;
    }
    // A form without a name and one that could not be read look the same to the caller: an empty
    // string.
    return {};
}

// Names one sound by font id and source patch, and carries a second patch number that the
// application may change.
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
        // Only the number GetPatch reports changes. SourcePatch keeps the original, so a
        // renumbered instrument still leads to the same sound in its font.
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

// Starts without a font; Load or LoadPath finds one, and Adopt installs it with its instrument
// list. Until then lookups answer as for an empty collection.
class CInstrumentCollection final
    : public com::ComObject<IDirectMusicCollection, IDirectMusicObject, IPersistStream> {
public:
    // IDirectMusicCollection
    HRESULT GetInstrument(DWORD dwPatch, IDirectMusicInstrument** ppInstrument) override {
        if (!ppInstrument) return E_POINTER;
        *ppInstrument = nullptr;
        // Put into the normal form before comparing, so that different spellings of one patch find
        // the same entry. Each successful call makes a new instrument object, which holds a
        // reference to this collection.
        const Patch patch = NormalisePatch(dwPatch);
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
        // S_FALSE is how a caller counting up from 0 learns that the list has ended. It is not a
        // failure code.
        if (dwIndex >= m_instruments.size()) return S_FALSE;
        *pdwPatch = m_instruments[dwIndex].patch;
        // The name is optional: a null buffer or zero length still yields the patch.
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
        // The class and loaded flags are left out, so a caller cannot alter them; the constructor
        // and Adopt set those.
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
        // The text fields are copied whole from the caller and may lack a terminator, so the last
        // character of each is forced to zero.
        m_desc.wszName[DMUS_MAX_NAME - 1] = 0;
        m_desc.wszCategory[DMUS_MAX_CATEGORY - 1] = 0;
        m_desc.wszFileName[DMUS_MAX_FILENAME - 1] = 0;
        // Flags are added, never cleared, so fields given in an earlier call stay valid.
        m_desc.dwValidData |= v;
        return S_OK;
    }
    HRESULT ParseDescriptor(IStream* pStream, DMUS_OBJECTDESC* pDesc) override {
        if (!pStream || !pDesc) return E_POINTER;
        std::string name;
        const HRESULT hr = ReadHead(pStream, &name);
        if (FAILED(hr)) return hr;
        // The caller's dwSize is saved across the clearing. Nothing is written to the descriptor
        // until the stream has proved to be a collection.
        const std::uint32_t size = pDesc->dwSize;
        std::memset(pDesc, 0, sizeof *pDesc);
        pDesc->dwSize = size;
        pDesc->dwValidData = DMUS_OBJ_CLASS;
        pDesc->guidClass = CLSID_DirectMusicCollection;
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
        // An object takes one font for life, because instruments already handed out carry its id.
        if (m_fontId >= 0) return E_UNEXPECTED;
        // A whole file is handed to the font store by name: a collection it has
        // read already (the synthesizer's base font) is shared without reading
        // the file again, and a new one is read once, never copied.
        const std::string file = WholeFileOf(pStm);
        std::string name;
        // Leaves the stream at the RIFF header again, which the read to the end below depends on.
        HRESULT hr = ReadHead(pStm, &name);
        if (FAILED(hr)) return hr;
        int id = -1;
        if (!file.empty()) {
            // The size limit is tested here, before the font store is asked to open the file.
            STATSTG st{};
            if (FAILED(pStm->Stat(&st, STATFLAG_NONAME)) ||
                st.cbSize.QuadPart > kMaxCollectionBytes)
                return E_OUTOFMEMORY;
            if (FAILED(CFontStore::Shared()->LoadFile(file, &id))) return DMUS_E_INVALIDFILE;
            LARGE_INTEGER none{};
            // Moves the stream past the collection, as reading it would have done. The result is
            // not checked, since the font is loaded by now.
            pStm->Seek(none, STREAM_SEEK_END, nullptr);
        } else {
            std::vector<std::uint8_t> bytes;
            hr = ReadStreamToEnd(pStm, &bytes, kMaxCollectionBytes);
            if (FAILED(hr)) return hr;
            if (FAILED(CFontStore::Shared()->LoadBytes(bytes.data(), bytes.size(), &id)))
                return DMUS_E_INVALIDFILE;
        }
        return Adopt(id, name);
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // There is no stream to take a name from, so an empty one is passed and the descriptor gains
    // no name.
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
    // Whether the stream holds a DLS or SoundFont collection, and its name;
    // the stream is left where it was.
    static HRESULT ReadHead(IStream* s, std::string* name) {
        ULARGE_INTEGER start{};
        LARGE_INTEGER none{};
        // A move by zero from the current position only reports where the stream stands; a
        // collection need not begin at 0.
        HRESULT hr = s->Seek(none, STREAM_SEEK_CUR, &start);
        if (FAILED(hr)) return hr;
        std::uint8_t head[12];
        hr = ReadExactly(s, head, sizeof head);
        if (FAILED(hr)) return hr;
        const bool riff =
            hr == S_OK && std::memcmp(head, "RIFF", 4) == 0 &&
            (std::memcmp(head + 8, "DLS ", 4) == 0 || std::memcmp(head + 8, "sfbk", 4) == 0);
        // A stream shorter than 12 bytes ends here too: its S_FALSE makes riff false and becomes a
        // real error code.
        if (!riff) return DMUS_E_NOTADLSCOL;
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
        // RiffName expects to read the RIFF header itself, so the 12 bytes just consumed are given
        // back first.
        if (FAILED(hr = s->Seek(back, STREAM_SEEK_SET, nullptr))) return hr;
        *name = RiffName(s);
        // If the position cannot be restored, the whole call fails, since callers read on from
        // here.
        return s->Seek(back, STREAM_SEEK_SET, nullptr);
    }

    HRESULT Adopt(int id, const std::string& name) {
        std::vector<InstrumentInfo> instruments;
        // Members are set only once the list is known to be non-empty. After a failure m_fontId
        // keeps its value, so a new object can still be loaded.
        if (FAILED(CFontStore::Shared()->GetInstruments(id, &instruments)) || instruments.empty())
            return DMUS_E_INVALIDFILE;
        m_fontId = id;
        m_instruments = std::move(instruments);
        // A name set through SetDescriptor before loading takes precedence over the one in the
        // file.
        if (!name.empty() && !(m_desc.dwValidData & DMUS_OBJ_NAME)) {
            os::CopyToField(m_desc.wszName, name);
            m_desc.dwValidData |= DMUS_OBJ_NAME;
        }
        m_desc.dwValidData |= DMUS_OBJ_LOADED;
        return S_OK;
    }

    // Negative means that no font has been adopted.
    int m_fontId = -1;
    std::vector<InstrumentInfo> m_instruments;
    DMUS_OBJECTDESC m_desc;
};

// The constant exists so that its initializer registers the class during static initialization.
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
    HRESULT hr = c->LoadPath(path);
    if (FAILED(hr)) return hr;
    *ppCollection = c.Detach();
    return S_OK;
}

HRESULT LoadDefaultGMCollectionAhead() {
    const std::string path = DefaultGMCollectionPath();
    // Tested before the once flag is used, so a call without a path does not use up the single
    // attempt.
    if (path.empty()) return E_FAIL;
    // One load per process, on a thread of its own; the future waits for it at exit.
    static std::once_flag once;
    static std::future<void> load;
    bool started = false;
    std::call_once(once, [&] {
        try {
            // The async policy forces a thread of its own; the default one could defer the work
            // until someone waits. Store and path are captured by value because the task outlasts
            // this call.
            load = std::async(std::launch::async, [store = CFontStore::Shared(), path] {
                int id = -1;
                // Id and result are dropped: the aim is only that the store has read the file by
                // the time it is wanted.
                store->LoadFile(path, &id);
            });
            started = true;
        } catch (...) {
            // No thread to be had: the first download reads it instead.
        }
    });
    // S_FALSE covers both a load begun by an earlier call and a thread that could not be started.
    // As the exception is caught inside, call_once counts as done and no later call tries again.
    return started ? S_OK : S_FALSE;
}

}  // namespace music
