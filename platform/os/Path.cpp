/*
 * Takes path text apart and puts it together. The string versions do the work; the fixed-field
 * versions call them and copy the results out, reporting whether they were cut. Splitting and
 * joining share one test for a drive prefix, so "C:x" counts as having a drive in both.
 */
#include "platform/os/Path.h"

#include "platform/os/Text.h"

namespace os {
namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

bool Put(char* field, std::size_t size, std::string_view text) {
    // A null field means the caller does not want that part, which is no failure.
    if (!field) return true;
    return !CopyToField(field, size, text).truncated;
}

}  // namespace

PathParts SplitPath(std::string_view path) {
    PathParts p;
    if (HasDrive(path)) {
        p.drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    std::size_t lastSep = path.find_last_of("\\/");
    std::string_view file = path;
    if (lastSep != std::string_view::npos) {
        p.dir = path.substr(0, lastSep + 1);
        file = path.substr(lastSep + 1);
    }
    // Only the last dot counts: "a.tar.gz" gives "a.tar" and ".gz", and ".profile" gives an empty
    // name with ".profile" as the extension.
    std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || file == "." || file == "..") {
        p.name = file;
    } else {
        p.name = file.substr(0, dot);
        p.ext = file.substr(dot);
    }
    return p;
}

bool SplitPath(std::string_view path, char* drive, std::size_t driveSize, char* dir,
               std::size_t dirSize, char* name, std::size_t nameSize, char* ext,
               std::size_t extSize) {
    PathParts p = SplitPath(path);
    bool ok = Put(drive, driveSize, p.drive);
    // Put stands before `ok` so that it runs even after an earlier part was cut; the other way
    // round, && would skip the remaining fields.
    ok = Put(dir, dirSize, p.dir) && ok;
    ok = Put(name, nameSize, p.name) && ok;
    ok = Put(ext, extSize, p.ext) && ok;
    return ok;
}

std::string MakePath(std::string_view drive, std::string_view dir, std::string_view name,
                     std::string_view ext) {
    std::string out;
    out.reserve(drive.size() + dir.size() + name.size() + ext.size() + 3);
    if (!drive.empty()) {
        // Taking one character lets "C" and "C:" both give "C:".
        out += drive.substr(0, 1);
        out += ':';
    }
    if (!dir.empty()) {
        out += dir;
        if (!IsPathSeparator(dir.back())) {
            // "\Songs" gets '\', while "Songs" and a mixed "a/b\c" get '/'.
            bool backslash =
                dir.find('\\') != std::string_view::npos && dir.find('/') == std::string_view::npos;
            out += backslash ? '\\' : '/';
        }
    }
    out += name;
    if (!ext.empty()) {
        if (ext.front() != '.') out += '.';
        out += ext;
    }
    return out;
}

bool MakePath(char* out, std::size_t outSize, std::string_view drive, std::string_view dir,
              std::string_view name, std::string_view ext) {
    if (!out || outSize == 0) return false;
    return !CopyToField(out, outSize, MakePath(drive, dir, name, ext)).truncated;
}

std::string NormalizeSeparators(std::string_view path) {
    std::string out(path);
    // Safe on UTF-8 text, where the byte of '\' never occurs inside a longer sequence.
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string JoinPath(std::string_view dir, std::string_view rel) {
    if (dir.empty() || (!rel.empty() && (IsPathSeparator(rel.front()) || HasDrive(rel))))
        return std::string(rel);
    std::string out(dir);
    // An empty `rel` still gets the separator: "a" and "" give "a/".
    if (!IsPathSeparator(out.back())) out += '/';
    out += rel;
    return out;
}

}  // namespace os
