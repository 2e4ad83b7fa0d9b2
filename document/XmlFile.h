#pragma once
// Reading an XML file from outside: only a regular file (a pipe or device
// named as a program would block us), and no element with more attributes
// than any file of ours has (the parser checks each new attribute against all
// earlier ones, so a single tag of very many attributes would take hours).
#include <tinyxml2.h>

#include <cstddef>
#include <string_view>

namespace xmlfile {

// Far above the most a program element carries (a Beam has 28).
constexpr std::size_t kMaxAttributes = 256;

// True when some tag of the text has more than kMaxAttributes attributes.
bool HasOverfullTag(std::string_view text);

// Parses the file into doc; false, leaving doc empty, when the file is not
// a readable regular file, a tag is overfull, or the text is not XML.
bool LoadXmlFile(const char* pszPath, tinyxml2::XMLDocument& doc);

}  // namespace xmlfile
