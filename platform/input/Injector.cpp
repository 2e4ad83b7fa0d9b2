#include "platform/input/Injector.h"

namespace input {

std::unique_ptr<Injector> OpenDefault(std::string* error) {
    std::string xError;
    if (auto x = OpenXTest(nullptr, &xError)) return x;
    std::string uError;
    if (auto u = OpenUinput(&uError)) return u;
    if (error) *error = xError + "; " + uError;
    return nullptr;
}

}  // namespace input
