/*
 * Checks message boxes that are answered by a host handler instead of being drawn. A box goes to
 * the installed handler, whose answer is checked against the buttons the box has; without a
 * handler it is printed to stderr and answered with its default button. The handler is shared
 * state, so the fixture removes it after each test.
 */
#include "platform/os/MessageBox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct Seen {
    std::string caption, text;
    UINT type = 0;
    int calls = 0;
};

class MessageBoxTest : public ::testing::Test {
protected:
    // The handler installed by Answer captures this fixture, so it has to go before the fixture is
    // destroyed.
    void TearDown() override { os::SetMessageBoxHandler({}); }
    // Installs a handler that copies each request into seen and returns the given answer. Calling
    // it again changes the answer but doesn't reset seen.calls.
    void Answer(int answer) {
        os::SetMessageBoxHandler([this, answer](const os::MessageBoxRequest& box) {
            seen.caption = box.caption;
            seen.text = box.text;
            seen.type = box.type;
            ++seen.calls;
            return answer;
        });
    }
    Seen seen;
};

TEST_F(MessageBoxTest, HostHandlerSeesTheBoxAndChoosesTheButton) {
    Answer(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Save the recording?", "Record", MB_YESNO | MB_ICONQUESTION),
              IDNO);
    EXPECT_EQ(seen.caption, "Record");
    EXPECT_EQ(seen.text, "Save the recording?");
    EXPECT_EQ(seen.type, MB_YESNO | MB_ICONQUESTION);
    // An answer that is not a button of the box counts as its default.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_YESNO | MB_DEFBUTTON2), IDNO);
    Answer(IDOK);
    // IDOK is not on a yes/no box, so the handler's answer is replaced by the first button, IDYES.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x0F), 0);  // no such box type
    EXPECT_EQ(seen.calls, 3);                            // the unknown type never reached the host
}

TEST_F(MessageBoxTest, SystemErrorGoesToTheHostWithTheSystemsText) {
    Answer(IDOK);
    EXPECT_EQ(os::ShowSystemError("Failed to open Device", ENOENT), IDOK);
    EXPECT_EQ(seen.caption, "Failed to open Device");
    EXPECT_EQ(seen.text, std::strerror(ENOENT));
    EXPECT_EQ(seen.type & MB_ICONMASK, MB_ICONERROR);
    // A number the system has no message for must still give some text to show.
    EXPECT_FALSE(os::SystemErrorText(123456).empty());
}

TEST_F(MessageBoxTest, WithoutAHandlerItPrintsAndAnswersTheDefault) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(os::ShowSystemError("Failed to close Device", EBADF), IDOK);
    // With everything null the caption becomes "Error" and the text is empty, which gives the
    // second line expected below; the second button of OK/Cancel is Cancel.
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Failed to close Device: ") + std::strerror(EBADF) + "\nError: \n");
}

TEST(MessageBoxDefaults, DefaultButtonFollowsTypeAndDefaultFlag) {
    struct Case {
        UINT type;
        int want;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON3, IDOK},  // beyond the buttons: the first
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNO | MB_ICONERROR, IDYES},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {0x0F, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(os::DefaultButton(c.type), c.want) << c.type;
}

TEST_F(MessageBoxTest, HandlerCannotReplaceItselfAndNestedBoxesPrint) {
    int nestedAnswer = 0;
    os::SetMessageBoxHandler([&](const os::MessageBoxRequest&) {
        EXPECT_FALSE(os::SetMessageBoxHandler([](const os::MessageBoxRequest&) { return 0; }));
        // The handler is already running, so this box is printed and gets its default IDOK. The
        // outer box did reach the handler, which is why its text is missing from stderr.
        nestedAnswer = MessageBoxA(nullptr, "inner", "Nested", MB_OK);
        return IDCANCEL;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "outer", "Outer", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Nested: inner\n");
    EXPECT_EQ(nestedAnswer, IDOK);
}

}  // namespace
