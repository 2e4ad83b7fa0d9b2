#pragma once
// A small window and dialog model: what the property page needs of a window
// system, without a display. A dialog is made from a template of controls;
// messages go to the dialog's procedure; a tool (or a test) drives it the way
// a user would, by clicking its controls. Windows are plain data with a
// procedure pointer, so a tool can drive a dialog a component server made.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dmo/PropertyPage.h"

namespace dlg {

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;

constexpr WORD BN_CLICKED = 0;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

constexpr WPARAM MakeCommand(WORD id, WORD code) {
    return static_cast<WPARAM>(id) | (static_cast<WPARAM>(code) << 16);
}
constexpr WORD CommandId(WPARAM w) {
    return static_cast<WORD>(w & 0xFFFF);
}
constexpr WORD CommandCode(WPARAM w) {
    return static_cast<WORD>((w >> 16) & 0xFFFF);
}

// TRUE when the message was handled.
using DLGPROC = LONG_PTR (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

struct ControlTemplate {
    WORD id;
    const char* className;  // "Button"
    const char16_t* text;
    DWORD style;
    short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    WORD id;
    DWORD style;
    short cx, cy;  // dialog units
    const char16_t* font;
    WORD pointSize;
    const ControlTemplate* controls;
    std::size_t controlCount;
};

// One window of the model. Owned by its parent (or by whoever made a top one).
struct Window {
    Window* parent = nullptr;
    std::vector<Window*> children;
    int id = 0;
    std::string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // pixels, in the parent's coordinates
    UINT check = BST_UNCHECKED;
    DLGPROC proc = nullptr;
    LONG_PTR user = 0;  // the dialog's own value (DWLP_USER)
};

// A top window for a tool to put pages in.
HWND CreateFrame(int width, int height);
// Makes the dialog and its controls as children of `parent`, then sends
// WM_INITDIALOG with `param`. Null when the template has no controls array.
HWND CreateDialogParamW(const DialogTemplate& tmpl, HWND parent, DLGPROC proc, LPARAM param);
// Sends WM_DESTROY to the window and then to its children, detaches it from
// its parent and frees it all.
BOOL DestroyWindow(HWND hwnd);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

HWND GetDlgItem(HWND dialog, int id);
HWND GetParent(HWND hwnd);
// The first child that is a dialog made from template `id`, or null.
HWND FindDialog(HWND parent, int id);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// Style changes go through WM_STYLECHANGING (which may amend them) and WM_STYLECHANGED.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height);
BOOL ShowWindow(HWND hwnd, int cmd);
// Dialog units to pixels, for the dialog font of 8 points (4 × 8 units per average character).
RECT MapDialogRect(short x, short y, short cx, short cy);

// What a user's click does: an automatic check box toggles, and the dialog
// hears of it (WM_COMMAND with BN_CLICKED).
void ClickButton(HWND dialog, int id);

}  // namespace dlg
