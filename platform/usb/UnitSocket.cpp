#include "platform/usb/UnitSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/os/ClockDomain.h"
#include "platform/usb/SocketAddress.h"

namespace usb {
namespace {

// Thread notes:
//   DirOverride()   under DirLock().
//   PumpList        pumps under `lock`, which is held while they run, so
//                   RemovePump waits for them.
//   g_connects      atomic; any thread.
std::mutex& DirLock() {
    static std::mutex m;
    return m;
}
std::string& DirOverride() {
    static std::string s;
    return s;
}

struct PumpList {
    std::mutex lock;
    std::vector<std::pair<std::string, Pump*>> pumps;  // by socket path
};
PumpList& Pumps() {
    static PumpList p;
    return p;
}

std::atomic<std::uint64_t> g_connects{0};

void RunPumps(const std::string& path) {
    PumpList& p = Pumps();
    std::lock_guard g(p.lock);
    for (auto& [where, pump] : p.pumps) {
        if (where == path) pump->Serve();
    }
}

// Whether a unit served in this process answers `request` with `last` again.
bool PumpAnswersUnchanged(const std::string& path, const std::uint8_t (&request)[kRequestSize],
                          const std::uint8_t (&last)[kReportSize]) {
    PumpList& p = Pumps();
    std::lock_guard g(p.lock);
    for (auto& [where, pump] : p.pumps) {
        if (where == path) return pump->AnswersUnchanged(request, last);
    }
    return false;
}

std::int64_t UsToTicks(std::int64_t us) {
    return us * os::kTicksPerMs / 1000;
}

// Waits for `events` on fd, at most `timeoutMs`; the revents, 0 on time-out.
short WaitFor(int fd, short events, int timeoutMs) {
    pollfd pfd{fd, events, 0};
    return ::poll(&pfd, 1, timeoutMs) > 0 ? pfd.revents : 0;
}

// Connects a non-blocking SOCK_SEQPACKET socket to `path` within kOpenTimeoutMs;
// the descriptor or -errno (ETIMEDOUT: the unit accepts nothing, its backlog is full).
int ConnectTo(const std::string& path, std::string* detail) {
    sockaddr_un addr;
    if (!MakeAddress(path, &addr, detail)) return -ENAMETOOLONG;
    g_connects.fetch_add(1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno == EAGAIN ? ETIMEDOUT : errno;
        if (errno == EINPROGRESS) {
            socklen_t len = sizeof err;
            err = WaitFor(fd, POLLOUT, kOpenTimeoutMs) == 0 ? ETIMEDOUT : 0;
            if (!err && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    if (err) {
        ::close(fd);
        if (detail) *detail = path;
        return -err;
    }
    return fd;
}

// The unit's greeting, within kOpenTimeoutMs: 0 or an errno value (ETIMEDOUT: a
// unit whose process is stopped; EBUSY: another client holds it).
int TakeGreeting(int fd) {
    std::uint8_t greeting = 0;
    if (WaitFor(fd, POLLIN, kOpenTimeoutMs) == 0) return ETIMEDOUT;
    const ssize_t got = ::recv(fd, &greeting, 1, MSG_DONTWAIT);
    if (got != 1) return got < 0 ? errno : ECONNRESET;
    if (greeting == kGreetingBusy) return EBUSY;
    return greeting == kGreetingOk ? 0 : EPROTO;
}

}  // namespace

std::string UnitDirectory() {
    {
        std::lock_guard g(DirLock());
        if (!DirOverride().empty()) return DirOverride();
    }
    if (const char* env = std::getenv("CORVEL_UNIT_DIR"); env && *env) return env;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        return std::string(run) + "/corvel/units";
    }
    return "/tmp/corvel-" + std::to_string(::getuid()) + "/units";
}

void SetUnitDirectory(std::string dir) {
    std::lock_guard g(DirLock());
    DirOverride() = std::move(dir);
}

std::size_t MaxSocketPath() {
    return sizeof(sockaddr_un::sun_path) - 1;
}

std::vector<std::string> ScanUnits(std::vector<std::string>* unanswered) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(UnitDirectory(), ec)) {
        std::error_code sec;
        if (!entry.is_socket(sec)) continue;
        std::string path = entry.path().string();
        // A live unit accepts the connection (and, when busy, refuses it in its
        // greeting); a socket nobody listens on refuses it here, and a unit that
        // has accepted nothing for long (a stopped process) has a full backlog.
        const int fd = ConnectTo(path, nullptr);
        if (fd == -ECONNREFUSED || fd == -ENOENT) continue;
        if (fd == -ETIMEDOUT) {
            if (unanswered) unanswered->push_back(std::move(path));
            continue;
        }
        if (fd >= 0) ::close(fd);
        found.push_back(std::move(path));
    }
    std::sort(found.begin(), found.end());
    if (unanswered) std::sort(unanswered->begin(), unanswered->end());
    return found;
}

void AddPump(const std::string& path, Pump* pump) {
    PumpList& p = Pumps();
    std::lock_guard g(p.lock);
    p.pumps.emplace_back(path, pump);
}

void RemovePump(Pump* pump) {
    PumpList& p = Pumps();
    std::lock_guard g(p.lock);
    std::erase_if(p.pumps, [pump](const auto& entry) { return entry.second == pump; });
}

std::uint64_t ConnectsBegun() {
    return g_connects.load();
}

UnitConnection::~UnitConnection() {
    Close();
}

int UnitConnection::Open(const std::string& path, std::string* detail) {
    Close();
    const int fd = ConnectTo(path, detail);
    if (fd < 0) return -fd;
    RunPumps(path);
    if (const int err = TakeGreeting(fd)) {
        ::close(fd);
        if (detail) *detail = path;
        return err;
    }
    m_fd = fd;
    m_path = path;
    m_owedSince = -1;
    return 0;
}

int UnitConnection::Close() {
    m_haveLast = false;
    if (m_fd < 0) return 0;
    int r = ::close(m_fd);
    m_fd = -1;
    return r == 0 ? 0 : errno;
}

bool UnitConnection::Receive(std::uint8_t (&buf)[kRequestSize], ssize_t* got) {
    *got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (*got > 0 || (*got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return true;
    Close();  // hung up: the slot is free for a rescan
    return false;
}

bool UnitConnection::Exchange(const std::uint8_t (&request)[kRequestSize],
                              std::uint8_t (&report)[kReportSize]) {
    if (m_fd < 0) return false;
    std::uint8_t buf[kRequestSize];
    ssize_t got = -1;
    // At most one request is in flight: while its reply is owed, none goes out.
    if (m_owedSince >= 0) {
        if (!Receive(buf, &got)) return false;
        if (got > 0) {
            // The late reply is this exchange's report.
            m_owedSince = -1;
            if (got != static_cast<ssize_t>(kReportSize)) return false;
            std::memcpy(report, buf, kReportSize);
            return true;
        }
        if (os::ClockNow() - m_owedSince < UsToTicks(kLostReplyUs)) return false;
        m_owedSince = -1;  // lost
    } else if (m_haveLast && PumpAnswersUnchanged(m_path, request, m_lastReport)) {
        std::memcpy(report, m_lastReport, kReportSize);
        return true;
    }
    m_haveLast = false;
    if (::send(m_fd, request, kRequestSize, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(kRequestSize)) {
        if (errno == EPIPE || errno == ECONNRESET) Close();
        return false;
    }
    RunPumps(m_path);
    // A unit in this process has answered already: no wait.
    if (!Receive(buf, &got)) return false;
    if (got < 0) {
        timespec ts{0, static_cast<long>(kExchangeTimeoutUs) * 1000};
        pollfd pfd{m_fd, POLLIN, 0};
        if (::ppoll(&pfd, 1, &ts, nullptr) <= 0 || !Receive(buf, &got) || got < 0) {
            if (m_fd >= 0) m_owedSince = os::ClockNow();
            return false;
        }
    }
    if (got != static_cast<ssize_t>(kReportSize)) return false;
    std::memcpy(report, buf, kReportSize);
    std::memcpy(m_lastReport, buf, kReportSize);
    m_haveLast = true;
    return true;
}

}  // namespace usb
