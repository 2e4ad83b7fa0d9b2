#pragma once
// Hardware unit events in render scripts: "TIME unit U break|release B",
// "TIME unit U button up|down", "TIME unit U volume D". They go through
// emulated units served in this process over the real socket transport, read
// by the controller's 5 ms work loop on the simulated clock.
#include <vector>

#include "tools/corvel/RenderScript.h"

namespace corvel_tool {

// When the script has unit events: the units (0 up to the highest named) are
// made in the render's own unit folder before the controller opens the units,
// and go at the end.
void PrepareRenderUnits(RenderContext& ctx, const std::vector<ScriptEvent>& events);

}  // namespace corvel_tool
