#pragma once
// Object creation by class identifier. Built-in classes live in a table that
// each module fills at start-up; component servers found through the registry
// come after it.
#include <functional>

#include "platform/com/ComObject.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = 0x17;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Per-thread initialisation count: S_OK for the first call on a thread, S_FALSE after.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD clsctx, REFIID riid,
                         void** ppv);

namespace com {

// Creates an instance answering `riid`; refuses aggregation unless it supports it.
using CreateFn = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// A class factory over a creation function.
class CClassFactory final : public ComObject<IClassFactory> {
public:
    explicit CClassFactory(CreateFn create) : m_create(create) {}
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

    // Outstanding LockServer(TRUE) calls, for a server's DllCanUnloadNow.
    static LONG LockCount();

private:
    CreateFn m_create;
};

// Adds a built-in class; a second registration of one class replaces the first.
void RegisterBuiltinClass(REFCLSID clsid, CreateFn create);
void UnregisterBuiltinClass(REFCLSID clsid);

// Called when a class is not built in, in place of the registry's servers
// (com::GetRegisteredClassObject), which answer when no resolver is set.
using ServerResolver = std::function<HRESULT(REFCLSID, REFIID, void**)>;
void SetServerResolver(ServerResolver resolver);

// The creation function of a plain class: no aggregation, counted from one.
template <class T>
HRESULT CreateInstanceOf(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return CreateAndQuery<T>(riid, ppv);
}

}  // namespace com
