/*
 * Converts names between UTF-16 and UTF-8 and finds the file on disk that a path means when its
 * letter case differs. The functions share no state. ResolveExisting splits only at '/', so a name
 * with backslashes has to go through NormalizeSeparators first. Malformed text becomes U+FFFD
 * instead of failing, and a path that can't be found comes back empty.
 */
#include "platform/music/LoaderPath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace music {
namespace {

bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Folds only A to Z. The bytes of multi-byte UTF-8 characters must be equal, so names that differ
// in the case of an accented letter don't match.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Needs a code point that is no surrogate, which WideToUtf8 ensures. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string WideToUtf8(const char16_t* text, std::size_t max) {
    std::string out;
    if (!text) return out;
    for (std::size_t i = 0; i < max && text[i]; ++i) {
        char32_t c = text[i];
        // The bound is tested before the second unit is read, so a field filled without a
        // terminator isn't overrun. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < max && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        PutUtf8(out, c);
    }
    return out;
}

void Utf8ToWide(const std::string& text, char16_t* field, std::size_t size) {
    if (!field || size == 0) return;
    std::size_t w = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = 0xFFFD;
        if (len == 0 || i + len > text.size()) {
            len = 1;
        } else {
            c = len == 1 ? b : b & (0x7F >> len);
            for (int k = 1; k < len; ++k) {
                auto n = static_cast<unsigned char>(text[i + k]);
                // Only the bytes before the bad one are consumed, so that byte starts the next
                // character: E2 41 42 gives U+FFFD, 'A', 'B'.
                if ((n & 0xC0) != 0x80) {
                    c = 0xFFFD;
                    len = k;
                    break;
                }
                c = (c << 6) | (n & 0x3F);
            }
        }
        i += static_cast<std::size_t>(len);
        if (c >= 0x10000) {
            // A pair needs room for both halves and the terminator, so at least 3 units in an
            // empty field. Conversion stops at the first character that doesn't fit.
            if (w + 2 >= size) break;
            c -= 0x10000;
            field[w++] = static_cast<char16_t>(0xD800 + (c >> 10));
            field[w++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            if (w + 1 >= size) break;
            field[w++] = static_cast<char16_t>(c);
        }
    }
    field[w] = 0;
}

std::string NormalizeSeparators(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string ResolveExisting(const std::string& path) {
    if (path.empty()) return {};
    if (Exists(path)) return path;
    std::string done = IsAbsolutePath(path) ? "/" : "";
    std::size_t i = 0;
    // The resolved prefix grows in the spelling found on disk: with music/theme.sgt there,
    // Music/Theme.sgt goes from "" to "music" to "music/theme.sgt".
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        std::string dir = done.empty() ? "." : done;
        std::string candidate = done + (done.empty() || done.back() == '/' ? "" : "/") + part;
        if (part != ".." && !Exists(candidate)) {
            std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
            if (!d) return {};
            std::string found;
            // When several entries differ only in case, the first one readdir returns wins.
            while (dirent* e = ::readdir(d.get())) {
                if (SameIgnoringCase(e->d_name, part)) {
                    found = e->d_name;
                    break;
                }
            }
            if (found.empty()) return {};
            candidate = done + (done.empty() || done.back() == '/' ? "" : "/") + found;
        }
        done = candidate;
    }
    // A ".." component was appended without a lookup, so the whole result is tested once more.
    return Exists(done) ? done : std::string{};
}

}  // namespace music
