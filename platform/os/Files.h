#pragma once
// Files on disk. The os:: calls take paths of this system ('/' only); the
// platform-named calls also accept '\' as a separator, as program files use it.
// Failures leave the reason in errno.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/BaseTypes.h"

namespace os {

// A regular file (or a link to one) exists at `path`.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Finds `path` on disk: as written when it exists, otherwise each component
// that is missing as written is looked up in its directory without regard to
// ASCII case (several matches: the first in byte order). Accepts '\' and '/'.
// Returns the path as it exists, or nothing.
std::optional<std::string> FindPathNoCase(std::string_view path);
// Into a fixed field; false when not found or the found path does not fit.
bool FindPathNoCase(std::string_view path, char* out, std::size_t outSize);

// The directory for temporary files, with a closing '/': $TMPDIR when it names
// a directory, else /tmp.
std::string TempDirectory();

// Writes all `n` bytes to a descriptor, through interruptions and short writes;
// false on an error (errno tells).
bool WriteAll(int fd, const void* data, std::size_t n);
// Reads up to `n` bytes, fewer only at the end of the file or on an error, which
// sets `*failed` (when given). Returns the bytes read.
std::size_t ReadAll(int fd, void* data, std::size_t n, bool* failed = nullptr);

// Removes a file (not a directory).
bool DeleteFile(const std::string& path);

// Copies `src` to `dst`. With `failIfExists` an existing dst is never touched
// and the copy fails (errno EEXIST). Otherwise dst is replaced only once the
// whole copy is written, so a failed copy keeps the old dst. Copying a file
// onto itself fails and loses nothing. A failed copy leaves no partial dst.
bool CopyFile(const std::string& src, const std::string& dst, bool failIfExists);

}  // namespace os

// Platform-named calls over the ones above.
// Writes the temp directory (with its closing separator) and returns its
// length; when `size` is too small, writes nothing and returns the size needed
// with the terminator.
DWORD GetTempPathA(DWORD size, char* buffer);
BOOL DeleteFileA(const char* path);
BOOL CopyFileA(const char* src, const char* dst, BOOL failIfExists);
