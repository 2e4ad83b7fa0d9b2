#pragma once
// A hardware unit is a local socket (SOCK_SEQPACKET) in the unit directory;
// sorted names give the stable enumeration order. On connecting, the unit
// answers with one greeting byte: kGreetingOk, or kGreetingBusy when another
// client holds it (it is opened exclusively). Each exchange is a 16-byte
// request and exactly an 8-byte report.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usb {

constexpr std::size_t kRequestSize = 16;
constexpr std::size_t kReportSize = 8;
constexpr std::uint8_t kGreetingOk = 'K';
constexpr std::uint8_t kGreetingBusy = 'B';
// Well inside the 5 ms work cycle, so two dead units cannot stall it.
constexpr int kExchangeTimeoutUs = 1500;
// How long a connect and the greeting may take: a unit whose process is
// stopped accepts nothing, and neither the scan nor the open waits for it.
constexpr int kOpenTimeoutMs = 500;
// A reply this late (on the clock domain's time) is taken as lost: requests
// go out again.
constexpr int kLostReplyUs = 50'000;

// The directory the units' sockets live in: the one set by SetUnitDirectory, else
// $CORVEL_UNIT_DIR, else $XDG_RUNTIME_DIR/corvel/units, else /tmp/corvel-<uid>/units.
std::string UnitDirectory();
// Empty restores the default. For tools and tests.
void SetUnitDirectory(std::string dir);

// The longest socket path the address field holds.
std::size_t MaxSocketPath();

// Sockets of the unit directory that someone listens on, sorted by name. A socket
// left behind by a unit that is gone (nobody listens) is skipped, and so is a
// unit that accepts no connection (a stopped process, its backlog full): its
// path goes into `unanswered` when given.
std::vector<std::string> ScanUnits(std::vector<std::string>* unanswered = nullptr);

// Units served in this process can answer inside the exchange: the pump of a
// unit's socket path is called after each request to it is sent (and after a
// connect), before the reply is awaited, so the answer never depends on how
// loaded the machine is.
class Pump {
public:
    virtual ~Pump() = default;
    virtual void Serve() = 0;
    // Without the socket: true when the unit's answer to `request` is `last`
    // again and nothing else waits for it (no connection of this process since
    // it last served), so an exchange with nothing to say makes no system call.
    // The caller then takes `last` as the report. A pump that cannot tell
    // answers every request over the socket.
    virtual bool AnswersUnchanged(const std::uint8_t (&request)[kRequestSize],
                                  const std::uint8_t (&last)[kReportSize]) {
        (void)request;
        (void)last;
        return false;
    }
};
void AddPump(const std::string& path, Pump* pump);
// Once it returns, the pump is not running and is not called again.
void RemovePump(Pump* pump);
// Connections this process has begun (scans and opens): a pump that has seen
// them all has none of this process waiting on its socket.
std::uint64_t ConnectsBegun();

// The host's end of one unit.
class UnitConnection {
public:
    UnitConnection() = default;
    ~UnitConnection();
    UnitConnection(const UnitConnection&) = delete;
    UnitConnection& operator=(const UnitConnection&) = delete;

    // 0 on success, else an errno value (EBUSY: another client holds the unit;
    // ENAMETOOLONG: the path does not fit the address). `detail` says more.
    int Open(const std::string& path, std::string* detail = nullptr);
    // 0 when a connection was closed cleanly, else an errno value; always closed after.
    int Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Sends the request and waits (at most kExchangeTimeoutUs) for a report of
    // exactly kReportSize bytes. A reply that came after its wait is this
    // exchange's report (no request goes out then): a slow unit's reports come
    // a cycle late, never lost. A unit that hung up is closed here, so that a
    // rescan opens it again. Allocates nothing; asks the system nothing more
    // than the send and the receive of a unit that answers at once, and
    // nothing at all of a unit in this process that answers as it did last.
    bool Exchange(const std::uint8_t (&request)[kRequestSize], std::uint8_t (&report)[kReportSize]);

private:
    // False after closing the connection when the unit has gone.
    bool Receive(std::uint8_t (&buf)[kRequestSize], ssize_t* got);

    int m_fd = -1;
    std::string m_path;
    // When the last request's wait ran out (clock-domain ticks, -1: no reply
    // owed): until its reply comes (or kLostReplyUs pass) no new request is
    // sent, so a reply is never taken for a later request's report.
    std::int64_t m_owedSince = -1;
    // The last report taken from the socket, while the connection has one.
    std::uint8_t m_lastReport[kReportSize] = {};
    bool m_haveLast = false;
};

}  // namespace usb
