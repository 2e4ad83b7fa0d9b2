#pragma once
// A hardware unit is a local socket (SOCK_SEQPACKET) in the unit directory;
// sorted names give the stable enumeration order. On connecting, the unit
// answers with one greeting byte: kGreetingOk, or kGreetingBusy when another
// client holds it (it is opened exclusively). Each exchange is a 16-byte
// request and exactly an 8-byte report.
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
constexpr int kOpenTimeoutMs = 500;
// A reply this late is taken as lost: requests go out again.
constexpr int kLostReplyUs = 50'000;

// The directory the units' sockets live in: the one set by SetUnitDirectory, else
// $CORVEL_UNIT_DIR, else $XDG_RUNTIME_DIR/corvel/units, else /tmp/corvel-<uid>/units.
std::string UnitDirectory();
// Empty restores the default. For tools and tests.
void SetUnitDirectory(std::string dir);

// The longest socket path the address field holds.
std::size_t MaxSocketPath();

// Sockets of the unit directory that someone listens on, sorted by name. A socket
// left behind by a unit that is gone (nobody listens) is skipped.
std::vector<std::string> ScanUnits();

// Units served in this process can answer inside the exchange: the pump of a
// unit's socket path is called after each request to it is sent (and after a
// connect), before the reply is awaited, so the answer never depends on how
// loaded the machine is.
class Pump {
public:
    virtual ~Pump() = default;
    virtual void Serve() = 0;
};
void AddPump(const std::string& path, Pump* pump);
// Once it returns, the pump is not running and is not called again.
void RemovePump(Pump* pump);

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
    // exactly kReportSize bytes. What is still queued from earlier exchanges (late
    // replies, replies of the wrong size) is discarded first and never taken for
    // this exchange's report. Allocates nothing.
    bool Exchange(const std::uint8_t (&request)[kRequestSize], std::uint8_t (&report)[kReportSize]);

private:
    int m_fd = -1;
    std::string m_path;
    // When the last request timed out (microseconds, -1: no reply owed): until
    // its late reply comes (or kLostReplyUs pass) no new request is sent, so a
    // reply is never taken for a later request's report.
    std::int64_t m_usOwedSince = -1;
};

}  // namespace usb
