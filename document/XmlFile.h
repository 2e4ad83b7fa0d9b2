#pragma once
// Reading an XML file from outside: only a regular file (a pipe or device
// named as a program would block us), and no tag with more attributes than
// the parser can take in reasonable time (os::XmlHasOverfullTag).
#include <tinyxml2.h>

#include <string>

namespace xmlfile {

// Parses the file into doc; false, leaving doc empty, when the file is not
// a readable regular file, a tag is overfull, or the text is not XML. pWhy,
// when given, receives the reason in words ("not XML: ... at line 3"), pLine
// the line of the parse error (0 for the others).
bool LoadXmlFile(const char* pszPath, tinyxml2::XMLDocument& doc, std::string* pWhy = nullptr,
                 int* pLine = nullptr);

}  // namespace xmlfile
