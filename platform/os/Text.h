#pragma once
// Text services. 8-bit text is UTF-8 (the system code page here); wide text is
// UTF-16 in char16_t. Fixed fields (char[260], char16_t[260], char[40]) keep
// their size: copies never overrun, always terminate, and never cut a UTF-8
// sequence or a surrogate pair in half.
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

constexpr char32_t kReplacementChar = 0xFFFD;

// Malformed input becomes U+FFFD, one per maximal ill-formed subsequence
// (so the count of replacements does not depend on the decoder); unpaired
// surrogates become U+FFFD too.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
bool IsValidUtf8(std::string_view text);

// Length of a possibly unterminated field: up to its first NUL or its size.
std::size_t FieldLength(const char* field, std::size_t size);
std::size_t FieldLength(const char16_t* field, std::size_t size);
template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
    return {field, FieldLength(field, N)};
}
template <std::size_t N>
std::u16string_view FieldView(const char16_t (&field)[N]) {
    return {field, FieldLength(field, N)};
}

struct FieldCopy {
    std::size_t length = 0;  // units written, without the terminator
    bool truncated = false;  // the text did not fit whole
};

// Copies `text` (up to its first NUL) into a field of `size` units: at most
// size - 1 units (259 in a 260 field) and a terminator. A cut falls on a
// character boundary: a UTF-8 sequence or a surrogate pair is dropped whole.
// Malformed bytes are copied as they are (a malformed run is kept or dropped whole).
// Source and field may overlap. A null or zero-sized field gets nothing.
FieldCopy CopyToField(char* field, std::size_t size, std::string_view text);
FieldCopy CopyToField(char16_t* field, std::size_t size, std::u16string_view text);
// Conversions straight into a field of the other width.
FieldCopy CopyToField(char* field, std::size_t size, std::u16string_view text);
FieldCopy CopyToField(char16_t* field, std::size_t size, std::string_view text);
// Null text counts as empty.
FieldCopy CopyToField(char* field, std::size_t size, const char* text);
FieldCopy CopyToField(char16_t* field, std::size_t size, const char16_t* text);

template <std::size_t N, class Text>
FieldCopy CopyToField(char (&field)[N], const Text& text) {
    return CopyToField(&field[0], N, text);
}
template <std::size_t N, class Text>
FieldCopy CopyToField(char16_t (&field)[N], const Text& text) {
    return CopyToField(&field[0], N, text);
}

// Byte length of the longest prefix of `text` no longer than `limit` that
// ends on a character boundary.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit);

// Case-insensitive comparison of UTF-8 text, like stricmp: folds ASCII letters
// only. The names compared this way ("Default", "Ending", file names from
// program files) are ASCII; other characters compare by their bytes, which
// keeps the order total and consistent with equality.
int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
constexpr char AsciiToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace os
