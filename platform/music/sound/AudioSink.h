#pragma once
// Where the rendered mix goes. Clock sinks render on the clock domain, block
// by block ahead of time by the write latency, so on the simulated clock
// Advance renders deterministically; the device sink is pulled by the sound
// card on the wall clock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/music/sound/SoundEngine.h"

struct sf_private_tag;

namespace music {

class CAudioSink {
public:
    virtual ~CAudioSink() = default;
    // Frame 0 of the stream sounds at the clock's now.
    virtual HRESULT Start(CSoundEngine* engine) = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
    // Render ahead (latency) and render period, in milliseconds.
    virtual void SetTiming(DWORD latencyMs, DWORD periodMs) {
        m_latencyMs = latencyMs;
        m_periodMs = periodMs ? periodMs : 1;
    }
    DWORD LatencyMs() const { return m_latencyMs; }
    DWORD PeriodMs() const { return m_periodMs; }

    Frames FramesWritten() const { return m_frames.load(std::memory_order_relaxed); }
    // Largest absolute sample value so far (1.0 = full scale).
    float Peak() const { return m_peak.load(std::memory_order_relaxed); }

protected:
    void Account(const float* interleaved, int frames);

    // Thread notes:
    //   m_latencyMs, m_periodMs   atomic; set by control threads (the port's
    //                             properties), read by the rendering thread.
    //   m_frames, m_peak          atomic; written by the rendering thread only,
    //                             read by any thread.
    std::atomic<DWORD> m_latencyMs{10};
    std::atomic<DWORD> m_periodMs{3};
    std::atomic<Frames> m_frames{0};
    std::atomic<float> m_peak{0.0f};
};

// Renders on the clock domain; subclasses take the blocks.
class CClockSink : public CAudioSink {
public:
    // Subclasses stop in their own destructors, while their Consume still exists.
    ~CClockSink() override;
    HRESULT Start(CSoundEngine* engine) override;
    void Stop() override;
    bool Running() const override { return m_timer != 0; }
    // Frames of the stream before `frame` are rendered but not kept (nor counted),
    // so a render begins where its music does.
    void DropBefore(Frames frame) { m_dropBefore.store(frame, std::memory_order_relaxed); }

protected:
    virtual HRESULT Open() { return S_OK; }
    virtual void Consume(const float* interleaved, int frames) = 0;
    virtual void Close() {}

private:
    os::ClockTicks RunOnce(os::ClockTicks due);

    // Thread notes:
    //   m_engine, m_timer   Start and Stop, called by the port's control calls
    //                       one at a time; fixed while a timer runs.
    //   m_scratch           the rendering thread (the timer's run) only.
    //   m_dropBefore        atomic; set by a control thread, read by the rendering thread.
    CSoundEngine* m_engine = nullptr;
    os::TimerId m_timer = 0;
    std::vector<float> m_scratch;
    std::atomic<Frames> m_dropBefore{0};
};

class CNullSink final : public CClockSink {
public:
    ~CNullSink() override { Stop(); }

protected:
    void Consume(const float*, int) override {}
};

// Keeps up to `maxFrames` frames for analysis; the storage is reserved up front.
class CMemorySink final : public CClockSink {
public:
    ~CMemorySink() override { Stop(); }
    explicit CMemorySink(Frames maxFrames) {
        m_samples.reserve(static_cast<std::size_t>(2 * maxFrames));
    }
    // Only while stopped (or from the thread that advances the simulated clock).
    const std::vector<float>& Samples() const { return m_samples; }

protected:
    void Consume(const float* interleaved, int frames) override;

private:
    std::vector<float> m_samples;
};

// 16-bit stereo PCM wave file, written in blocks of kBlockBytes (a render
// period's few hundred bytes a write would cost more than the rendering).
class CWavFileSink final : public CClockSink {
public:
    static constexpr std::size_t kBlockBytes = 256 * 1024;

    explicit CWavFileSink(std::string path);
    ~CWavFileSink() override;

protected:
    HRESULT Open() override;
    void Consume(const float* interleaved, int frames) override;
    void Close() override;

private:
    struct Blocks;
    // Thread notes:
    //   m_path                  fixed at construction.
    //   m_blocks, m_file        opened and closed by Start and Stop; written by
    //                           the rendering thread while the timer runs.
    std::string m_path;
    std::unique_ptr<Blocks> m_blocks;  // outlives m_file, which writes through it
    std::unique_ptr<sf_private_tag, int (*)(sf_private_tag*)> m_file;
};

// Keeps a sound card's stream on the clock domain. The card's crystal runs a
// little fast or slow against the system clock, so without correction the frame
// the engine meant for a time drifts away from when it is heard (a note after a
// break would sound later and later over a session). Fed once per callback on
// the audio thread, it follows how far the render head leads the clock and
// answers how many frames to move the stream's clock mapping by, so that the
// lead stays what it settled at. Audio thread only.
class CDriftFollower {
public:
    // rendered: frames rendered so far; clockFrame: the frame the clock maps now to.
    // Positive: the stream start moves earlier by that many frames.
    Frames Step(Frames rendered, Frames clockFrame);
    Frames Lead() const { return static_cast<Frames>(m_filtered); }

    static constexpr int kSettleCallbacks = 200;  // device start-up bursts pass first
    static constexpr Frames kDeadBand = 32;       // callback jitter is not chased

private:
    int m_seen = 0;
    double m_filtered = 0;
    double m_baseline = 0;
};

// An output device of the machine.
struct OutputDevice {
    int id = 0;
    std::string name;
    unsigned channels = 0;
    bool isDefault = false;
};
// Which sound system and device the device sink plays through. The one place
// a host's audio choice lives: what more an audio server needs goes here.
struct DeviceChoice {
    // "jack", "pulse" or "alsa"; empty: the first RtAudio finds working (JACK
    // when a server runs).
    std::string api;
    // An id of OutputDevices() for that system, -1 for its default.
    int device = -1;
    // The client's name on an audio server (JACK's client, whose ports are
    // connected to the system's playback ports).
    std::string clientName = "corvel";
};
// The devices that can play stereo; empty without a sound system.
std::vector<OutputDevice> OutputDevices(const std::string& api = {});
// Blocks an output device wanted before they were ready, since the process began.
std::uint64_t DeviceUnderruns();
// Of the device stream running now (0 when none): the frames of one period, as
// the device or server chose it, and the output latency it reports, in frames.
struct DeviceStreamInfo {
    unsigned periodFrames = 0;
    unsigned latencyFrames = 0;
    std::string api;
};
DeviceStreamInfo DeviceStream();

// An output device through RtAudio (ALSA, PulseAudio or JACK), wall clock only.
class CDeviceSink final : public CAudioSink {
public:
    explicit CDeviceSink(DeviceChoice choice = {});
    ~CDeviceSink() override;
    HRESULT Start(CSoundEngine* engine) override;
    void Stop() override;
    bool Running() const override { return m_running; }
    static bool DeviceAvailable(const std::string& api = {});

private:
    static int Callback(void* out, void* in, unsigned int frames, double time, unsigned int status,
                        void* user);
    // Thread notes:
    //   m_impl, m_engine, m_running   Start and Stop, called by the port's
    //                                 control calls one at a time; fixed while
    //                                 the stream runs.
    //   m_drift, m_anchored           the device callback only (reset by Start
    //                                 before the stream starts).
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    CSoundEngine* m_engine = nullptr;
    DeviceChoice m_choice;
    bool m_running = false;
    CDriftFollower m_drift;
    bool m_anchored = false;
};

}  // namespace music
