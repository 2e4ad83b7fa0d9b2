#pragma once
// Message boxes without a GUI: the host shows them through a callback it sets;
// without one the message goes to stderr and the box answers with its
// default button. Modal: the call returns when the host's callback does.
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/BaseTypes.h"

// Buttons (low 4 bits), icons, default button: the platform's values.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFMASK = 0x00000F00;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Returns the button chosen (IDOK...), or 0 when the type is not one we know.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

namespace os {

struct MessageBoxRequest {
    std::string_view caption;
    std::string_view text;
    UINT type = MB_OK;
};

// Returns the button the user chose. An answer that is not one of the box's
// buttons counts as its default button.
using MessageBoxHandler = std::function<int(const MessageBoxRequest& box)>;

// Installs a handler (empty restores stderr) and returns the one it replaces.
// Once it returns, the old handler is not running and is not called again.
// Refused (returns empty, changes nothing) from inside a handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The button a box of `type` answers with when nobody chooses: its default.
int DefaultButton(UINT type);

// The system's text for an error number (errno values), like the platform's
// message for the last error: "No such file or directory". Never empty.
std::string SystemErrorText(int error);

// A box with the error icon: caption, and the system's text for `error`.
int ShowSystemError(std::string_view caption, int error);

}  // namespace os
