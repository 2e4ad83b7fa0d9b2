#pragma once
// What the bundle's item streams and the scrambled-collection stream share:
// read-only streams that also tell a loading object where its references come
// from. Each keeps its own count, seeking and reading.
#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"

class CReadStream : public IStream, public IDirectMusicGetLoader {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream)
            *ppv = Face();
        else if (riid == IID_IDirectMusicGetLoader)
            *ppv = static_cast<IDirectMusicGetLoader*>(this);
        else
            return E_NOINTERFACE;
        Face()->AddRef();  // the count the stream keeps, whichever face was asked for
        return S_OK;
    }

    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }

    IStream* Face() { return this; }

protected:
    CReadStream() = default;
    ~CReadStream() = default;
};
