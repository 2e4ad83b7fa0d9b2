#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <mutex>

#include "platform/input/Injector.h"
#include "platform/input/KeyTable.h"
#include "platform/os/MessageBox.h"

namespace input {
namespace {

class UinputInjector final : public Injector {
public:
    explicit UinputInjector(libevdev_uinput* dev) : m_dev(dev) {}
    ~UinputInjector() override { libevdev_uinput_destroy(m_dev); }

    void Key(std::uint8_t vk, bool down) override {
        const KeyMapping* m = LookupVirtualKey(vk);
        if (m) Emit(EV_KEY, m->linuxCode, down ? 1 : 0);
    }
    void MouseMove(int dx, int dy) override {
        std::lock_guard g(m_lock);
        if (dx) libevdev_uinput_write_event(m_dev, EV_REL, REL_X, dx);
        if (dy) libevdev_uinput_write_event(m_dev, EV_REL, REL_Y, dy);
        libevdev_uinput_write_event(m_dev, EV_SYN, SYN_REPORT, 0);
    }
    void Button(MouseButton button, bool down) override {
        Emit(EV_KEY, button == MouseButton::Left ? BTN_LEFT : BTN_RIGHT, down ? 1 : 0);
    }

private:
    void Emit(unsigned type, unsigned code, int value) {
        std::lock_guard g(m_lock);
        libevdev_uinput_write_event(m_dev, type, code, value);
        libevdev_uinput_write_event(m_dev, EV_SYN, SYN_REPORT, 0);
    }

    // Thread notes:
    //   m_dev   written to under m_lock (the work loop's and the repeat timers'
    //           threads).
    std::mutex m_lock;
    libevdev_uinput* m_dev;
};

}  // namespace

std::unique_ptr<Injector> OpenUinput(std::string* error) {
    libevdev* desc = libevdev_new();
    if (!desc) {
        if (error) *error = "/dev/uinput: out of memory";
        return nullptr;
    }
    libevdev_set_name(desc, "corvel beam keys");
    libevdev_enable_event_type(desc, EV_KEY);
    std::size_t n = 0;
    const KeyMapping* keys = KeyMappings(&n);
    for (std::size_t i = 0; i < n; ++i)
        libevdev_enable_event_code(desc, EV_KEY, keys[i].linuxCode, nullptr);
    libevdev_enable_event_code(desc, EV_KEY, BTN_LEFT, nullptr);
    libevdev_enable_event_code(desc, EV_KEY, BTN_RIGHT, nullptr);
    libevdev_enable_event_type(desc, EV_REL);
    libevdev_enable_event_code(desc, EV_REL, REL_X, nullptr);
    libevdev_enable_event_code(desc, EV_REL, REL_Y, nullptr);
    libevdev_uinput* dev = nullptr;
    int rc = libevdev_uinput_create_from_device(desc, LIBEVDEV_UINPUT_OPEN_MANAGED, &dev);
    libevdev_free(desc);
    if (rc != 0) {
        if (error) *error = "/dev/uinput: " + os::SystemErrorText(-rc);
        return nullptr;
    }
    return std::make_unique<UinputInjector>(dev);
}

}  // namespace input
