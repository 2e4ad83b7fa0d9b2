/*
 * Makes, orders, prints and parses 128-bit identifiers. The maker, formatter and parser agree on
 * one byte order, with the first byte as the top of Data1, so the text shows the sixteen bytes in
 * sequence and a formatted identifier parses back to an equal one. Nothing is kept between calls,
 * and both writers fill the caller's struct only once all sixteen bytes are ready.
 */
#include "platform/com/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

HRESULT CoCreateGuid(GUID* pguid) {
    if (!pguid) return E_POINTER;
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the rest until 16 have arrived.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    // Keeps the low four bits and forces the high four: 0xAB becomes 0x4B, so the third group of
    // the text starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    pguid->Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) |
                   DWORD{bytes[3]};
    pguid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    pguid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(pguid->Data4, bytes + 8, 8);
    return S_OK;
}

namespace com {

// memcmp compares Data4 as unsigned bytes, so this order matches that of the lower-case text form.
bool GuidLess::operator()(const GUID& a, const GUID& b) const {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, 8) < 0;
}

std::string FormatGuid(const GUID& g, bool braces) {
    // The longest result is 38 characters with braces, plus the terminating zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s",
                  braces ? "{" : "", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], braces ? "}" : "");
    return buf;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool ParseGuid(std::string_view text, GUID* out) {
    if (!out) return false;
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return false;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return false;
    unsigned char bytes[16];
    std::size_t b = 0;
    // Each group has an even number of digits, so a pair never straddles a dash and i + 1 stays
    // below 36.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        int hi = HexValue(text[i]);
        int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[b++] = static_cast<unsigned char>(hi << 4 | lo);
        i += 2;
    }
    out->Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) |
                 DWORD{bytes[3]};
    out->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    out->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(out->Data4, bytes + 8, 8);
    return true;
}

}  // namespace com
