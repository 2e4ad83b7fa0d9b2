#pragma once
// What `corvel check` finds wrong in a program file: everything the reader
// accepts quietly (it must: a file from a newer editor still plays) but that
// a program's author did not mean, each with the line of the file.
#include <string>
#include <vector>

namespace corvel_tool {

struct CheckFinding {
    int line = 0;  // 0: the file as a whole
    bool error = true;
    std::string message;
};

struct CheckOptions {
    bool record = false;  // the program is to be recorded: its path needs a capture filter
};

// In the order of the file's lines.
std::vector<CheckFinding> CheckProgram(const std::string& path, const CheckOptions& options);

}  // namespace corvel_tool
