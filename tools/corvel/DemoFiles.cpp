/*
 * Locates the demo program relative to the running executable, trying the installed tree before
 * the build tree. It tests for the capture filter by really creating one.
 */
#include "tools/corvel/DemoFiles.h"

#include <limits.h>
#include <unistd.h>

#include "capture/IPcmtap.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/os/Files.h"

namespace corvel_tool {

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. On
    // failure the current folder stands in.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    const std::string p(buf, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

std::string DemoProgramPath() {
    // Installed: bin/corvel beside share/corvel/demo.
    const std::string installed = ExecutableDir() + "/../share/corvel/demo/Demo.xml";
    if (os::FileExists(installed)) return installed;
#ifdef CORVEL_BUILD_DEMO_DIR
    const std::string built = std::string(CORVEL_BUILD_DEMO_DIR) + "/Demo.xml";
    if (os::FileExists(built)) return built;
#endif
    return {};
}

bool CaptureFilterAvailable() {
    // The trial instance is released when this pointer goes out of scope.
    ComPtr<IUnknown> filter;
    return SUCCEEDED(CoCreateInstance(CLSID_Pcmtap, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      filter.ReleaseAndGetVoidAddress())) &&
           filter;
}

}  // namespace corvel_tool
