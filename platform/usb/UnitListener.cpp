#include "platform/usb/UnitListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/usb/SocketAddress.h"

namespace usb {
namespace {

// A zero timeout makes this a pure look: nothing is read, so requests still queued stay there.
bool PeerGone(int fd) {
    pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) <= 0) return false;
    return (pfd.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// A socket file nobody listens on.
bool IsDeadSocket(const std::string& path, const sockaddr* sa, socklen_t len) {
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link or an ordinary file at the path is not taken
    // for a dead socket.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool refused = ::connect(probe, sa, len) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

}  // namespace

UnitListener::~UnitListener() {
    Close();
}

int UnitListener::Listen(const std::string& path, std::string* detail) {
    Close();
    sockaddr_un addr;
    if (!MakeAddress(path, &addr, detail)) return ENAMETOOLONG;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    auto* sa = reinterpret_cast<const sockaddr*>(&addr);
    int rc = ::bind(fd, sa, sizeof addr);
    if (rc != 0 && errno == EADDRINUSE && IsDeadSocket(path, sa, sizeof addr)) {
        // Replace the socket of a unit that is gone, never a live one.
        ::unlink(path.c_str());
        rc = ::bind(fd, sa, sizeof addr);
    }
    if (rc != 0 || ::listen(fd, 8) != 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd);
        if (detail) *detail = path;
        return e;
    }
    // Set only on success, so a failed Listen leaves nothing for Close to unlink, such as the file
    // of a live unit.
    m_listenFd = fd;
    m_path = path;
    return 0;
}

void UnitListener::Close() {
    if (m_clientFd >= 0) ::close(m_clientFd);
    m_clientFd = -1;
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }
    m_listenFd = -1;
}

void UnitListener::Accept() {
    // Every pending connection: a scan's probes queue before an opener.
    for (;;) {
        // The listening socket doesn't block, so this fails once no connection is waiting and ends
        // the loop.
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (m_clientFd >= 0 && PeerGone(m_clientFd)) {
            ::close(m_clientFd);
            m_clientFd = -1;
        }
        const std::uint8_t greeting = m_clientFd >= 0 ? kGreetingBusy : kGreetingOk;
        // MSG_NOSIGNAL turns a peer that has hung up into a failed send instead of a SIGPIPE that
        // could end the process.
        bool sent = ::send(fd, &greeting, 1, MSG_NOSIGNAL) == 1;
        if (greeting == kGreetingOk && sent) {
            m_clientFd = fd;
            ++m_nAccepted;
        } else {
            ::close(fd);
        }
    }
}

int UnitListener::Answer(const Handler& handler) {
    std::uint8_t request[kRequestSize];
    std::uint8_t reply[kRequestSize];
    ssize_t got = ::recv(m_clientFd, request, sizeof request, MSG_DONTWAIT | MSG_TRUNC);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::close(m_clientFd);
        m_clientFd = -1;
        return 0;
    }
    if (got != static_cast<ssize_t>(kRequestSize)) return 0;  // not a request
    std::size_t n = handler(request, reply);
    if (n > sizeof reply) n = sizeof reply;
    if (n > 0) ::send(m_clientFd, reply, n, MSG_NOSIGNAL);  // 0: no answer
    return 1;
}

int UnitListener::Poll(int timeoutMs, const Handler& handler) {
    if (m_listenFd < 0) return 0;
    // Only what the poll says is there is read: a poll with nothing to answer
    // costs this one call.
    pollfd pfd[2] = {{m_listenFd, POLLIN, 0}, {m_clientFd, POLLIN, 0}};
    if (::poll(pfd, m_clientFd >= 0 ? 2 : 1, timeoutMs) <= 0) return 0;
    int answered = 0;
    // Requests of the client first, so that a client that just hung up frees the
    // unit for one waiting to connect.
    if (m_clientFd >= 0 && pfd[1].revents) answered = Answer(handler);
    if (pfd[0].revents & POLLIN) Accept();
    return answered;
}

}  // namespace usb
