// The host's diagnostic sink is the debug trace's.
#include "include/QV_BackEnd.h"
#include "platform/os/DebugTrace.h"

namespace QV_BackEnd {

void SetDiagnosticSink(DiagnosticSink sink) {
    os::SetDebugTraceSink(std::move(sink));
}

}  // namespace QV_BackEnd
