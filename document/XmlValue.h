#pragma once
// Attribute text of the program file and the values it encodes. Readers
// leave the target alone when the attribute is absent and say whether it
// was there. They read from an element, or from an Attrs view of one when
// an element has many attributes to look up.
#include <tinyxml2.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/BaseTypes.h"
#include "platform/os/Text.h"

namespace xmlvalue {

// As atoi: leading blanks and a sign, digits up to the first other character,
// 0 without digits; out-of-range text saturates instead of overflowing.
LONG ParseInt(const char* psz);
// The 32-bit pattern of the number; "-1" and "4294967295" both give all bits set.
DWORD ParseUnsigned(const char* psz);
// As atof, independent of the process locale; narrowed to 32 bits.
float ParseFloat(const char* psz);
// "%f" of the value widened to 64 bits, independent of the process locale.
std::string FormatFloat(float f);

// The attributes of one element, walked once: each lookup compares lengths
// before text, instead of the element's scan with a full compare per attribute.
class Attrs {
public:
    explicit Attrs(const tinyxml2::XMLElement* p);
    const char* Find(const char* pszName) const;

private:
    struct Entry {
        const char* name;
        std::size_t length;
        const char* value;
    };
    static constexpr std::size_t kFixed = 40;
    Entry m_fixed[kFixed];
    std::size_t m_count = 0;
    std::vector<Entry> m_more;
};

inline const char* Lookup(const tinyxml2::XMLElement* p, const char* pszName) {
    return p ? p->Attribute(pszName) : nullptr;
}
inline const char* Lookup(const Attrs& a, const char* pszName) {
    return a.Find(pszName);
}

// Hands the attribute's text to `read` when the attribute is there.
template <class Src, class Read>
bool ReadAttribute(const Src& s, const char* pszName, Read read) {
    const char* psz = Lookup(s, pszName);
    if (psz) read(psz);
    return psz != nullptr;
}

template <class Src>
bool GetInt(const Src& s, const char* pszName, LONG& v) {
    return ReadAttribute(s, pszName, [&](const char* psz) { v = ParseInt(psz); });
}
template <class Src>
bool GetUnsigned(const Src& s, const char* pszName, DWORD& v) {
    return ReadAttribute(s, pszName, [&](const char* psz) { v = ParseUnsigned(psz); });
}
template <class Src>
bool GetBool(const Src& s, const char* pszName, bool& v) {
    return ReadAttribute(s, pszName, [&](const char* psz) { v = ParseInt(psz) != 0; });
}
template <class Src>
bool GetFloat(const Src& s, const char* pszName, float& v) {
    return ReadAttribute(s, pszName, [&](const char* psz) { v = ParseFloat(psz); });
}
// Fixed fields are cut at N - 1 bytes (units) on a character boundary.
template <class Src, std::size_t N>
bool GetText(const Src& s, const char* pszName, char (&dst)[N]) {
    return ReadAttribute(s, pszName,
                         [&](const char* psz) { os::CopyToField(dst, std::string_view(psz)); });
}
template <class Src, std::size_t N>
bool GetWide(const Src& s, const char* pszName, WCHAR (&dst)[N]) {
    return ReadAttribute(s, pszName,
                         [&](const char* psz) { os::CopyToField(dst, std::string_view(psz)); });
}

void SetInt(tinyxml2::XMLElement* p, const char* pszName, LONG v);
// Written as the signed value of the pattern, so 2147483648 and up come out negative.
void SetUnsigned(tinyxml2::XMLElement* p, const char* pszName, DWORD v);
void SetBool(tinyxml2::XMLElement* p, const char* pszName, bool v);
void SetFloat(tinyxml2::XMLElement* p, const char* pszName, float v);
void SetText(tinyxml2::XMLElement* p, const char* pszName, const char* psz);
void SetWide(tinyxml2::XMLElement* p, const char* pszName, const WCHAR* pwsz);

}  // namespace xmlvalue
