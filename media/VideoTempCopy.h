#pragma once
// The private copy a scrambled video is restored into before it plays.
#include <string>

#include "platform/os/BaseTypes.h"

// The extension of the file name in `pszPath` (from its last '.'), or empty
// text; a '.' in a folder name is no extension.
std::string FileNameExtension(const char* pszPath);

// Copies `source` into a new file in `tempDir` (ending in '/'), named `stamp` in
// upper-case hexadecimal followed by `extension`. The file is created afresh,
// readable by the user only, never through a file or link already there: when
// the name is taken the next stamp is tried. Returns the new file's path, or
// empty text when none could be made (nothing is then left behind).
std::string MakePrivateCopy(const std::string& source, const std::string& tempDir, DWORD stamp,
                            const std::string& extension);
