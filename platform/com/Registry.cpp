/*
 * Stores registry keys as folders and their values as files, and reads, lists and deletes them.
 * Each operation on a key first turns its backslash path into a folder, walking down from the root
 * one name at a time and matching existing names without regard to case. Only the creating calls
 * make missing folders; the others report the key as absent. No state is cached, so each call sees
 * the environment and the disk as they are at that moment.
 */
#include "platform/com/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/os/Text.h"

namespace com::reg {
namespace {

namespace fs = std::filesystem;

// A leading '=' is reserved for value files, which share the folder with subkeys. A slash or a dot
// name would lead to a different folder than the one key level meant.
bool ValidName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.front() != '=' &&
           n.find('/') == std::string_view::npos && n.find('\0') == std::string_view::npos;
}

// Splits "A\B\C" into its names; false on an empty or unusable name.
bool SplitKey(std::string_view key, std::vector<std::string_view>* parts) {
    parts->clear();
    while (!key.empty()) {
        // For "HKCR\CLSID" the first pass takes "HKCR" and drops five characters, and the second
        // finds no separator and ends. The parts are views into the key, so its text must outlive
        // them.
        const std::size_t sep = key.find('\\');
        const std::string_view name = key.substr(0, sep);
        if (!ValidName(name)) return false;
        parts->push_back(name);
        if (sep == std::string_view::npos) break;
        key.remove_prefix(sep + 1);
    }
    return !parts->empty();
}

// The entry of `dir` named `name` or, failing that, the first that differs only in case.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view name) {
    const std::string exact = dir + "/" + std::string(name);
    struct stat st {};
    // An exact match wins and spares the folder scan.
    if (::lstat(exact.c_str(), &st) == 0) return std::string(name);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        // readdir gives no fixed order, so the smallest name is chosen to keep the answer stable:
        // with "Clsid" and "CLSID" present, "clsid" finds "CLSID".
        if (os::EqualsNoCase(n, name) && (!best || n < *best)) best = std::string(n);
    }
    ::closedir(d);
    return best;
}

// The folder of an existing key, or of a new one when `create`.
std::optional<std::string> KeyFolder(std::string_view key, bool create) {
    std::vector<std::string_view> parts;
    if (!SplitKey(key, &parts)) return std::nullopt;
    std::string dir = RegistryRoot();
    if (create) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::nullopt;
    }
    for (std::string_view p : parts) {
        if (std::optional<std::string> found = FindEntry(dir, p)) {
            // The spelling on disk is used, so a key asked for in another case does not get a
            // second folder.
            dir += "/" + *found;
            continue;
        }
        if (!create) return std::nullopt;
        dir += "/" + std::string(p);
        // EEXIST is accepted because another process may have made the same key since the lookup.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
    }
    struct stat st {};
    // A matched name may be a plain file or a dangling link, which cannot serve as a key.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return dir;
}

// The name is used exactly as given, so value names, unlike keys, get no case-insensitive search.
std::string ValueFile(const std::string& folder, std::string_view name) {
    return folder + "/=" + std::string(name);
}

}  // namespace

std::string RegistryRoot() {
    // A variable that is set but empty counts as unset, here and below.
    if (const char* r = std::getenv("CORVEL_REGISTRY"); r && *r) return r;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/corvel/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/corvel/registry";
}

HRESULT CreateKey(std::string_view key) {
    return KeyFolder(key, true) ? S_OK : E_FAIL;
}

bool KeyExists(std::string_view key) {
    return KeyFolder(key, false).has_value();
}

HRESULT SetValue(std::string_view key, std::string_view name, std::string_view data) {
    // ValidName would not do here, since an empty name is allowed and means the default value.
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return E_INVALIDARG;
    const std::optional<std::string> folder = KeyFolder(key, true);
    if (!folder) return E_FAIL;
    // Written aside and renamed, so a reader never sees half a value.
    const std::string path = ValueFile(*folder, name);
    // The process number keeps two processes from writing the same temporary file. The name still
    // begins with '=', so SubKeys skips a leftover one.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return E_FAIL;
    const ssize_t n = ::write(fd, data.data(), data.size());
    const bool ok = n == static_cast<ssize_t>(data.size()) && ::close(fd) == 0;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // After a full write, close has already been tried, and closing again could hit a
        // descriptor reused by another thread. Only an incomplete write leaves it open.
        if (n != static_cast<ssize_t>(data.size())) ::close(fd);
        ::unlink(tmp.c_str());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT GetValue(std::string_view key, std::string_view name, std::string* data) {
    if (!data) return E_POINTER;
    data->clear();
    const std::optional<std::string> folder = KeyFolder(key, false);
    if (!folder) return kNotFound;
    const int fd = ::open(ValueFile(*folder, name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kNotFound;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data->append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // The loop ends with n at zero at end of file and negative on an error, in which case data
    // keeps the bytes read so far.
    return n < 0 ? E_FAIL : S_OK;
}

HRESULT DeleteValue(std::string_view key, std::string_view name) {
    const std::optional<std::string> folder = KeyFolder(key, false);
    if (!folder) return kNotFound;
    return ::unlink(ValueFile(*folder, name).c_str()) == 0 ? S_OK : kNotFound;
}

HRESULT DeleteTree(std::string_view key) {
    const std::optional<std::string> folder = KeyFolder(key, false);
    if (!folder) return kNotFound;
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return ec ? E_FAIL : S_OK;
}

std::vector<std::string> SubKeys(std::string_view key) {
    std::vector<std::string> names;
    const std::optional<std::string> folder = KeyFolder(key, false);
    if (!folder) return names;
    DIR* d = ::opendir(folder->c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        // The same test that guards key names drops "." and ".." and the value files.
        if (ValidName(n)) names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace com::reg
