// corvel units: the hardware units found, in the order the controller opens them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/usb/UnitSocket.h"
#include "tools/corvel/Command.h"

namespace {

int Run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            usb::SetUnitDirectory(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: corvel units [--dir DIR]\n");
            return 2;
        }
    }
    std::vector<std::string> unanswered;
    const std::vector<std::string> units = usb::ScanUnits(&unanswered);
    for (const std::string& path : unanswered)
        std::printf("-\t%s\tnot answering (skipped; is its process stopped?)\n", path.c_str());
    if (units.empty()) {
        if (unanswered.empty()) std::printf("no units in %s\n", usb::UnitDirectory().c_str());
        return 0;
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
        usb::UnitConnection conn;
        std::string detail;
        const int err = conn.Open(units[k], &detail);
        const char* state = err == 0       ? "free"
                            : err == EBUSY ? "busy (opened by another program)"
                                           : std::strerror(err);
        std::printf("%zu\t%s\t%s%s\n", k, units[k].c_str(), state,
                    k >= 2 ? "\t(beyond the two units the controller uses)" : "");
    }
    return 0;
}

corvel_tool::CommandRegistrar reg("units",
                                  "units [--dir DIR]          list the hardware units found", Run);

}  // namespace
