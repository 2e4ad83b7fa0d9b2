// corvel units: the hardware units found, in the order the controller opens them.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/usb/UnitSocket.h"
#include "tools/corvel/Command.h"

namespace {

int Run(int argc, char** argv) {
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            usb::SetUnitDirectory(argv[++i]);
            named = true;
        } else {
            return corvel_tool::UnknownArgument("units", argv[i]);
        }
    }
    const std::string dir = usb::UnitDirectory();
    struct stat st {};
    const bool exists = ::stat(dir.c_str(), &st) == 0;
    // st_mode means something once stat has succeeded, so exists is tested first.
    if (!exists || !S_ISDIR(st.st_mode)) {
        const char* what = exists ? "is not a folder" : "does not exist";
        // The default folder appears with the first unit; a folder named wrongly is an error.
        if (!named) {
            std::printf("no units (the unit folder %s %s)\n", dir.c_str(), what);
            return 0;
        }
        std::fprintf(stderr, "corvel units: the unit folder %s %s\n", dir.c_str(), what);
        return 1;
    }
    // ScanUnits fills this with the units that did not answer. They are listed first with a dash
    // in place of an index, so the numbers below count just the units it returned.
    std::vector<std::string> unanswered;
    const std::vector<std::string> units = usb::ScanUnits(&unanswered);
    for (const std::string& path : unanswered)
        std::printf("-\t%s\tnot answering (skipped; is its process stopped?)\n", path.c_str());
    if (units.empty()) {
        // Stays silent when unanswered units were already printed, since the folder is then not
        // empty. Finding no units still gives exit code 0.
        if (unanswered.empty()) std::printf("no units in %s\n", usb::UnitDirectory().c_str());
        return 0;
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
        // Opening each unit is how its state is found: 0 means it was free, EBUSY that another
        // program holds it, and any other code is shown through strerror, so err is taken as an
        // errno value.
        usb::UnitConnection conn;
        std::string detail;
        const int err = conn.Open(units[k], &detail);
        const char* state = err == 0       ? "free"
                            : err == EBUSY ? "busy (opened by another program)"
                                           : std::strerror(err);
        // k counts from 0, so the third unit, k = 2, is the first to get the note. A busy or
        // failing unit changes its row, not the exit code.
        std::printf("%zu\t%s\t%s%s\n", k, units[k].c_str(), state,
                    k >= 2 ? "\t(beyond the two units the controller uses)" : "");
    }
    return 0;
}

corvel_tool::CommandRegistrar reg(
    "units",
    {"units [--dir DIR]", "list the hardware units found",
     "Lists the units in the order the controller opens them, with whether each is free or\n"
     "opened by another program. Units are sockets in the unit folder: $CORVEL_UNIT_DIR, else\n"
     "$XDG_RUNTIME_DIR/corvel/units.\n"
     "options:\n"
     "  --dir DIR   look in DIR instead\n",
     "units --dir /run/user/1000/corvel/units"},
    Run);

}  // namespace
