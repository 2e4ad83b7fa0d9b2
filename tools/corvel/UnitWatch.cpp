/*
 * Answers whether a rescan is due by draining a non-blocking inotify descriptor and, when that is
 * quiet, comparing a steady clock with the time of the last true answer.
 */
#include "tools/corvel/UnitWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace corvel_tool {
namespace {

constexpr auto kFallback = std::chrono::seconds(1);

}  // namespace

UnitWatch::UnitWatch(std::string dir)
    : m_dir(std::move(dir)), m_last(std::chrono::steady_clock::now()) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Watch();
}

UnitWatch::~UnitWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

void UnitWatch::Watch() {
    // Without an inotify instance the one-second fallback alone drives Due().
    if (m_fd < 0 || m_watch >= 0) return;
    m_watch = ::inotify_add_watch(
        m_fd, m_dir.c_str(),
        IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF);
}

bool UnitWatch::Due() {
    bool changed = false;
    if (m_fd >= 0) {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        // Reading until nothing is left folds a burst of events into one true answer.
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
            changed = true;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // The watch is gone or no longer stands for the path in m_dir, so -1 lets Watch()
                // add a fresh one below.
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) m_watch = -1;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!changed && now - m_last < kFallback) return false;
    m_last = now;
    Watch();  // the folder may have been made (or made again) since
    return true;
}

}  // namespace corvel_tool
