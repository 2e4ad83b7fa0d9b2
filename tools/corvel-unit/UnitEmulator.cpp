/*
 * Answers unit requests on a socket from state that other threads may change at any time. Run (own
 * thread) and Serve (pump) both poll the listener, which calls Answer for a request; Answer stores
 * the display bytes and sends a report made by BuildReport. AnswersUnchanged lets a pump exchange
 * skip the socket while the previous answer still holds. Where both locks are needed, m_io is
 * taken before m_state, and that order must be kept to avoid deadlock.
 */
#include "tools/corvel-unit/UnitEmulator.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace unit_emu {

// Bit 7 is the point, lit when clear, so it is forced on before the shape is compared and tested
// separately at the end. For example, 0x7F has shape 0xFF, a blank, and comes out as " .". The
// shapes tested are all different, so the order of the tests does not matter; an unknown one stays
// '?'.
std::string GlyphText(std::uint8_t glyph) {
    static constexpr std::uint8_t kDigits[10] = {0xC0, 0xF9, 0xA4, 0xB0, 0x99,
                                                 0x92, 0x82, 0xF8, 0x80, 0x98};
    const std::uint8_t shape = glyph | 0x80;
    char c = '?';
    for (int i = 0; i < 10; ++i) {
        if (kDigits[i] == shape) c = static_cast<char>('0' + i);
    }
    if (shape == 0x90) c = 'Q';
    if (shape == 0xC1) c = 'V';
    if (shape == 0xBF) c = '-';
    if (shape == 0xFF) c = ' ';
    // One outer segment alone: the rotating animation.
    for (int seg = 0; seg < 6; ++seg) {
        if (shape == static_cast<std::uint8_t>(0xFF - (1 << seg))) c = "^',_,'"[seg];
    }
    std::string s(1, c);
    if (!(glyph & 0x80)) s += '.';
    return s;
}

UnitEmulator::UnitEmulator(std::string socketPath, Serving serving)
    : m_path(std::move(socketPath)), m_serving(serving) {}

UnitEmulator::~UnitEmulator() {
    Stop();
}

int UnitEmulator::Start(std::string* detail) {
    Stop();
    {
        std::lock_guard io(m_io);
        int err = m_listener.Listen(m_path, detail);
        if (err) return err;
        PublishStatus();
    }
    // Set before the thread exists, because Run leaves its loop as soon as it reads false. A
    // failed Listen returns earlier, so a later Stop has nothing to undo.
    m_bRunning = true;
    if (m_serving == Serving::Thread) {
        m_thread = std::thread([this] { Run(); });
    } else {
        usb::AddPump(m_path, this);
    }
    return 0;
}

void UnitEmulator::Stop() {
    if (!m_bRunning.exchange(false)) return;
    // Joined without holding m_io: Run needs that lock to finish its last round, so taking it
    // first could deadlock. The listener is closed only once neither the thread nor the pump can
    // use it.
    if (m_thread.joinable()) m_thread.join();
    if (m_serving == Serving::Pump) usb::RemovePump(this);
    std::lock_guard io(m_io);
    m_listener.Close();
    PublishStatus();
}

void UnitEmulator::PublishStatus() {
    m_bHasClient.store(m_listener.HasClient());
    m_nConnections.store(m_listener.Accepted());
}

void UnitEmulator::Run() {
    while (m_bRunning.load()) {
        std::lock_guard io(m_io);
        m_listener.Poll(20, [this](const auto& req, auto& reply) { return Answer(req, reply); });
        PublishStatus();
    }
}

void UnitEmulator::Serve() {
    std::lock_guard io(m_io);
    const std::uint64_t connects = usb::ConnectsBegun();  // before the poll accepts them
    const std::uint64_t accepted = m_listener.Accepted();
    {
        // Released again before the poll, since Answer locks the same non-recursive mutex.
        std::lock_guard g(m_state);
        m_bLastStands = false;  // until this poll's answer, if any
    }
    const int answered =
        m_listener.Poll(0, [this](const auto& req, auto& reply) { return Answer(req, reply); });
    PublishStatus();
    std::lock_guard g(m_state);
    // The count from before the poll is kept, so a connect begun during it makes AnswersUnchanged
    // refuse and sends the next exchange over the socket.
    m_nConnectsSeen = connects;
    // Only an answer to the client it already had, with nothing else pending.
    m_bLastStands = m_bLastStands && answered == 1 && m_listener.Accepted() == accepted &&
                    m_listener.HasClient();
}

// Still a bounded stretch: a connection from another process waits on the
// socket until the next exchange over it.
constexpr int kMaxUnchanged = 200;

