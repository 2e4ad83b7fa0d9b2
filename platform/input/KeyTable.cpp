/*
 * Translates virtual-key codes into the matching X11 keysym and Linux input event code through one
 * constant table. LookupVirtualKey finds a single row by binary search, while KeyMappings hands
 * out the whole table for callers that need to walk it or search by another column. Both return
 * pointers into the same static array, so the rows stay valid for the life of the program, need no
 * lock and are not the caller's to free.
 */
#include "platform/input/KeyTable.h"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <iterator>

namespace input {
namespace {

// Sorted by virtual-key code.
constexpr KeyMapping kKeys[] = {
    {0x08, XK_BackSpace, KEY_BACKSPACE},
    {0x09, XK_Tab, KEY_TAB},
    {0x0D, XK_Return, KEY_ENTER},
    {0x10, XK_Shift_L, KEY_LEFTSHIFT},
    {0x11, XK_Control_L, KEY_LEFTCTRL},
    {0x12, XK_Alt_L, KEY_LEFTALT},
    {0x13, XK_Pause, KEY_PAUSE},
    {0x14, XK_Caps_Lock, KEY_CAPSLOCK},
    {0x1B, XK_Escape, KEY_ESC},
    {0x20, XK_space, KEY_SPACE},
    {0x21, XK_Prior, KEY_PAGEUP},
    {0x22, XK_Next, KEY_PAGEDOWN},
    {0x23, XK_End, KEY_END},
    {0x24, XK_Home, KEY_HOME},
    {0x25, XK_Left, KEY_LEFT},
    {0x26, XK_Up, KEY_UP},
    {0x27, XK_Right, KEY_RIGHT},
    {0x28, XK_Down, KEY_DOWN},
    {0x2C, XK_Print, KEY_SYSRQ},
    {0x2D, XK_Insert, KEY_INSERT},
    {0x2E, XK_Delete, KEY_DELETE},
    {0x30, XK_0, KEY_0},
    {0x31, XK_1, KEY_1},
    {0x32, XK_2, KEY_2},
    {0x33, XK_3, KEY_3},
    {0x34, XK_4, KEY_4},
    {0x35, XK_5, KEY_5},
    {0x36, XK_6, KEY_6},
    {0x37, XK_7, KEY_7},
    {0x38, XK_8, KEY_8},
    {0x39, XK_9, KEY_9},
    {0x41, XK_a, KEY_A},
    {0x42, XK_b, KEY_B},
    {0x43, XK_c, KEY_C},
    {0x44, XK_d, KEY_D},
    {0x45, XK_e, KEY_E},
    {0x46, XK_f, KEY_F},
    {0x47, XK_g, KEY_G},
    {0x48, XK_h, KEY_H},
    {0x49, XK_i, KEY_I},
    {0x4A, XK_j, KEY_J},
    {0x4B, XK_k, KEY_K},
    {0x4C, XK_l, KEY_L},
    {0x4D, XK_m, KEY_M},
    {0x4E, XK_n, KEY_N},
    {0x4F, XK_o, KEY_O},
    {0x50, XK_p, KEY_P},
    {0x51, XK_q, KEY_Q},
    {0x52, XK_r, KEY_R},
    {0x53, XK_s, KEY_S},
    {0x54, XK_t, KEY_T},
    {0x55, XK_u, KEY_U},
    {0x56, XK_v, KEY_V},
    {0x57, XK_w, KEY_W},
    {0x58, XK_x, KEY_X},
    {0x59, XK_y, KEY_Y},
    {0x5A, XK_z, KEY_Z},
    {0x5B, XK_Super_L, KEY_LEFTMETA},
    {0x5C, XK_Super_R, KEY_RIGHTMETA},
    {0x5D, XK_Menu, KEY_COMPOSE},
    {0x60, XK_KP_0, KEY_KP0},
    {0x61, XK_KP_1, KEY_KP1},
    {0x62, XK_KP_2, KEY_KP2},
    {0x63, XK_KP_3, KEY_KP3},
    {0x64, XK_KP_4, KEY_KP4},
    {0x65, XK_KP_5, KEY_KP5},
    {0x66, XK_KP_6, KEY_KP6},
    {0x67, XK_KP_7, KEY_KP7},
    {0x68, XK_KP_8, KEY_KP8},
    {0x69, XK_KP_9, KEY_KP9},
    {0x6A, XK_KP_Multiply, KEY_KPASTERISK},
    {0x6B, XK_KP_Add, KEY_KPPLUS},
    {0x6C, XK_KP_Separator, KEY_KPCOMMA},
    {0x6D, XK_KP_Subtract, KEY_KPMINUS},
    {0x6E, XK_KP_Decimal, KEY_KPDOT},
    {0x6F, XK_KP_Divide, KEY_KPSLASH},
    {0x70, XK_F1, KEY_F1},
    {0x71, XK_F2, KEY_F2},
    {0x72, XK_F3, KEY_F3},
    {0x73, XK_F4, KEY_F4},
    {0x74, XK_F5, KEY_F5},
    {0x75, XK_F6, KEY_F6},
    {0x76, XK_F7, KEY_F7},
    {0x77, XK_F8, KEY_F8},
    {0x78, XK_F9, KEY_F9},
    {0x79, XK_F10, KEY_F10},
    {0x7A, XK_F11, KEY_F11},
    {0x7B, XK_F12, KEY_F12},
    {0x7C, XK_F13, KEY_F13},
    {0x7D, XK_F14, KEY_F14},
    {0x7E, XK_F15, KEY_F15},
    {0x7F, XK_F16, KEY_F16},
    {0x80, XK_F17, KEY_F17},
    {0x81, XK_F18, KEY_F18},
    {0x82, XK_F19, KEY_F19},
    {0x83, XK_F20, KEY_F20},
    {0x84, XK_F21, KEY_F21},
    {0x85, XK_F22, KEY_F22},
    {0x86, XK_F23, KEY_F23},
    {0x87, XK_F24, KEY_F24},
    {0x90, XK_Num_Lock, KEY_NUMLOCK},
    {0x91, XK_Scroll_Lock, KEY_SCROLLLOCK},
    {0xA0, XK_Shift_L, KEY_LEFTSHIFT},
    {0xA1, XK_Shift_R, KEY_RIGHTSHIFT},
    {0xA2, XK_Control_L, KEY_LEFTCTRL},
    {0xA3, XK_Control_R, KEY_RIGHTCTRL},
    {0xA4, XK_Alt_L, KEY_LEFTALT},
    {0xA5, XK_Alt_R, KEY_RIGHTALT},
};

}  // namespace

// The binary search depends on rows in ascending code order with no code twice; a row added out of
// place could make itself or others impossible to find. A code without a row gives null: 0x0A
// lands on the row for 0x0D, which does not match.
const KeyMapping* LookupVirtualKey(std::uint8_t vk) {
    auto it = std::lower_bound(std::begin(kKeys), std::end(kKeys), vk,
                               [](const KeyMapping& m, std::uint8_t v) { return m.vk < v; });
    // The end test has to come first, since a code above the last row, such as 0xF0, leaves
    // nothing to dereference.
    return it != std::end(kKeys) && it->vk == vk ? &*it : nullptr;
}

// Rows come in ascending code order. Keysyms are not unique: 0x10 and 0xA0 both give the left
// Shift, so a search by keysym from the front meets the general code before the sided one.
const KeyMapping* KeyMappings(std::size_t* count) {
    // A null count is allowed.
    if (count) *count = std::size(kKeys);
    return kKeys;
}

}  // namespace input
