/*
 * Keeps a tree of heap-allocated Window objects, with each HWND being the Window pointer itself.
 * CreateDialogParamW hangs a dialog and its controls under a parent, and the other calls find a
 * window by id and read or change its fields. Messages are direct calls into the window's
 * procedure, so they have finished when SendMessageW returns. DestroyWindow ends the life of a
 * window and its whole subtree.
 */
#include "capture/Dialog.h"

#include <algorithm>

namespace dlg {
namespace {

Window* W(HWND h) {
    return static_cast<Window*>(h);
}

// Average character of the 8 point dialog font: 6 × 13 pixels.
constexpr LONG kBaseX = 6;
constexpr LONG kBaseY = 13;

}  // namespace

// The right and bottom edges are scaled from the sums, not from the sizes, so neighbouring
// controls meet on the same pixel. With x = 1 and cx = 1 the edges are 6 / 4 = 1 and 12 / 4 = 3.
RECT MapDialogRect(short x, short y, short cx, short cy) {
    return RECT{x * kBaseX / 4, y * kBaseY / 8, (x + cx) * kBaseX / 4, (y + cy) * kBaseY / 8};
}

HWND CreateFrame(int width, int height) {
    auto* w = new Window;
    w->className = "Frame";
    w->style = WS_VISIBLE;
    w->rect = RECT{0, 0, width, height};
    return w;
}

HWND CreateDialogParamW(const DialogTemplate& tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    // A null array is accepted when the count is zero, giving a dialog without controls.
    if (!tmpl.controls && tmpl.controlCount) return nullptr;
    auto* d = new Window;
    d->parent = W(parent);
    d->id = tmpl.id;
    d->className = "Dialog";
    d->style = tmpl.style;
    d->rect = MapDialogRect(0, 0, tmpl.cx, tmpl.cy);
    d->proc = proc;
    for (std::size_t i = 0; i < tmpl.controlCount; ++i) {
        const ControlTemplate& c = tmpl.controls[i];
        auto* w = new Window;
        w->parent = d;
        w->id = c.id;
        w->className = c.className;
        w->text = c.text;
        w->style = c.style | WS_CHILD;
        w->rect = MapDialogRect(c.x, c.y, c.cx, c.cy);
        d->children.push_back(w);
    }
    if (d->parent) d->parent->children.push_back(d);
    // Sent last, so that the procedure can already reach its controls through GetDlgItem and its
    // parent through GetParent.
    SendMessageW(d, WM_INITDIALOG, 0, param);
    return d;
}

BOOL DestroyWindow(HWND hwnd) {
    Window* w = W(hwnd);
    if (!w) return FALSE;
    // The procedure hears of the end while the controls still exist and can be read.
    SendMessageW(w, WM_DESTROY, 0, 0);
    while (!w->children.empty()) DestroyWindow(w->children.back());
    // Leaving the parent's list is also what ends the parent's own loop over its children.
    if (w->parent) {
        auto& sib = w->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    }
    delete w;
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = W(hwnd);
    // Controls and frames are created without a procedure, so messages to them return 0.
    if (!w || !w->proc) return 0;
    return w->proc(hwnd, msg, wParam, lParam);
}

HWND GetDlgItem(HWND dialog, int id) {
    if (!dialog) return nullptr;
    for (Window* c : W(dialog)->children)
        if (c->id == id) return c;
    return nullptr;
}

HWND GetParent(HWND hwnd) {
    return hwnd ? W(hwnd)->parent : nullptr;
}

HWND FindDialog(HWND parent, int id) {
    if (!parent) return nullptr;
    for (Window* c : W(parent)->children)
        if (c->className == "Dialog" && c->id == id) return c;
    return nullptr;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    Window* c = W(GetDlgItem(dialog, id));
    return c ? c->check : BST_UNCHECKED;
}

// Sets the state silently; ClickButton is the call that also notifies the dialog.
BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    Window* c = W(GetDlgItem(dialog, id));
    if (!c) return FALSE;
    c->check = check;
    return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    Window* w = W(hwnd);
    if (!w) return 0;
    if (index == GWL_STYLE) return w->style;
    if (index == GWL_EXSTYLE) return w->exStyle;
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    Window* w = W(hwnd);
    if (!w || (index != GWL_STYLE && index != GWL_EXSTYLE)) return 0;
    DWORD& field = index == GWL_STYLE ? w->style : w->exStyle;
    const DWORD old = field;
    STYLESTRUCT ss{old, static_cast<DWORD>(value)};
    SendMessageW(w, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    // Stored only now, so the procedure sees the old style during WM_STYLECHANGING and its amended
    // styleNew is what counts.
    field = ss.styleNew;
    SendMessageW(w, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    return old;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!hwnd || !rect) return FALSE;
    *rect = W(hwnd)->rect;
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height) {
    if (!hwnd) return FALSE;
    W(hwnd)->rect = RECT{x, y, x + width, y + height};
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    Window* w = W(hwnd);
    if (!w) return FALSE;
    const BOOL was = (w->style & WS_VISIBLE) != 0;
    if (cmd == SW_HIDE)
        w->style &= ~WS_VISIBLE;
    else
        w->style |= WS_VISIBLE;
    return was;
}

void ClickButton(HWND dialog, int id) {
    Window* c = W(GetDlgItem(dialog, id));
    if (!c) return;
    // The low four bits hold the button type. The toggle precedes WM_COMMAND, so the procedure
    // reads the new state.
    if ((c->style & 0xF) == BS_AUTOCHECKBOX)
        c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    SendMessageW(dialog, WM_COMMAND, MakeCommand(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(c));
}

}  // namespace dlg
