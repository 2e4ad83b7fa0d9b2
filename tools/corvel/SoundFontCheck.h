#pragma once
// The one check of a --soundfont argument, for every command that takes one.
#include <string>

namespace corvel_tool {

// True when `path` is a collection the synthesizer can load (SF2, SF3, DLS);
// otherwise prints why, as "corvel COMMAND: ...".
bool CheckSoundFont(const std::string& path, const char* command);

}  // namespace corvel_tool
