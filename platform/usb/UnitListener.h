#pragma once
// The unit's end of the socket: listens in the unit directory, lets one client in
// at a time (a second one gets the busy greeting and is closed) and answers its
// requests through a handler.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/usb/UnitSocket.h"

namespace usb {

class UnitListener {
public:
    // Writes the reply into `reply` (room for kRequestSize bytes) and returns its
    // size; a healthy unit returns kReportSize, 0 sends nothing.
    using Handler = std::function<std::size_t(const std::uint8_t (&request)[kRequestSize],
                                              std::uint8_t (&reply)[kRequestSize])>;

    UnitListener() = default;
    ~UnitListener();
    UnitListener(const UnitListener&) = delete;
    UnitListener& operator=(const UnitListener&) = delete;

    // Binds the socket; 0 or an errno value with `detail`. A socket file left at the
    // path by a unit that is gone is replaced; a live one is not (EADDRINUSE).
    int Listen(const std::string& path, std::string* detail = nullptr);
    // Closes the sockets and removes the socket file.
    void Close();
    bool IsListening() const { return m_listenFd >= 0; }
    bool HasClient() const { return m_clientFd >= 0; }
    const std::string& Path() const { return m_path; }
    // Clients let in since Listen.
    std::uint64_t Accepted() const { return m_nAccepted; }

    // Handles what is pending (one request, one connection), waiting at most
    // `timeoutMs` (0: only what is already there). Returns the requests answered.
    int Poll(int timeoutMs, const Handler& handler);

private:
    void Accept();
    int Answer(const Handler& handler);

    int m_listenFd = -1;
    int m_clientFd = -1;
    std::string m_path;
    std::uint64_t m_nAccepted = 0;
};

}  // namespace usb
