#pragma once
// The component registry: keys and values kept as a directory of small files.
// A key is a folder, a value a file named '=' + its name ("=" alone is the
// key's default value). Keys are written "HKCR\CLSID\{...}"; the names of
// existing keys match without regard to ASCII case. The root folder is
// $CORVEL_REGISTRY, else $XDG_DATA_HOME/corvel/registry, else
// ~/.local/share/corvel/registry.
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Hresult.h"

namespace com::reg {

// ERROR_FILE_NOT_FOUND, as the platform reports a missing key or value.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(2);

std::string RegistryRoot();

// Creates the key and the keys above it.
HRESULT CreateKey(std::string_view key);
bool KeyExists(std::string_view key);
// Bytes as given; the key is created when missing.
HRESULT SetValue(std::string_view key, std::string_view name, std::string_view data);
HRESULT GetValue(std::string_view key, std::string_view name, std::string* data);
HRESULT DeleteValue(std::string_view key, std::string_view name);
// Removes the key with everything under it; a missing key is kNotFound.
HRESULT DeleteTree(std::string_view key);
// Names of the key's subkeys, sorted; empty for a missing key.
std::vector<std::string> SubKeys(std::string_view key);

}  // namespace com::reg
