#pragma once
// In-process component servers found through the registry: the class key's
// InprocServer32 names the shared object that serves a class.
#include <string>

#include "platform/com/Unknown.h"

namespace com {

// The class object of a registered class: loads its server once (it stays
// loaded) and asks its DllGetClassObject. REGDB_E_CLASSNOTREG when the class
// has no server, CO_E_DLLNOTFOUND when the server cannot be loaded,
// CO_E_ERRORINDLL when it lacks the entry point.
HRESULT GetRegisteredClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// The path of the class's registered server, or empty.
std::string RegisteredServerPath(REFCLSID rclsid);

// Loads a server and calls its DllRegisterServer or DllUnregisterServer.
HRESULT RegisterServer(const std::string& path, bool bRegister, std::string* error = nullptr);

}  // namespace com
