/*
 * Turns a class identifier into a shared object path through the registry, loads that object and
 * calls one of its exported functions. Class lookup and registration share LoadServer, whose
 * process-wide map keeps one handle per path string, so a server registered by a path and later
 * asked for a class object under the same path is not opened twice.
 */
#include "platform/com/ServerRegistry.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/Registry.h"

namespace com {
namespace {

constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9u);

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Servers stay loaded for the life of the process: their objects may outlive
// every reference this side can count.
void* LoadServer(const std::string& path, std::string* error) {
    // Thread notes:
    //   loaded   under `lock` (any thread creating an object of a server).
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    // The lock stays held across dlopen, so a second thread asking for the same path waits and
    // then finds the handle in the map.
    std::lock_guard g(lock);
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps one server's symbols from resolving another's.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) *error = ::dlerror();
        return nullptr;
    }
    // Failed loads are not recorded, so a later call with the same path tries again.
    loaded.emplace(path, h);
    return h;
}

}  // namespace

std::string RegisteredServerPath(REFCLSID rclsid) {
    std::string path;
    if (FAILED(reg::GetValue("HKCR\\CLSID\\" + FormatGuid(rclsid) + "\\InprocServer32", "", &path)))
        path.clear();
    return path;
}

HRESULT GetRegisteredClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const std::string path = RegisteredServerPath(rclsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    void* h = LoadServer(path, nullptr);
    if (!h) return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    return get(rclsid, riid, ppv);
}

HRESULT RegisterServer(const std::string& path, bool bRegister, std::string* error) {
    void* h = LoadServer(path, error);
    if (!h) return CO_E_DLLNOTFOUND;
    const char* entry = bRegister ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(h, entry));
    if (!fn) {
        if (error) *error = std::string("no ") + entry + " in " + path;
        return CO_E_ERRORINDLL;
    }
    return fn();
}

}  // namespace com
