/*
 * Lets an object hand its own pointer to other threads of the same process through a stream.
 * Marshaling writes a counted pointer as raw bytes, and one later unmarshal or release call must
 * read it back and give that reference up. The marshaler has two faces: its IMarshal methods
 * delegate identity and counting to the outer object, while a nested unknown carries the count
 * that decides the marshaler's own lifetime.
 */
#include "platform/com/Marshal.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace {

class CFreeThreadedMarshaler final : public IMarshal {
public:
    // The outer pointer is held without AddRef: the outer object owns this one, and counting it
    // back would form a cycle that kept both alive.
    explicit CFreeThreadedMarshaler(IUnknown* outer) : m_outer(outer), m_inner(this) {}

    IUnknown* Inner() { return &m_inner; }

    // The outer object's identity and count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return m_outer->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return m_outer->AddRef(); }
    ULONG Release() override { return m_outer->Release(); }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD ctx, void*, DWORD, CLSID* pCid) override {
        if (!pCid) return E_POINTER;
        if (ctx != MSHCTX_INPROC) return E_NOTIMPL;  // no other process to speak to
        *pCid = CLSID_InProcFreeMarshaler;
        return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void*, DWORD, DWORD* pSize) override {
        if (!pSize) return E_POINTER;
        if (ctx != MSHCTX_INPROC) return E_NOTIMPL;
        *pSize = sizeof(std::uintptr_t);
        return S_OK;
    }
    // The stream carries a counted pointer of the asked interface.
    HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD ctx, void*,
                             DWORD) override {
        if (!pStm || !pv) return E_POINTER;
        if (ctx != MSHCTX_INPROC) return E_NOTIMPL;
        void* itf = nullptr;
        // This reference belongs to the stream from here on and keeps the object alive until the
        // data is unmarshaled or released. The query also turns pv into the interface asked for.
        HRESULT hr = static_cast<IUnknown*>(pv)->QueryInterface(riid, &itf);
        if (FAILED(hr)) return hr;
        const auto bits = reinterpret_cast<std::uintptr_t>(itf);
        ULONG written = 0;
        hr = pStm->Write(&bits, sizeof bits, &written);
        // A short write counts as failure even under a success status. No reader could rebuild the
        // pointer, so the stream's reference is given back here.
        if (FAILED(hr) || written != sizeof bits) {
            static_cast<IUnknown*>(itf)->Release();
            return FAILED(hr) ? hr : STG_E_WRITEFAULT;
        }
        return S_OK;
    }
    HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        IUnknown* itf = nullptr;
        HRESULT hr = ReadPointer(pStm, &itf);
        if (FAILED(hr)) return hr;
        // The caller's reference is taken before the stream's is dropped. In the other order, the
        // object could be destroyed in between if the stream held the last one.
        hr = itf->QueryInterface(riid, ppv);
        itf->Release();  // the reference the stream carried
        return hr;
    }
    // For data that will not be unmarshaled. The stream must stand at the pointer, and using this
    // after UnmarshalInterface on the same data would release one reference twice.
    HRESULT ReleaseMarshalData(IStream* pStm) override {
        IUnknown* itf = nullptr;
        const HRESULT hr = ReadPointer(pStm, &itf);
        if (SUCCEEDED(hr)) itf->Release();
        return hr;
    }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

private:
    static HRESULT ReadPointer(IStream* pStm, IUnknown** out) {
        if (!pStm) return E_POINTER;
        std::uintptr_t bits = 0;
        ULONG read = 0;
        const HRESULT hr = pStm->Read(&bits, sizeof bits, &read);
        if (FAILED(hr)) return hr;
        // A null pointer is refused as well, so callers can use the result without a check of
        // their own.
        if (read != sizeof bits || !bits) return STG_E_READFAULT;
        *out = reinterpret_cast<IUnknown*>(bits);
        return S_OK;
    }

    // The non-delegating unknown the outer object holds.
    struct NonDelegating final : IUnknown {
        explicit NonDelegating(CFreeThreadedMarshaler* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            if (riid == IID_IUnknown)
                *ppv = static_cast<IUnknown*>(this);
            else if (riid == IID_IMarshal)
                *ppv = static_cast<IMarshal*>(m_self);
            else {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            // Which count rises depends on the branch: the unknown counts the marshaler itself,
            // but IMarshal delegates, so that reference counts the outer object.
            static_cast<IUnknown*>(*ppv)->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return m_count.fetch_add(1) + 1; }
        ULONG Release() override {
            const ULONG n = m_count.fetch_sub(1) - 1;
            // Deleting the marshaler also destroys this member and its count, so the return value
            // comes from the local n.
            if (n == 0) delete m_self;
            return n;
        }
        // Thread notes:
        //   m_self    fixed at construction.
        //   m_count   atomic; any thread.
        CFreeThreadedMarshaler* m_self;
        std::atomic<ULONG> m_count{1};
    };

    IUnknown* m_outer;
    NonDelegating m_inner;
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal) {
    if (!ppunkMarshal) return E_POINTER;
    *ppunkMarshal = nullptr;
    // Every delegated call goes through the outer pointer, so a marshaler cannot stand alone.
    if (!punkOuter) return E_INVALIDARG;
    auto* m = new (std::nothrow) CFreeThreadedMarshaler(punkOuter);
    // No AddRef is needed on success: the inner count starts at one, and that reference is the
    // caller's.
    if (!m) return E_OUTOFMEMORY;
    *ppunkMarshal = m->Inner();
    return S_OK;
}
