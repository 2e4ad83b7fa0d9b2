#pragma once
// What the program commands share: a program loaded with its media, playing nothing.
#include <string>

#include "document/Program.h"

namespace corvel_tool {

// The full path and the file name, as CProgram::Load and Save take them.
struct ProgramPath {
    std::string full;
    std::string name;
};
ProgramPath ResolveProgramPath(const char* path);

// Starts the program's audio system on a silent output and loads the file,
// saying nothing: `report` says why not, or what media it did without.
bool LoadProgramReporting(CProgram& program, const char* path, CProgram::LoadReport* report);

// Starts the program's audio system on a silent output and loads the file;
// `command` names the caller in messages, which say why a file holds no
// program and which media were not found. False when no program was read.
bool LoadProgramQuietly(CProgram& program, const char* path, const char* command);

// Why the file holds no program, for callers that loaded it through the host
// interface (which says only yes or no); empty when it holds one.
std::string ProgramLoadError(const char* path);

}  // namespace corvel_tool
