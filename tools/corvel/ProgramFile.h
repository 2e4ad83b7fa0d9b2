#pragma once
// What the program commands share: a program loaded with its media, playing nothing.
#include <string>

class CProgram;

namespace corvel_tool {

// The full path and the file name, as CProgram::Load and Save take them.
struct ProgramPath {
    std::string full;
    std::string name;
};
ProgramPath ResolveProgramPath(const char* path);

// Starts the program's audio system on a silent output and loads the file;
// `command` names the caller in messages. False when the file holds no program.
bool LoadProgramQuietly(CProgram& program, const char* path, const char* command);

}  // namespace corvel_tool
