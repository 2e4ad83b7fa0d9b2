// The host's diagnostic sink: the library's trace and its message boxes reach
// it, and an empty sink takes them back.
#include <gtest/gtest.h>

#include <string>

#include "include/QV_BackEnd.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/MessageBox.h"

namespace {

TEST(DiagnosticSink, ReceivesTracesAndMessageBoxesUntilCleared) {
    std::string got;
    QV_BackEnd::SetDiagnosticSink([&got](std::string_view text) { got += text; });
    OutputDebugStringA("a trace\n");
    EXPECT_EQ(MessageBoxA(nullptr, "cannot open unit 0", "Unit", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(got, "a trace\nUnit: cannot open unit 0\n");

    QV_BackEnd::SetDiagnosticSink({});
    got.clear();
    OutputDebugStringA("after\n");
    EXPECT_EQ(got, "");
}

}  // namespace
