// The host's diagnostic sink is the debug trace's, and it shows the message
// boxes too: the library has no window of its own to show them in.
#include "include/QV_BackEnd.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/MessageBox.h"

namespace QV_BackEnd {

void SetDiagnosticSink(DiagnosticSink sink) {
    os::MessageBoxHandler boxes;
    if (sink)
        boxes = [sink](const os::MessageBoxRequest& box) {
            std::string text(box.caption);
            text += ": ";
            text += box.text;
            text += '\n';
            sink(text);
            return os::DefaultButton(box.type);
        };
    os::SetMessageBoxHandler(std::move(boxes));
    os::SetDebugTraceSink(std::move(sink));
}

}  // namespace QV_BackEnd