// True means the caller may reuse its last reply. An identical request would store the same
// display bytes again, so skipping Answer loses nothing; the exchange is still counted. Pending
// volume must go through Answer, which alone subtracts what was sent.
bool UnitEmulator::AnswersUnchanged(const std::uint8_t (&request)[usb::kRequestSize],
                                    const std::uint8_t (&last)[usb::kReportSize]) {
    if (!m_bRunning.load() || usb::ConnectsBegun() != m_nConnectsSeen) return false;
    std::lock_guard g(m_state);
    if (!m_bLastStands || m_nUnchanged >= kMaxUnchanged || m_nVolume != 0 ||
        m_faults.replySize != usb::kReportSize ||
        std::memcmp(request, m_lastRequest, sizeof request) != 0 ||
        std::memcmp(last, m_lastReply, sizeof last) != 0)
        return false;
    std::uint8_t report[usb::kReportSize];
    BuildReport(report);
    // This also stops a volume step from being repeated: after a report carrying 4, the rebuilt
    // one carries 0 and no longer matches.
    if (std::memcmp(report, last, sizeof report) != 0) return false;
    ++m_nUnchanged;
    m_nExchanges.fetch_add(1);
    return true;
}

std::size_t UnitEmulator::Answer(const std::uint8_t (&request)[usb::kRequestSize],
                                 std::uint8_t (&reply)[usb::kRequestSize]) {
    Faults faults;
    std::uint8_t report[usb::kReportSize];
    {
        std::lock_guard g(m_state);
        // Only a request with this prefix changes the display; any other still gets a report.
        if (request[0] == 0x08 && request[1] == 0x12 && request[2] == 0x0B && request[3] == 0x12) {
            m_units = request[4];
            m_tens = request[5];
        }
        BuildReport(report);
        // Takes off just what this report carries, leaving the rest for later ones: 300 steps go
        // out as 127, 127 and 46.
        m_nVolume -= static_cast<std::int8_t>(report[2]);
        faults = m_faults;
        std::memcpy(m_lastRequest, request, sizeof request);
        std::memcpy(m_lastReply, report, sizeof report);
        m_bLastStands = faults.replySize == usb::kReportSize;
        m_nUnchanged = 0;
    }
    m_nExchanges.fetch_add(1);
    // Sleeps on the copied faults after m_state is released, so controls and display stay usable
    // during a delay.
    if (faults.replyDelayUs > 0 && m_serving == Serving::Thread) {
        std::this_thread::sleep_for(std::chrono::microseconds(faults.replyDelayUs));
    }
    std::memset(reply, 0, sizeof reply);
    std::memcpy(reply, report, usb::kReportSize);
    // A faulty size above the report's length exposes the zeroed bytes after it, capped at the
    // buffer size.
    return std::min(faults.replySize, sizeof reply);
}

// The caller must hold m_state. Beams 0 to 5 set their bit while unbroken, but beams 6 and 7 while
// broken: with nothing broken or pressed the first two bytes are 0x3F and 0x00, and breaking beam
// 2 makes the first 0x3B.
void UnitEmulator::BuildReport(std::uint8_t (&report)[usb::kReportSize]) const {
    std::memset(report, 0, sizeof report);
    std::uint8_t beams = 0;
    for (int b = 0; b < 6; ++b) {
        if (!m_abBroken[b]) beams |= static_cast<std::uint8_t>(1u << b);
    }
    report[0] = beams;
    report[1] =
        static_cast<std::uint8_t>((m_abButton[kUp] ? 0x01 : 0) | (m_abBroken[6] ? 0x02 : 0) |
                                  (m_abBroken[7] ? 0x04 : 0) | (m_abButton[kDown] ? 0x08 : 0));
    const int step = std::clamp(m_nVolume, -128, 127);
    report[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(step));
}

void UnitEmulator::PeekReport(std::uint8_t (&report)[usb::kReportSize]) const {
    std::lock_guard g(m_state);
    BuildReport(report);
}

void UnitEmulator::SetBeam(int beam, bool broken) {
    if (beam < 0 || beam >= kBeams) return;
    std::lock_guard g(m_state);
    m_abBroken[beam] = broken;
}

void UnitEmulator::ToggleBeam(int beam) {
    if (beam < 0 || beam >= kBeams) return;
    std::lock_guard g(m_state);
    m_abBroken[beam] = !m_abBroken[beam];
}

bool UnitEmulator::BeamBroken(int beam) const {
    if (beam < 0 || beam >= kBeams) return false;
    std::lock_guard g(m_state);
    return m_abBroken[beam];
}

void UnitEmulator::SetButton(Button button, bool pressed) {
    std::lock_guard g(m_state);
    m_abButton[button] = pressed;
}

bool UnitEmulator::ButtonPressed(Button button) const {
    std::lock_guard g(m_state);
    return m_abButton[button];
}

void UnitEmulator::TurnVolume(int steps) {
    std::lock_guard g(m_state);
    // The clamp bounds the backlog that later reports still have to carry.
    m_nVolume = std::clamp(m_nVolume + steps, -100000, 100000);
}

void UnitEmulator::SetFaults(const Faults& faults) {
    std::lock_guard g(m_state);
    m_faults = faults;
}

std::uint8_t UnitEmulator::DisplayTens() const {
    std::lock_guard g(m_state);
    return m_tens;
}

std::uint8_t UnitEmulator::DisplayUnits() const {
    std::lock_guard g(m_state);
    return m_units;
}

std::string UnitEmulator::DisplayText() const {
    std::lock_guard g(m_state);
    // Both digits are read under one lock, so they come from the same request; separate calls to
    // DisplayTens and DisplayUnits could straddle two.
    return GlyphText(m_tens) + GlyphText(m_units);
}

}  // namespace unit_emu
