// Scripts of `corvel render`: read, and every event's arguments checked.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/corvel/RenderScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<corvel_tool::ScriptEvent> events;
    std::string error;
    corvel_tool::ReadRenderScript(text, &events, &error);
    // Options as the command line gives them.
    bool takesValue = false;
    corvel_tool::FindRenderOption(text.substr(0, 40), &takesValue);
    return 0;
}
