#pragma once
// Path handling of the loader: wide names to UTF-8, both separators, and the
// case-insensitive lookup for media named on other systems.
#include <string>

namespace music {

// UTF-16 (up to the first zero, at most `max` units) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string WideToUtf8(const char16_t* text, std::size_t max);
// UTF-8 to UTF-16 into a fixed field of `size` units, always terminated and
// never cutting a surrogate pair.
void Utf8ToWide(const std::string& text, char16_t* field, std::size_t size);

// '\' becomes '/'.
std::string NormalizeSeparators(std::string path);
bool IsAbsolutePath(const std::string& path);

// The path as it exists on disk: as written when it exists, else each
// component matched without regard to ASCII letter case. Empty when no such
// file or directory exists.
std::string ResolveExisting(const std::string& path);

}  // namespace music
