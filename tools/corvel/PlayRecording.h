#pragma once
// corvel play's recording through the program's capture filter.
#include <string>

#include "include/QV_BackEnd.h"

namespace corvel_tool {

// Starts or stops a recording; what happened, for the status line.
std::string ToggleRecording(QV_BackEnd::MProgram& program);
// Keeps the recording when the program lets it go: beside the working folder.
void KeepRecording(QV_BackEnd::MProgram& program);

}  // namespace corvel_tool
