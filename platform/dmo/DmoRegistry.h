#pragma once
// Media object registration: a media object is listed under its category
// with the types it takes and gives, so tools can find effects by kind.
#include <string>
#include <vector>

#include "platform/dmo/MediaTypes.h"

struct DMO_PARTIAL_MEDIATYPE {
    GUID type;
    GUID subtype;
};

constexpr GUID DMOCATEGORY_AUDIO_EFFECT{
    0xF3602B3F, 0x0592, 0x48DF, {0xA4, 0xCD, 0x67, 0x47, 0x21, 0xE7, 0xEB, 0xEB}};

HRESULT DMORegister(LPCWSTR szName, REFCLSID clsidDMO, REFGUID guidCategory, DWORD dwFlags,
                    DWORD cInTypes, const DMO_PARTIAL_MEDIATYPE* pInTypes, DWORD cOutTypes,
                    const DMO_PARTIAL_MEDIATYPE* pOutTypes);
HRESULT DMOUnregister(REFCLSID clsidDMO, REFGUID guidCategory);

namespace dmo {

struct RegisteredObject {
    CLSID clsid;
    std::string name;
    std::vector<DMO_PARTIAL_MEDIATYPE> inTypes;
    std::vector<DMO_PARTIAL_MEDIATYPE> outTypes;
};

// The objects registered under a category, in identifier order.
std::vector<RegisteredObject> RegisteredObjects(REFGUID guidCategory);

}  // namespace dmo
