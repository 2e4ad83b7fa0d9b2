/*
 * Gives a stream a loader by wrapping it in a COM object that forwards the IStream calls to the
 * inner stream and answers GetLoader itself. WrapWithLoader is the way in: it hands back a stream
 * that already offers IDirectMusicGetLoader and otherwise builds the wrapper. The wrapper keeps no
 * position or data of its own, so wrapper and inner stream share one seek position.
 */
#include "platform/music/files/LoaderStream.h"

#include "platform/music/files/Streams.h"

namespace music {
namespace {

class CLoaderStream final : public com::ComObject<IStream, IDirectMusicGetLoader> {
public:
    CLoaderStream(IStream* inner, IDirectMusicLoader* loader) : m_inner(inner), m_loader(loader) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcb) override { return m_inner->Read(pv, cb, pcb); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcb) override {
        return m_inner->Write(pv, cb, pcb);
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pNew) override {
        return m_inner->Seek(move, origin, pNew);
    }
    HRESULT SetSize(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
    HRESULT CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pr,
                   ULARGE_INTEGER* pw) override {
        return m_inner->CopyTo(to, cb, pr, pw);
    }
    HRESULT Commit(DWORD f) override { return m_inner->Commit(f); }
    HRESULT Revert() override { return m_inner->Revert(); }
    HRESULT LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override {
        return m_inner->LockRegion(o, cb, t);
    }
    HRESULT UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override {
        return m_inner->UnlockRegion(o, cb, t);
    }
    HRESULT Stat(STATSTG* st, DWORD f) override { return m_inner->Stat(st, f); }
    // A bare clone of the inner stream could lose the loader, so the clone is wrapped with the
    // same one. Detach passes the reference to the caller; if the inner clone fails, *pp stays
    // null.
    HRESULT Clone(IStream** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        ComPtr<IStream> c;
        HRESULT hr = m_inner->Clone(c.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        *pp = WrapWithLoader(c.Get(), m_loader.Get()).Detach();
        return S_OK;
    }

    HRESULT GetLoader(IDirectMusicLoader** pp) override {
        if (!pp) return E_POINTER;
        return m_loader.CopyTo(pp);
    }

protected:
    // The file behind the stream is the inner stream's.
    HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
        if (riid == IStreamFile::kIid) return m_inner->QueryInterface(riid, ppv);
        return E_NOINTERFACE;
    }

private:
    ComPtr<IStream> m_inner;
    ComPtr<IDirectMusicLoader> m_loader;
};

}  // namespace

ComPtr<IStream> WrapWithLoader(IStream* inner, IDirectMusicLoader* loader) {
    ComPtr<IStream> in(inner);
    // A null inner comes back as an empty pointer, so no wrapper ever holds a null stream.
    if (!inner || in.As<IDirectMusicGetLoader>()) return in;
    return com::MakeCom<CLoaderStream>(inner, loader);
}

}  // namespace music
