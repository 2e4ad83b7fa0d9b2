#pragma once
// Path text. Paths from program files may use '\' or '/' (programs made on
// other systems); both separate here. Pure text: nothing touches the disk.
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

constexpr bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

struct PathParts {
    std::string drive;  // "C:" or empty
    std::string dir;    // with its closing separator: "\Songs\", "/home/u/Songs/"
    std::string name;   // "Blues"
    std::string ext;    // with its dot: ".xml"; from the last dot of the last component
};

// Like _splitpath: C:\Songs\Blues.xml -> "C:", "\Songs\", "Blues", ".xml".
// A drive is a letter and a colon at the start. "." and ".." are names
// without an extension.
PathParts SplitPath(std::string_view path);

// Into fixed fields (any may be null; sizes in bytes with the terminator).
// False when a part did not fit; every field is terminated regardless and no
// UTF-8 sequence is cut.
bool SplitPath(std::string_view path, char* drive, std::size_t driveSize, char* dir,
               std::size_t dirSize, char* name, std::size_t nameSize, char* ext,
               std::size_t extSize);

// Like _makepath: adds the drive's colon, a separator after the directory
// (the one the directory already uses, else '/') and the extension's dot when
// they are missing.
std::string MakePath(std::string_view drive, std::string_view dir, std::string_view name,
                     std::string_view ext);
inline std::string MakePath(const PathParts& p) {
    return MakePath(p.drive, p.dir, p.name, p.ext);
}
// Into a fixed field; false (field holds the cut, terminated) when it does not fit.
bool MakePath(char* out, std::size_t outSize, std::string_view drive, std::string_view dir,
              std::string_view name, std::string_view ext);

// '\' becomes '/', for opening on this system.
std::string NormalizeSeparators(std::string_view path);

// Joins a directory and a relative path with one separator between them. An
// absolute `rel` (starting with a separator or a drive) is returned as is.
std::string JoinPath(std::string_view dir, std::string_view rel);

}  // namespace os
