/*
 * Converts between UTF-8 and UTF-16 and copies text into fixed-size fields. DecodeUtf8 is the one
 * judge of what a character is: conversion, validation and the choice of a cut all step through
 * text by the byte count it reports. The copies trim the text at its first NUL, settle how much
 * fits beside the terminator, and report a cut to the caller.
 */
#include "platform/os/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace os {
namespace {

// Above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one character at text[i]; sets `used` to the bytes it spans. For
// malformed input returns kInvalid with `used` covering the maximal
// ill-formed subsequence (at least one byte).
char32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& used) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t b0 = byte(i);
    used = 1;
    if (b0 < 0x80) return b0;
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        // A stray continuation byte, 0xC0 or 0xC1 (which could only begin overlong forms), or 0xF5
        // and up: one byte is consumed.
        return kInvalid;
    }
    // Keeps the lead byte's payload: five bits for length 2, four for 3, three for 4. E2 82 AC
    // starts as 2, becomes 0x82, then 0x20AC.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t j = 1; j < len; ++j) {
        if (i + j >= text.size()) return kInvalid;
        std::uint8_t b = byte(i + j);
        std::uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
        if (b < l || b > h) return kInvalid;
        cp = (cp << 6) | (b & 0x3F);
        // Counted only once the byte is accepted, so a byte that breaks the sequence is decoded
        // afresh: E2 82 41 spans two bytes and the 'A' survives.
        used = j + 1;
    }
    return cp;
}

// Writes whatever it is given, surrogates included, so the caller must replace those first.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

template <class Char>
std::size_t LengthOf(const Char* text) {
    std::size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

template <class Char>
std::basic_string_view<Char> UpToNul(std::basic_string_view<Char> text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == Char(0)) return text.substr(0, i);
    return text;
}

// `keep` must be below the field's size, since the terminator goes at field[keep].
template <class Char>
FieldCopy Store(Char* field, std::basic_string_view<Char> text, std::size_t keep) {
    // memmove: the text may be the field itself or part of it.
    std::memmove(field, text.data(), keep * sizeof(Char));
    // Written after the move; with overlapping text it could otherwise destroy a unit not yet
    // read.
    field[keep] = Char(0);
    return {keep, keep < text.size()};
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        char32_t cp = u;
        if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            cp = kReplacementChar;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes (four
    // bytes give two units).
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t used;
        char32_t cp = DecodeUtf8(text, i, used);
        i += used;
        if (cp == kInvalid) cp = kReplacementChar;
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // The reverse split: 0x1F600 leaves 0xF600, whose upper bits give D83D and lower ten
            // bits DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t used;
        if (DecodeUtf8(text, i, used) == kInvalid) return false;
        i += used;
    }
    return true;
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit) {
    // Past this point limit is below the text's size, so the loop decodes only at valid positions.
    if (limit >= text.size()) return text.size();
    std::size_t i = 0;
    while (i < limit) {
        std::size_t used;
        DecodeUtf8(text, i, used);
        // A character crossing the limit is left out: with a two-byte é, "aé" and limit 2 give 1.
        if (i + used > limit) break;
        i += used;
    }
    return i;
}

std::size_t FieldLength(const char* field, std::size_t size) {
    if (!field) return 0;
    const void* nul = std::memchr(field, 0, size);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
}

std::size_t FieldLength(const char16_t* field, std::size_t size) {
    std::size_t n = 0;
    if (field)
        while (n < size && field[n]) ++n;
    return n;
}

FieldCopy CopyToField(char* field, std::size_t size, std::string_view text) {
    if (!field || size == 0) return {0, !text.empty()};
    text = UpToNul(text);
    return Store(field, text, Utf8PrefixLength(text, size - 1));
}

FieldCopy CopyToField(char16_t* field, std::size_t size, std::u16string_view text) {
    if (!field || size == 0) return {0, !text.empty()};
    text = UpToNul(text);
    std::size_t keep = std::min(text.size(), size - 1);
    // Steps back only when the cut would part a real pair: 'a', D83D, DE00 in a field of 3 keeps
    // just the 'a'. A lone high surrogate stays.
    if (keep < text.size() && keep > 0 && IsHigh(text[keep - 1]) && IsLow(text[keep])) --keep;
    return Store(field, text, keep);
}

FieldCopy CopyToField(char* field, std::size_t size, std::u16string_view text) {
    // The conversion is finished in a separate string before the field is touched, so the length
    // and the cut are in UTF-8 bytes.
    std::string utf8 = Utf16ToUtf8(UpToNul(text));
    return CopyToField(field, size, std::string_view(utf8));
}

FieldCopy CopyToField(char16_t* field, std::size_t size, std::string_view text) {
    // Straight into the field: program files name thousands of files, each once per read.
    text = UpToNul(text);
    if (!field || size == 0) return {0, !text.empty()};
    std::size_t n = 0, i = 0;
    while (i < text.size()) {
        // ASCII bytes bypass the decoder.
        char32_t cp = static_cast<std::uint8_t>(text[i]);
        std::size_t used = 1;
        if (cp >= 0x80) {
            cp = DecodeUtf8(text, i, used);
            if (cp == kInvalid) cp = kReplacementChar;
        }
        const std::size_t units = cp < 0x10000 ? 1 : 2;
        // size is at least 1 here, so size - 1 cannot wrap; it keeps room for the terminator.
        if (n + units > size - 1) break;  // a pair is kept or dropped whole
        if (units == 1) {
            field[n++] = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            field[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            field[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        // Advances only after the character is stored, so bytes remaining after the loop mean
        // truncation.
        i += used;
    }
    field[n] = 0;
    return {n, i < text.size()};
}

FieldCopy CopyToField(char* field, std::size_t size, const char* text) {
    return CopyToField(field, size, std::string_view(text ? text : ""));
}

FieldCopy CopyToField(char16_t* field, std::size_t size, const char16_t* text) {
    return CopyToField(field, size, std::u16string_view(text ? text : u"", LengthOf(text)));
}

int CompareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        auto ca = static_cast<unsigned char>(AsciiToLower(a[i]));
        auto cb = static_cast<unsigned char>(AsciiToLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With a common prefix the shorter text sorts first: "end" comes before "Ending".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace os
