#pragma once
// Where the corvel tool finds what it ships with: the demo program of the build
// tree or of the installed tree.
#include <string>

namespace corvel_tool {

// The folder of the running executable.
std::string ExecutableDir();
// The demo program file; empty when neither tree has it.
std::string DemoProgramPath();
// Whether the capture filter can be made (it is registered), so programs record.
bool CaptureFilterAvailable();

}  // namespace corvel_tool
