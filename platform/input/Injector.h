#pragma once
// Injection of key presses by virtual-key code, relative mouse moves and mouse
// buttons into the input stream of the session. Every backend is safe to call
// from several threads; each call injects one event and returns at once.
#include <cstdint>
#include <memory>
#include <string>

namespace input {

enum class MouseButton { Left, Right };

class Injector {
public:
    virtual ~Injector() = default;
    // `vk` is a virtual-key code; keys the table does not know are ignored.
    virtual void Key(std::uint8_t vk, bool down) = 0;
    virtual void MouseMove(int dx, int dy) = 0;
    virtual void Button(MouseButton button, bool down) = 0;
};

// XTest on the display named (null: $DISPLAY). Null with `error` when none is reachable.
std::unique_ptr<Injector> OpenXTest(const char* display, std::string* error = nullptr);
// A virtual keyboard and mouse through /dev/uinput. Null with `error` when refused.
std::unique_ptr<Injector> OpenUinput(std::string* error = nullptr);
// XTest when an X display is reachable, uinput otherwise; null when neither works.
std::unique_ptr<Injector> OpenDefault(std::string* error = nullptr);

}  // namespace input
