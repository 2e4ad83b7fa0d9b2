#pragma once
#include <string>
#include <string_view>

#include "platform/com/Hresult.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}

// A new random identifier (version 4) from the system's random source.
HRESULT CoCreateGuid(GUID* pguid);

namespace com {

// Strict orders so identifiers can key ordered containers.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, with or without braces.
std::string FormatGuid(const GUID& g, bool braces = true);

// Accepts both forms, either letter case; false on anything else.
bool ParseGuid(std::string_view text, GUID* out);

}  // namespace com
