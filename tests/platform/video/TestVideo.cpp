/*
 * Sets up what the video tests run against: generated AVI files, a private X server with a window
 * on it, or an environment without a display. MakeVideo runs a GStreamer pipeline to its end
 * before it returns. XServer starts Xvfb as a child process and points DISPLAY at it, and
 * XHostWindow connects through that variable, so it must be created after the server and closed
 * before it. XServer and NoDisplay both change the environment of the whole process and put the
 * old values back when destroyed, so their lifetimes must nest.
 */
#include "tests/platform/video/TestVideo.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace testvideo {
namespace {

constexpr int kFps = 10;
constexpr int kSampleRate = 8000;

// An unset variable and an empty one both return an empty string; had tells them apart, so that
// Restore can unset the one and set the other.
std::string Env(const char* name, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    return v ? v : "";
}

void Restore(const char* name, bool had, const std::string& value) {
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

bool MakeVideo(const std::string& path, const VideoShape& shape) {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    char desc[1024];
    int n =
        std::snprintf(desc, sizeof desc,
                      "videotestsrc pattern=%s num-buffers=%d ! video/x-raw,width=%d,height=%d,"
                      "framerate=%d/1 ! jpegenc ! avimux name=mux ! filesink location=\"%s\"",
                      shape.pattern, shape.frames, shape.width, shape.height, kFps, path.c_str());
    if (shape.sound) {
        // 8000 / 10 = 800 samples last as long as one picture, so the same buffer count gives
        // sound and picture equal length: 20 buffers are 16000 samples, or 2 s.
        const int samplesPerBuffer = kSampleRate / kFps;
        std::snprintf(desc + n, sizeof desc - static_cast<std::size_t>(n),
                      " audiotestsrc num-buffers=%d samplesperbuffer=%d ! audio/x-raw,format=S16LE,"
                      "rate=%d,channels=1 ! mux.",
                      shape.frames, samplesPerBuffer, kSampleRate);
    }
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc, &err);
    // The parser can return a pipeline together with an error. Both cases count as failure, and
    // whichever object exists is released.
    if (!pipeline || err) {
        std::fprintf(stderr, "MakeVideo: %s\n", err ? err->message : "no pipeline");
        if (err) g_error_free(err);
        if (pipeline) gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks until the file is complete or an error arrives. After 30 s it gives null, which makes
    // ok false without a message.
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg && !ok) {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        std::fprintf(stderr, "MakeVideo: %s\n", e ? e->message : "error");
        if (e) g_error_free(e);
    }
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    // GStreamer requires the NULL state before the last reference goes; it also makes the sink
    // close the file.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// On every early return m_pid stays negative, so Running() is false, and DISPLAY and XAUTHORITY
// are not touched. They change only after the server has reported its display.
XServer::XServer(const std::string& dir) {
    m_oldDisplay = Env("DISPLAY", m_hadDisplay);
    m_oldAuthority = Env("XAUTHORITY", m_hadAuthority);
    const std::string auth = dir + "Xauthority";
    std::random_device rd;
    char cookie[33];
    // Four random 32-bit values give 32 hex digits. Each write ends in a null that the next one
    // overwrites; the last null lands in cookie[32].
    for (int i = 0; i < 32; i += 8) std::snprintf(cookie + i, 9, "%08x", rd());
    // The server takes the cookie from the file when it starts, the clients by
    // display number once that is known.
    const int authFd = open(auth.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (authFd < 0) return;
    close(authFd);
    const std::string preset = "xauth -q -f '" + auth + "' add :0 . " + cookie;
    if (std::system(preset.c_str()) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        // The server goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", auth.c_str(), "-nolisten", "tcp",
               "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
        // Reached only when Xvfb could not be started. The child's end of the pipe closes with it,
        // so the parent reads no number.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see end of file if the
    // server died early.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return;
    }
    // The display number comes back once the server listens.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return;
    }
    const std::string display = ":" + number;
    // The first entry was filed under :0 because the number was not yet known. If the server chose
    // 3, clients look for :3, so the same cookie is added under that name.
    const std::string add = "xauth -q -f '" + auth + "' add " + display + " . " + cookie;
    if (std::system(add.c_str()) != 0) std::fprintf(stderr, "XServer: xauth failed\n");
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XAUTHORITY", auth.c_str(), 1);
}

XServer::~XServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Reaps the child, so the server is gone before the environment is restored.
        waitpid(m_pid, nullptr, 0);
    }
    Restore("DISPLAY", m_hadDisplay, m_oldDisplay);
    Restore("XAUTHORITY", m_hadAuthority, m_oldAuthority);
}

XHostWindow::XHostWindow() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    m_display = d;
    m_window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(d, m_window);
    // Waits until the server has handled the creation and mapping, so other connections can use
    // the id at once.
    XSync(d, False);
}

XHostWindow::~XHostWindow() {
    if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
}

std::vector<XHostWindow::Child> XHostWindow::Children() {
    std::vector<Child> out;
    Display* d = static_cast<Display*>(m_display);
    if (!d) return out;
    XSync(d, False);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, m_window, &root, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, kids[i], &a);
        // x and y are relative to the parent window. IsViewable also needs every ancestor to be
        // mapped, not just the child.
        out.push_back({kids[i], a.x, a.y, a.width, a.height, a.map_state == IsViewable});
    }
    if (kids) XFree(kids);
    return out;
}

long XHostWindow::PixelAt(unsigned long window, int x, int y) {
    Display* d = static_cast<Display*>(m_display);
    if (!d) return -1;
    XSync(d, False);
    XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return -1;
    // The mask keeps the 24 colour bits, so a pixel that was read is never negative and cannot be
    // mistaken for -1.
    const long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
}

NoDisplay::NoDisplay() {
    m_old = Env("DISPLAY", m_had);
    unsetenv("DISPLAY");
}

NoDisplay::~NoDisplay() {
    Restore("DISPLAY", m_had, m_old);
}

}  // namespace testvideo
