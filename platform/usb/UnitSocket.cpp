#include "platform/usb/UnitSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/usb/SocketAddress.h"

namespace usb {
namespace {

// Thread notes:
//   DirOverride()   under DirLock().
//   PumpList        pumps under `lock`, which is held while they run, so
//                   RemovePump waits for them.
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

void RunPumps(const std::string& path) {
    PumpList& p = Pumps();
    std::lock_guard g(p.lock);
    for (auto& [where, pump] : p.pumps) {
        if (where == path) pump->Serve();
    }
}

std::int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

// Connects a SOCK_SEQPACKET socket to `path`; the descriptor or -errno.
int ConnectTo(const std::string& path, std::string* detail) {
    sockaddr_un addr;
    if (!MakeAddress(path, &addr, detail)) return -ENAMETOOLONG;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        if (detail) *detail = path;
        return -e;
    }
    return fd;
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

std::vector<std::string> ScanUnits() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(UnitDirectory(), ec)) {
        std::error_code sec;
        if (!entry.is_socket(sec)) continue;
        std::string path = entry.path().string();
        // A live unit accepts the connection (and, when busy, refuses it in its
        // greeting); a socket nobody listens on refuses it here.
        int fd = ConnectTo(path, nullptr);
        if (fd == -ECONNREFUSED || fd == -ENOENT) continue;
        if (fd >= 0) ::close(fd);
        found.push_back(std::move(path));
    }
    std::sort(found.begin(), found.end());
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

UnitConnection::~UnitConnection() {
    Close();
}

int UnitConnection::Open(const std::string& path, std::string* detail) {
    Close();
    int fd = ConnectTo(path, detail);
    if (fd < 0) return -fd;
    RunPumps(path);
    pollfd pfd{fd, POLLIN, 0};
    int n = ::poll(&pfd, 1, kOpenTimeoutMs);
    std::uint8_t greeting = 0;
    ssize_t got = n > 0 ? ::recv(fd, &greeting, 1, 0) : -1;
    int err = 0;
    if (n == 0) {
        err = ETIMEDOUT;
    } else if (got != 1) {
        err = got < 0 ? errno : ECONNRESET;
    } else if (greeting == kGreetingBusy) {
        err = EBUSY;
    } else if (greeting != kGreetingOk) {
        err = EPROTO;
    }
    if (err) {
        ::close(fd);
        if (detail) *detail = path;
        return err;
    }
    m_fd = fd;
    m_path = path;
    m_usOwedSince = -1;
    return 0;
}

int UnitConnection::Close() {
    if (m_fd < 0) return 0;
    int r = ::close(m_fd);
    m_fd = -1;
    return r == 0 ? 0 : errno;
}

bool UnitConnection::Exchange(const std::uint8_t (&request)[kRequestSize],
                              std::uint8_t (&report)[kReportSize]) {
    if (m_fd < 0) return false;
    std::uint8_t buf[kRequestSize];
    // Whatever is queued answers an earlier request: discarded.
    for (;;) {
        ssize_t got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (got == 0) return false;  // the unit has gone
        if (got < 0) break;
        m_usOwedSince = -1;
    }
    // At most one request is in flight, so whatever comes after this one is sent
    // answers it: while a late reply is owed, no new request goes out.
    if (m_usOwedSince >= 0) {
        if (NowUs() - m_usOwedSince < kLostReplyUs) return false;
        m_usOwedSince = -1;  // lost
    }
    if (::send(m_fd, request, kRequestSize, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(kRequestSize)) {
        return false;
    }
    RunPumps(m_path);
    const std::int64_t deadline = NowUs() + kExchangeTimeoutUs;
    // A unit in this process has answered already: no wait.
    ssize_t got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const std::int64_t left = std::max<std::int64_t>(0, deadline - NowUs());
        timespec ts{0, static_cast<long>(left * 1000)};
        pollfd pfd{m_fd, POLLIN, 0};
        if (::ppoll(&pfd, 1, &ts, nullptr) <= 0 || !(pfd.revents & POLLIN)) {
            m_usOwedSince = NowUs();
            return false;
        }
        got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    }
    if (got != static_cast<ssize_t>(kReportSize)) return false;
    std::memcpy(report, buf, kReportSize);
    return true;
}

}  // namespace usb
