#pragma once
// The server's count of live objects, for DllCanUnloadNow.
#include "platform/os/BaseTypes.h"

namespace pcmtap {

void ModuleAddRef();
void ModuleRelease();
LONG ModuleObjectCount();

// A trace on the host's debugger channel when the host offers one, else ours.
void Trace(const char* text);

}  // namespace pcmtap
