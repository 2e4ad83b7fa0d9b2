// corvel register [SERVER.so] / corvel unregister [SERVER.so]: writes or removes a
// component server's classes in the component registry. Without a path: the
// installed capture filter server, else the one of the build tree.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/com/Registry.h"
#include "platform/com/ServerRegistry.h"
#include "platform/os/Files.h"
#include "tools/corvel/Command.h"

namespace {

// The folder of the running binary, read from the kernel's link, so the working directory and the
// way corvel was started do not matter. For /opt/corvel/bin/corvel it gives /opt/corvel/bin. If
// the link cannot be read, "." stands in and the search becomes relative to the current directory.
std::string ExecutableDir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string p(buf, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

std::string DefaultServer() {
    const std::string dir = ExecutableDir();
    // Installed: bin/corvel beside lib/corvel/libPcmtap.so.
    const std::string installed = dir + "/../lib/corvel/libPcmtap.so";
    if (os::FileExists(installed)) return installed;
#ifdef CORVEL_BUILD_PCMTAP
    if (os::FileExists(CORVEL_BUILD_PCMTAP)) return CORVEL_BUILD_PCMTAP;
#endif
    // Returned although nothing was found there, so that the failure message in Run names the
    // place where an installed server belongs.
    return installed;
}

// Serves both commands: argv[0] is the command's name and goes into the messages, and bRegister
// picks the direction. With argc of 1 the default server is used.
int Run(int argc, char** argv, bool bRegister) {
    if (argc > 2) return corvel_tool::UsageError(argv[0], "takes at most one server");
    const std::string given = argc == 2 ? argv[1] : DefaultServer();
    // The registry keeps the full path: the server is loaded from anywhere.
    char full[PATH_MAX];
    // realpath also fails for a file that does not exist, so unregistering needs the server file
    // to be still in place, just as registering does.
    if (!::realpath(given.c_str(), full)) {
        std::fprintf(stderr, "corvel %s: no server at %s\n", argv[0], given.c_str());
        return 1;
    }
    std::string error;
    const HRESULT hr = com::RegisterServer(full, bRegister, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "corvel %s: %s failed (0x%08X)%s%s\n", argv[0], full,
                     static_cast<unsigned>(hr), error.empty() ? "" : ": ", error.c_str());
        return 1;
    }
    std::printf("%s %s in %s\n", bRegister ? "registered" : "unregistered", full,
                com::reg::RegistryRoot().c_str());
    return 0;
}

int Register(int argc, char** argv) {
    return Run(argc, argv, true);
}
int Unregister(int argc, char** argv) {
    return Run(argc, argv, false);
}

// Constructed at static initialization, as is the one below, so both commands are announced before
// main runs.
const corvel_tool::CommandRegistrar kRegister(
    "register",
    {"register [SERVER.so]", "register a component server (default: the capture filter)",
     "Writes the server's classes into the component registry ($CORVEL_REGISTRY, else\n"
     "$XDG_DATA_HOME/corvel/registry). Without a path: the installed capture filter\n"
     "(lib/corvel/libPcmtap.so beside bin/corvel), else the build's own.\n",
     "register"},
    &Register);
const corvel_tool::CommandRegistrar kUnregister(
    "unregister",
    {"unregister [SERVER.so]", "remove a component server's registration",
     "Removes the classes `corvel register` wrote for the server (default: the capture\n"
     "filter) from the component registry.\n",
     "unregister"},
    &Unregister);

}  // namespace
