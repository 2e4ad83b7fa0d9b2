#pragma once
// An emulated hardware unit on its socket: eight beams, the program-up and
// program-down buttons, the volume control and the two-digit display. It
// serves from a thread of its own, or, in this process, from inside each
// exchange (a pump), so that its answers never depend on the machine's load.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/usb/UnitListener.h"

namespace unit_emu {

enum class Serving { Thread, Pump };

class UnitEmulator final : private usb::Pump {
public:
    static constexpr int kBeams = 8;
    enum Button { kUp = 0, kDown = 1 };

    // Fault modes for tests: a reply of another size, or one that comes late.
    struct Faults {
        std::size_t replySize = usb::kReportSize;
        int replyDelayUs = 0;  // Thread serving only
    };

    UnitEmulator(std::string socketPath, Serving serving);
    ~UnitEmulator() override;
    UnitEmulator(const UnitEmulator&) = delete;
    UnitEmulator& operator=(const UnitEmulator&) = delete;

    // Listens on the socket; 0 or an errno value with `detail`.
    int Start(std::string* detail = nullptr);
    void Stop();
    const std::string& Path() const { return m_path; }

    void SetBeam(int beam, bool broken);
    void ToggleBeam(int beam);
    bool BeamBroken(int beam) const;
    void SetButton(Button button, bool pressed);
    bool ButtonPressed(Button button) const;
    // Turns the volume control; the movement goes out with the next reports
    // (at most 127 steps each way per report).
    void TurnVolume(int steps);
    void SetFaults(const Faults& faults);

    // What the display shows: the bytes as sent (active low) and as text, each
    // digit '0'..'9', 'Q', 'V', '-', ' ' or '?', followed by '.' when its point is lit.
    std::uint8_t DisplayTens() const;
    std::uint8_t DisplayUnits() const;
    std::string DisplayText() const;
    // Status for a screen: never waits on the serving.
    std::uint64_t Exchanges() const { return m_nExchanges.load(); }
    bool HasClient() const { return m_bHasClient.load(); }
    // Clients that opened the unit since Start.
    std::uint64_t Connections() const { return m_nConnections.load(); }

    // The report the unit would send now (the volume movement is not consumed).
    void PeekReport(std::uint8_t (&report)[usb::kReportSize]) const;

private:
    void Serve() override;
    bool AnswersUnchanged(const std::uint8_t (&request)[usb::kRequestSize],
                          const std::uint8_t (&last)[usb::kReportSize]) override;
    std::size_t Answer(const std::uint8_t (&request)[usb::kRequestSize],
                       std::uint8_t (&reply)[usb::kRequestSize]);
    void BuildReport(std::uint8_t (&report)[usb::kReportSize]) const;
    void Run();
    // Under m_io: what the screen reads of the listener.
    void PublishStatus();

    const std::string m_path;
    const Serving m_serving;
    usb::UnitListener m_listener;  // touched by the serving thread or pump only, after Start
    mutable std::mutex m_io;       // serialises serving against Start and Stop
    mutable std::mutex m_state;    // the controls, the display and the faults
    bool m_abBroken[kBeams] = {};
    bool m_abButton[2] = {};
    int m_nVolume = 0;
    std::uint8_t m_tens = 0xFF;
    std::uint8_t m_units = 0xFF;
    Faults m_faults;
    // What the pump last answered its client over the socket, while that still
    // stands (the same client, nothing since that may be waiting on the socket).
    std::uint8_t m_lastRequest[usb::kRequestSize] = {};
    std::uint8_t m_lastReply[usb::kReportSize] = {};
    bool m_bLastStands = false;
    std::uint64_t m_nConnectsSeen = 0;
    int m_nUnchanged = 0;  // answers without the socket since the last over it
    // Thread notes:
    //   m_listener        the serving thread or pump, under m_io.
    //   m_abBroken .. m_faults   under m_state; any thread.
    //   m_lastRequest .. m_nUnchanged   under m_state; the pump.
    //   m_nExchanges, m_bHasClient, m_nConnections   atomic; written by the serving
    //                     thread or pump after each poll, read by any thread.
    //   m_bRunning        atomic; Start and Stop.
    std::atomic<std::uint64_t> m_nExchanges{0};
    std::atomic<bool> m_bHasClient{false};
    std::atomic<std::uint64_t> m_nConnections{0};
    std::atomic<bool> m_bRunning{false};
    std::thread m_thread;
};

// Text for one display byte: a glyph's character, then '.' when the point is lit.
std::string GlyphText(std::uint8_t glyph);

}  // namespace unit_emu
