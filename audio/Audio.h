#pragma once
// The audio system of a program: its performance and loader, the shared
// music object and the process-wide table of external MIDI output ports.
#include <atomic>
#include <string_view>

#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/DMusicPort.h"

class CAudio {
public:
    static constexpr DWORD kMaxPorts = 32;
    static constexpr std::size_t kPortNameSize = 128;
    // PChannels every performance is set up with.
    static constexpr DWORD kPChannels = 2128;

    CAudio();
    ~CAudio();
    CAudio(const CAudio&) = delete;
    CAudio& operator=(const CAudio&) = delete;

    HRESULT Init(DWORD dwLatency, DWORD dwPeriod);
    // Write latency and period of the synthesizer, in milliseconds.
    void SetLatency(DWORD dwLatency, DWORD dwPeriod);
    void Close();

    void EnumeratePorts();
    DWORD MidiOutDevCount();
    bool GetDeviceName(DWORD dwDev, WCHAR* pwcPortName) const;
    // Opens the port once; every later request for the name gives the same port.
    // A null name selects the first port.
    IDirectMusicPort* AddMIDIOutPort(const WCHAR* pwcPortName);
    // From now on a request for `programName` opens the machine's `systemName`
    // (an empty one removes the mapping); for every audio system of the process.
    static void SetPortAlias(std::u16string_view programName, std::u16string_view systemName);
    // One short message (status in bits 0..7, data in 8..15 and 16..23), stamped
    // with its time (0: now): a port that places messages in time plays it then,
    // others at once. False without the music object, a port or a buffer.
    bool SendMIDI(IDirectMusicPort* pPort, REFERENCE_TIME rfTime, DWORD dwMIDI);
    // The loader lets go of what nothing else holds.
    void FlushLoader();

    HRESULT LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                               const WCHAR* pwzFilePath, void** ppObject);

    IDirectMusicPerformance8* GetPerformance() const { return m_pPerformance.Get(); }
    IDirectMusicLoader8* GetLoader() const { return m_pLoader.Get(); }
    void SetAutoSendOut(bool bEnable) { m_bAutoSendOut = bEnable; }
    bool GetAutoSendOut() const { return m_bAutoSendOut; }

    static LONG Allocated() { return s_lAllocated.load(); }

private:
    ComPtr<IDirectMusicPerformance8> m_pPerformance;
    ComPtr<IDirectMusicLoader8> m_pLoader;
    bool m_bAutoSendOut = false;
    bool m_bComInitialized = false;

    // Thread notes:
    //   s_lAllocated        atomic; counted by constructors and destructors on any thread.
    //   every other field   under the owning program's lock: host calls, the work loop.
    static std::atomic<LONG> s_lAllocated;
};
