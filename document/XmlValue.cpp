/*
 * Turns attribute text into numbers and back, the same way under every locale. Both integer
 * readers share one wide parser and differ only in how they narrow its result. The float reader
 * prepares the text so that from_chars accepts what atof would. The setters format a value and
 * store it as an attribute, while Attrs gathers an element's attributes once for repeated lookups.
 */
#include "document/XmlValue.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/os/Text.h"

namespace xmlvalue {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading blanks, sign, digits; the magnitude saturates at 2^40 which is
// far outside every 32-bit range we narrow to.
std::int64_t ParseWide64(const char* psz) {
    if (!psz) return 0;
    while (IsBlank(*psz)) ++psz;
    bool neg = false;
    if (*psz == '+' || *psz == '-') neg = (*psz++ == '-');
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    std::int64_t v = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        v = v * 10 + (*psz - '0');
        // Capping after each digit keeps the next multiplication by ten within 64 bits, however
        // long the text is.
        if (v > kCap) v = kCap;
    }
    return neg ? -v : v;
}

}  // namespace

LONG ParseInt(const char* psz) {
    std::int64_t v = ParseWide64(psz);
    if (v > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
    if (v < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(v);
}

DWORD ParseUnsigned(const char* psz) {
    std::int64_t v = ParseWide64(psz);
    if (v > std::numeric_limits<DWORD>::max()) return std::numeric_limits<DWORD>::max();
    // Negative text is held at the lowest signed value before it wraps: "-3000000000" gives
    // 2147483648, the same as "-2147483648".
    if (v < std::numeric_limits<LONG>::min()) v = std::numeric_limits<LONG>::min();
    return static_cast<DWORD>(static_cast<std::uint64_t>(v));
}

float ParseFloat(const char* psz) {
    if (!psz) return 0.0f;
    while (IsBlank(*psz)) ++psz;
    bool neg = false;
    if (*psz == '+' || *psz == '-') neg = (*psz++ == '-');
    // from_chars takes a minus sign itself, so without this test "+-5" would read as -5.
    if (*psz == '+' || *psz == '-') return 0.0f;  // a second sign: no number
    // atof also takes hexadecimal text ("0x1.8p1"); from_chars wants it without the prefix.
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::chars_format format = std::chars_format::general;
    char exponent = 'e';
    // The prefix counts only when a hex digit follows; "0xg" stays decimal and reads as its
    // leading 0.
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X') &&
        (isHex(psz[2]) || (psz[2] == '.' && isHex(psz[3])))) {
        psz += 2;
        format = std::chars_format::hex;
        exponent = 'p';
    }
    double d = 0.0;
    const char* end = psz;
    while (*end) ++end;
    auto r = std::from_chars(psz, end, d, format);
    if (r.ec == std::errc::invalid_argument) return 0.0f;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves d alone: a negative exponent underflowed, anything else overflowed.
        d = std::numeric_limits<double>::infinity();
        // In hex text 'e' is a digit, so the exponent letter depends on the format. "1e-400"
        // becomes 0 and "1e400" stays infinite.
        for (const char* q = psz; q < r.ptr; ++q)
            if (std::tolower(static_cast<unsigned char>(*q)) == exponent && q[1] == '-') d = 0.0;
    }
    if (neg) d = -d;
    constexpr double kMax = std::numeric_limits<float>::max();
    // Converting a double beyond the float range is undefined, so such values become infinities
    // first.
    if (d > kMax) return std::numeric_limits<float>::infinity();
    if (d < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Six decimals are all that survive a write: 0.0000001 is stored as "0.000000". The buffer has
// ample room, as the largest float has 39 digits before the point.
std::string FormatFloat(float f) {
    char buf[400];
    auto r =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(f), std::chars_format::fixed, 6);
    if (r.ec != std::errc()) return "0.000000";
    return std::string(buf, r.ptr);
}

// The entries point into the element's own strings, so the element must outlive this view and keep
// its attributes unchanged. A null element gives an empty view. The vector is touched only from
// the 41st attribute on.
Attrs::Attrs(const tinyxml2::XMLElement* p) {
    for (const tinyxml2::XMLAttribute* a = p ? p->FirstAttribute() : nullptr; a; a = a->Next()) {
        Entry e{a->Name(), std::strlen(a->Name()), a->Value()};
        if (m_count < kFixed)
            m_fixed[m_count++] = e;
        else
            m_more.push_back(e);
    }
}

// Searches in document order, so the first match wins. The name must not be null.
const char* Attrs::Find(const char* pszName) const {
    std::size_t n = std::strlen(pszName);
    for (std::size_t i = 0; i < m_count; ++i)
        if (m_fixed[i].length == n && std::memcmp(m_fixed[i].name, pszName, n) == 0)
            return m_fixed[i].value;
    for (const Entry& e : m_more)
        if (e.length == n && std::memcmp(e.name, pszName, n) == 0) return e.value;
    return nullptr;
}

void SetInt(tinyxml2::XMLElement* p, const char* pszName, LONG v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    p->SetAttribute(pszName, buf);
}

void SetUnsigned(tinyxml2::XMLElement* p, const char* pszName, DWORD v) {
    SetInt(p, pszName, static_cast<LONG>(v));
}

void SetBool(tinyxml2::XMLElement* p, const char* pszName, bool v) {
    p->SetAttribute(pszName, v ? "1" : "0");
}

void SetFloat(tinyxml2::XMLElement* p, const char* pszName, float v) {
    p->SetAttribute(pszName, FormatFloat(v).c_str());
}

// Null is written as an empty attribute, not left out, so a later read finds it and overwrites its
// target.
void SetText(tinyxml2::XMLElement* p, const char* pszName, const char* psz) {
    p->SetAttribute(pszName, psz ? psz : "");
}

void SetWide(tinyxml2::XMLElement* p, const char* pszName, const WCHAR* pwsz) {
    p->SetAttribute(
        pszName, os::Utf16ToUtf8(pwsz ? std::u16string_view(pwsz) : std::u16string_view()).c_str());
}

}  // namespace xmlvalue
