#pragma once
// Marshaling of interface pointers, and the free-threaded marshaler that
// objects usable from any thread aggregate: within the process it hands the
// object's own pointer on, so every thread calls the object directly.
#include "platform/com/Stream.h"

constexpr DWORD MSHCTX_LOCAL = 0;
constexpr DWORD MSHCTX_NOSHAREDMEM = 1;
constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;
constexpr DWORD MSHCTX_INPROC = 3;
constexpr DWORD MSHLFLAGS_NORMAL = 0;

struct IMarshal : IUnknown {
    static constexpr IID kIid{0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    using Base = IUnknown;

    virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext,
                                      void* pvDestContext, DWORD mshlflags, CLSID* pCid) = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext,
                                      void* pvDestContext, DWORD mshlflags, DWORD* pSize) = 0;
    virtual HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext,
                                     void* pvDestContext, DWORD mshlflags) = 0;
    virtual HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) = 0;
    virtual HRESULT ReleaseMarshalData(IStream* pStm) = 0;
    virtual HRESULT DisconnectObject(DWORD dwReserved) = 0;

protected:
    ~IMarshal() = default;
};

constexpr IID IID_IMarshal = IMarshal::kIid;

// The marshaler's class, as GetUnmarshalClass reports it.
constexpr CLSID CLSID_InProcFreeMarshaler{
    0x0000033A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Creates the marshaler as an inner object of `punkOuter` (which it does not
// count); *ppunkMarshal is its non-delegating unknown, owned by the caller.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal);
