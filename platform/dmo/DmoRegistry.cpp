/*
 * Keeps media objects in the registry in two places: a key per object holds its name, types and
 * flags, and a bare key under the category marks its membership. DMORegister writes both,
 * DMOUnregister deletes both, and RegisteredObjects walks the category and reads each object's own
 * key from there. Type lists are stored as text, so TypesText and ParseTypes must agree on the
 * format.
 */
#include "platform/dmo/DmoRegistry.h"

#include "platform/com/Registry.h"
#include "platform/os/Text.h"

namespace {

const std::string kObjects = "HKCR\\DirectShow\\MediaObjects";

std::string CategoryKey(REFGUID category) {
    return kObjects + "\\Categories\\" + com::FormatGuid(category);
}

// Types as lines of "{major} {sub}".
std::string TypesText(DWORD count, const DMO_PARTIAL_MEDIATYPE* types) {
    std::string text;
    for (DWORD i = 0; i < count; ++i)
        text += com::FormatGuid(types[i].type) + " " + com::FormatGuid(types[i].subtype) + "\n";
    return text;
}

// Reads back what TypesText wrote. A line without a space, or with an identifier that does not
// parse, is dropped and the lines around it are kept.
std::vector<DMO_PARTIAL_MEDIATYPE> ParseTypes(const std::string& text) {
    std::vector<DMO_PARTIAL_MEDIATYPE> types;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline still counts; pos then lands past the end and stops the
        // loop.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        const std::size_t sp = line.find(' ');
        DMO_PARTIAL_MEDIATYPE t{};
        if (sp != std::string_view::npos && com::ParseGuid(line.substr(0, sp), &t.type) &&
            com::ParseGuid(line.substr(sp + 1), &t.subtype))
            types.push_back(t);
    }
    return types;
}

}  // namespace

HRESULT DMORegister(LPCWSTR szName, REFCLSID clsidDMO, REFGUID guidCategory, DWORD dwFlags,
                    DWORD cInTypes, const DMO_PARTIAL_MEDIATYPE* pInTypes, DWORD cOutTypes,
                    const DMO_PARTIAL_MEDIATYPE* pOutTypes) {
    if (!szName || (cInTypes && !pInTypes) || (cOutTypes && !pOutTypes)) return E_POINTER;
    const std::string key = kObjects + "\\" + com::FormatGuid(clsidDMO);
    // Each step runs only if the one before succeeded, and the category key comes last, so a new
    // object is not listed before its values are stored. A failure leaves the values written so
    // far in place.
    HRESULT hr = com::reg::SetValue(key, "", os::Utf16ToUtf8(szName));
    if (SUCCEEDED(hr)) hr = com::reg::SetValue(key, "InputTypes", TypesText(cInTypes, pInTypes));
    if (SUCCEEDED(hr)) hr = com::reg::SetValue(key, "OutputTypes", TypesText(cOutTypes, pOutTypes));
    if (SUCCEEDED(hr)) hr = com::reg::SetValue(key, "Flags", std::to_string(dwFlags));
    if (SUCCEEDED(hr))
        hr = com::reg::CreateKey(CategoryKey(guidCategory) + "\\" + com::FormatGuid(clsidDMO));
    return hr;
}

HRESULT DMOUnregister(REFCLSID clsidDMO, REFGUID guidCategory) {
    const std::string id = com::FormatGuid(clsidDMO);
    // Both deletes run before either result is looked at, so a failure of the first does not leave
    // the category entry behind untried.
    const HRESULT hrObject = com::reg::DeleteTree(kObjects + "\\" + id);
    const HRESULT hrCategory = com::reg::DeleteTree(CategoryKey(guidCategory) + "\\" + id);
    // Gone from either place is gone.
    return SUCCEEDED(hrObject) || SUCCEEDED(hrCategory) ? S_OK : S_FALSE;
}

namespace dmo {

std::vector<RegisteredObject> RegisteredObjects(REFGUID guidCategory) {
    std::vector<RegisteredObject> out;
    for (const std::string& id : com::reg::SubKeys(CategoryKey(guidCategory))) {
        RegisteredObject o{};
        if (!com::ParseGuid(id, &o.clsid)) continue;
        const std::string key = kObjects + "\\" + id;
        std::string types;
        // An entry whose name cannot be read is left out, while unreadable types only leave that
        // list empty.
        if (FAILED(com::reg::GetValue(key, "", &o.name))) continue;
        if (SUCCEEDED(com::reg::GetValue(key, "InputTypes", &types))) o.inTypes = ParseTypes(types);
        if (SUCCEEDED(com::reg::GetValue(key, "OutputTypes", &types)))
            o.outTypes = ParseTypes(types);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace dmo
