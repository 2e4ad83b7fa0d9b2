#pragma once
// Attribute text of the program file and the values it encodes. Readers
// leave the target alone when the attribute is absent and say whether it
// was there.
#include <tinyxml2.h>

#include <cstddef>
#include <string>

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

bool GetInt(const tinyxml2::XMLElement* p, const char* pszName, LONG& v);
bool GetUnsigned(const tinyxml2::XMLElement* p, const char* pszName, DWORD& v);
bool GetBool(const tinyxml2::XMLElement* p, const char* pszName, bool& v);
bool GetFloat(const tinyxml2::XMLElement* p, const char* pszName, float& v);
// Cut at cap - 1 bytes on a character boundary.
bool GetTextN(const tinyxml2::XMLElement* p, const char* pszName, char* dst, std::size_t cap);
bool GetWideN(const tinyxml2::XMLElement* p, const char* pszName, WCHAR* dst, std::size_t cap);

template <std::size_t N>
bool GetText(const tinyxml2::XMLElement* p, const char* pszName, char (&dst)[N]) {
    return GetTextN(p, pszName, dst, N);
}
template <std::size_t N>
bool GetWide(const tinyxml2::XMLElement* p, const char* pszName, WCHAR (&dst)[N]) {
    return GetWideN(p, pszName, dst, N);
}

void SetInt(tinyxml2::XMLElement* p, const char* pszName, LONG v);
// Written as the signed value of the pattern, so 2147483648 and up come out negative.
void SetUnsigned(tinyxml2::XMLElement* p, const char* pszName, DWORD v);
void SetBool(tinyxml2::XMLElement* p, const char* pszName, bool v);
void SetFloat(tinyxml2::XMLElement* p, const char* pszName, float v);
void SetText(tinyxml2::XMLElement* p, const char* pszName, const char* psz);
void SetWide(tinyxml2::XMLElement* p, const char* pszName, const WCHAR* pwsz);

}  // namespace xmlvalue
