/*
 * Creates objects by class identifier through class factories. CoCreateInstance gets a factory
 * from CoGetClassObject and asks it for the object. CoGetClassObject looks among the built-in
 * classes first, then asks the resolver if one is set, and otherwise the server registry. One
 * table shared by all threads holds the built-ins and the resolver, and its lock is released
 * before any creation function or resolver is called.
 */
#include "platform/com/ClassFactory.h"

#include <map>
#include <mutex>

#include "platform/com/ServerRegistry.h"

namespace com {
namespace {

// Thread notes:
//   builtins, resolver   under `lock`; the resolver is called without it.
//   g_serverLocks        atomic; any thread.
//   t_initCount          per thread.
struct ClassTable {
    std::mutex lock;
    std::map<CLSID, CreateFn, GuidLess> builtins;
    ServerResolver resolver;
};

ClassTable& Table() {
    // Built on first use, so a module may register its classes during static initialisation,
    // whatever the order.
    static ClassTable t;
    return t;
}

std::atomic<LONG> g_serverLocks{0};
thread_local int t_initCount = 0;

}  // namespace

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return m_create(pUnkOuter, riid, ppv);
}

// The count is shared by all factories, so each TRUE needs a matching FALSE from some caller.
HRESULT CClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        g_serverLocks.fetch_add(1);
    else
        g_serverLocks.fetch_sub(1);
    return S_OK;
}

LONG CClassFactory::LockCount() {
    return g_serverLocks.load();
}

void RegisterBuiltinClass(REFCLSID clsid, CreateFn create) {
    std::lock_guard g(Table().lock);
    Table().builtins[clsid] = create;
}

void UnregisterBuiltinClass(REFCLSID clsid) {
    std::lock_guard g(Table().lock);
    // Factories already handed out keep their own copy of the creation function and go on working.
    Table().builtins.erase(clsid);
}

void SetServerResolver(ServerResolver resolver) {
    std::lock_guard g(Table().lock);
    // Setting an empty resolver brings the registry's servers back.
    Table().resolver = std::move(resolver);
}

}  // namespace com

HRESULT CoInitializeEx(void*, DWORD) {
    // Calls that return S_FALSE are counted too, so each needs its own CoUninitialize on the same
    // thread.
    return com::t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    // A surplus call leaves the count at 0, so the next initialisation still returns S_OK.
    if (com::t_initCount > 0) --com::t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Either in-process bit is enough: CLSCTX_ALL, 0x17, leaves 0x3 and passes, while 0x4 leaves 0
    // and is refused.
    if (!(clsctx & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    com::CreateFn create = nullptr;
    // Working on a copy lets another thread replace the resolver while this one is running.
    com::ServerResolver resolver;
    {
        auto& t = com::Table();
        std::lock_guard g(t.lock);
        auto it = t.builtins.find(rclsid);
        if (it != t.builtins.end())
            create = it->second;
        else
            resolver = t.resolver;
    }
    if (create) {
        // Each call makes a new factory. The local reference goes on return, leaving the caller
        // with the one from QueryInterface.
        ComPtr<com::CClassFactory> factory = com::MakeCom<com::CClassFactory>(create);
        return factory->QueryInterface(riid, ppv);
    }
    // The resolver may load a server; it runs outside the table lock so the
    // server can register built-ins of its own while starting.
    if (resolver) return resolver(rclsid, riid, ppv);
    return com::GetRegisteredClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD clsctx, REFIID riid,
                         void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, clsctx, nullptr, IID_IClassFactory,
                                  factory.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}
