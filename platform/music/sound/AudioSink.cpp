/*
 * Pulls stereo float audio out of a sound engine and delivers it to memory, a 16-bit wave file or
 * a sound card. Clock sinks work from a scheduled timer: a run renders up to a target ahead of its
 * due time, drops leading frames if asked, then counts the rest and hands them to the subclass.
 * The device sink renders inside RtAudio's callback instead, nudging the stream's start so that
 * its lead over the clock holds steady. Both feed the same frame and peak counters. Stopping ends
 * the timer or device stream before the engine's stream, since rendering uses the engine.
 */
#include "platform/music/sound/AudioSink.h"

#include <RtAudio.h>

#include <sndfile.h>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/music/sound/SystemMessages.h"

namespace music {

// Loading the peak and storing it later is not one atomic step; it holds because a single thread
// renders. A NaN sample leaves the peak as it was, since std::max keeps its first argument when
// the comparison is false.
void CAudioSink::Account(const float* interleaved, int frames) {
    float peak = m_peak.load(std::memory_order_relaxed);
    for (int i = 0; i < 2 * frames; ++i) peak = std::max(peak, std::fabs(interleaved[i]));
    m_peak.store(peak, std::memory_order_relaxed);
    m_frames.fetch_add(frames, std::memory_order_relaxed);
}

CClockSink::~CClockSink() {
    // Subclasses stop in their own destructors; this catches the rest.
    if (m_timer) os::StopTimer(m_timer);
}

// Open comes before the engine is touched, so its failure needs no undoing. The engine pointer and
// scratch buffer must be set before the timer exists, as its runs use both. One `now` serves the
// stream start and the schedule, which keeps them aligned.
HRESULT CClockSink::Start(CSoundEngine* engine) {
    if (!engine) return E_POINTER;
    if (m_timer) return S_FALSE;
    HRESULT hr = Open();
    if (FAILED(hr)) return hr;
    m_engine = engine;
    // Room for 1024 stereo frames, the most RunOnce renders in one pass; raise both together.
    m_scratch.assign(2 * 1024, 0.0f);
    const os::ClockTicks now = os::ClockNow();
    engine->StartStream(now);
    m_timer = os::StartSchedule(
        now, [this](os::TimerId, os::ClockTicks due) { return RunOnce(due); },
        os::TimerOptions{true});
    if (!m_timer) {
        engine->StopStream();
        Close();
        return E_FAIL;
    }
    return S_OK;
}

// Renders until the engine's head reaches the frame for `due` plus the latency. At a rate of
// 44100, for instance, 10 ms of latency would add 441 frames.
os::ClockTicks CClockSink::RunOnce(os::ClockTicks due) {
    const Frames latency = static_cast<Frames>(m_latencyMs.load(std::memory_order_relaxed)) *
                           static_cast<Frames>(kOutputRate) / 1000;
    Frames target = m_engine->TimeToFrame(due) + latency;
    // Rounds up to whole blocks: with blocks of 64 frames, 441 would become 448. A target already
    // on a boundary stays.
    target = (target + kBlockFrames - 1) / kBlockFrames * kBlockFrames;
    while (m_engine->FramesRendered() < target) {
        const Frames first = m_engine->FramesRendered();
        const int n = static_cast<int>(std::min<Frames>(target - first, 1024));
        m_engine->Render(m_scratch.data(), n);
        // How much of this pass lies before the drop point. With a drop point of 1500 and passes
        // of 1024, the first pass is dropped whole; the second, starting at 1024, loses 476 frames
        // and keeps 548.
        const int drop = static_cast<int>(
            std::clamp<Frames>(m_dropBefore.load(std::memory_order_relaxed) - first, 0, n));
        if (drop == n) continue;
        Account(m_scratch.data() + 2 * drop, n - drop);
        Consume(m_scratch.data() + 2 * drop, n - drop);
    }
    // Counted from the due time, not from the present, so a late run does not push back the ones
    // after it. SetTiming turns a period of 0 into 1, which keeps this moving forward.
    return due + os::MsToTicks(m_periodMs.load(std::memory_order_relaxed));
}

void CClockSink::Stop() {
    if (!m_timer) return;
    os::StopTimer(m_timer);
    m_timer = 0;
    m_engine->StopStream();
    Close();
}

// Takes only what fits in the reserved storage, so the vector does not reallocate while rendering.
// Samples beyond it are discarded, though Account has already counted them: FramesWritten may
// exceed what is held here.
void CMemorySink::Consume(const float* interleaved, int frames) {
    const std::size_t room = m_samples.capacity() - m_samples.size();
    const std::size_t n = std::min(room, static_cast<std::size_t>(2 * frames));
    m_samples.insert(m_samples.end(), interleaved, interleaved + n);
}

// The file behind the wave writer: appends gather in one block, written whole;
// the writer's seeks back (the header, at the end) flush first and write in place.
struct CWavFileSink::Blocks {
    int fd = -1;
    // Sticky: nothing clears it, so after one failed write each later Flush returns false.
    bool failed = false;
    sf_count_t pos = 0;                // the writer's position
    sf_count_t blockAt = 0;            // file offset of m_block's first byte
    sf_count_t length = 0;             // bytes in the file, the block's included
    std::vector<unsigned char> block;  // capacity kBlockBytes, reserved at open

    ~Blocks() {
        if (fd >= 0) ::close(fd);
    }
    // pwrite may take only part of the block or be interrupted by a signal, hence the loop. The
    // block is emptied and blockAt advanced even on failure; `failed` is what remembers the loss.
    bool Flush() {
        const unsigned char* p = block.data();
        std::size_t left = block.size();
        sf_count_t at = blockAt;
        while (left) {
            const ssize_t n = ::pwrite(fd, p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            p += n;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        blockAt += static_cast<sf_count_t>(block.size());
        block.clear();
        return !failed;
    }
    // Seek only moves pos, so a jump is noticed here: if pos is not where the block ends, the
    // block is flushed and a new one begins at pos.
    sf_count_t Write(const void* data, sf_count_t count) {
        if (pos != blockAt + static_cast<sf_count_t>(block.size())) {
            if (!Flush()) return 0;
            blockAt = pos;
        }
        const auto* p = static_cast<const unsigned char*>(data);
        sf_count_t left = count;
        while (left > 0) {
            // The block never outgrows its reserve. Holding 262000 of 262144 bytes and given 400,
            // it takes 144, flushes, then takes the other 256.
            const auto room = static_cast<sf_count_t>(kBlockBytes - block.size());
            const sf_count_t n = std::min(room, left);
            block.insert(block.end(), p, p + n);
            p += n;
            left -= n;
            if (block.size() == kBlockBytes && !Flush()) return 0;
        }
        pos += count;
        // Rewriting the header moves pos back to the front, and that must not shorten the file's
        // length.
        length = std::max(length, pos);
        return count;
    }
    // pread sees only the file, so bytes still gathered in the block have to be written first.
    sf_count_t Read(void* data, sf_count_t count) {
        if (!Flush()) return 0;
        const ssize_t n = ::pread(fd, data, static_cast<std::size_t>(count), pos);
        if (n <= 0) return 0;
        pos += n;
        return n;
    }
    // Any other `whence` counts from the start. A negative result is refused and leaves pos
    // unchanged.
    sf_count_t Seek(sf_count_t offset, int whence) {
        const sf_count_t base = whence == SEEK_CUR ? pos : whence == SEEK_END ? length : 0;
        if (base + offset < 0) return -1;
        pos = base + offset;
        return pos;
    }

    static Blocks& Of(void* user) { return *static_cast<Blocks*>(user); }
    static SF_VIRTUAL_IO Io() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* u) { return Of(u).length; };
        io.seek = [](sf_count_t o, int w, void* u) { return Of(u).Seek(o, w); };
        io.read = [](void* d, sf_count_t n, void* u) { return Of(u).Read(d, n); };
        io.write = [](const void* d, sf_count_t n, void* u) { return Of(u).Write(d, n); };
        io.tell = [](void* u) { return Of(u).pos; };
        return io;
    }
};

CWavFileSink::CWavFileSink(std::string path)
    : m_path(std::move(path)), m_file(nullptr, &sf_close) {}

CWavFileSink::~CWavFileSink() {
    Stop();
}

// Until the end the local pointer owns the blocks, so a failed sf_open_virtual closes the
// descriptor on return. Moving the pointer later does not move the object, and the address given
// to libsndfile stays valid.
HRESULT CWavFileSink::Open() {
    auto blocks = std::make_unique<Blocks>();
    blocks->fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (blocks->fd < 0) return E_FAIL;
    blocks->block.reserve(kBlockBytes);
    SF_INFO info{};
    info.samplerate = static_cast<int>(kOutputRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SF_VIRTUAL_IO io = Blocks::Io();
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, blocks.get());
    if (!f) return E_FAIL;
    // Makes samples beyond full scale saturate instead of wrapping round in the 16-bit conversion.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    m_blocks = std::move(blocks);
    m_file.reset(f);
    return S_OK;
}

void CWavFileSink::Consume(const float* interleaved, int frames) {
    if (m_file) sf_writef_float(m_file.get(), interleaved, frames);
}

void CWavFileSink::Close() {
    m_file.reset();  // writes the header's sizes through the blocks
    // The header's bytes may still sit in the block, and the destructor closes the descriptor
    // without flushing.
    if (m_blocks) m_blocks->Flush();
    m_blocks.reset();
}

struct CDeviceSink::Impl {
    std::unique_ptr<RtAudio> audio;
};

CDeviceSink::CDeviceSink(DeviceChoice choice)
    : m_impl(std::make_unique<Impl>()), m_choice(std::move(choice)) {}

namespace {
// Thread notes:
//   g_underruns                  atomic; written by device callbacks, read by any thread.
//   g_periodFrames, g_latencyFrames   atomic; written by Start and Stop, read by any thread.
//   g_api                        under g_apiLock.
std::atomic<std::uint64_t> g_underruns{0};
std::atomic<unsigned> g_periodFrames{0};
std::atomic<unsigned> g_latencyFrames{0};
std::mutex g_apiLock;
std::string g_api;

}  // namespace

std::uint64_t DeviceUnderruns() {
    return g_underruns.load(std::memory_order_relaxed);
}

// The values are read one after another, so a Start or Stop in between can mix two states.
DeviceStreamInfo DeviceStream() {
    DeviceStreamInfo info;
    info.periodFrames = g_periodFrames.load();
    info.latencyFrames = g_latencyFrames.load();
    std::lock_guard g(g_apiLock);
    info.api = g_api;
    return info;
}

// An id is the device's index within the chosen system, which Start passes back to RtAudio. If a
// query throws, the devices gathered so far are returned.
std::vector<OutputDevice> OutputDevices(const std::string& api) {
    std::vector<OutputDevice> out;
    try {
        const auto audio = MakeQuietRtAudio(api);
        const unsigned int count = audio->getDeviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio->getDeviceInfo(i);
            if (!info.probed || info.outputChannels < 2) continue;
            out.push_back(
                {static_cast<int>(i), info.name, info.outputChannels, info.isDefaultOutput});
        }
    } catch (const RtAudioError& e) {
        TraceRtAudioMessage(e.getMessage());
    } catch (...) {
    }
    return out;
}

CDeviceSink::~CDeviceSink() {
    Stop();
}

bool CDeviceSink::DeviceAvailable(const std::string& api) {
    try {
        return MakeQuietRtAudio(api)->getDeviceCount() > 0;
    } catch (const RtAudioError& e) {
        TraceRtAudioMessage(e.getMessage());
        return false;
    } catch (...) {
        return false;
    }
}

// Smooths the lead, then compares it with the settled baseline. With a baseline of 441 and an
// average of 474 the error is 33, so it answers 1; the average drops to 473, and an error of 32 is
// within the dead band.
Frames CDriftFollower::Step(Frames rendered, Frames clockFrame) {
    const double lead = static_cast<double>(rendered - clockFrame);
    // Starts the average at the first lead, sparing it a slow climb from 0.
    if (m_seen == 0) m_filtered = lead;
    // A slow average: callbacks arrive with the scheduler's jitter.
    m_filtered += (lead - m_filtered) * 0.02;
    if (++m_seen <= kSettleCallbacks) {
        m_baseline = m_filtered;
        return 0;
    }
    const double error = m_filtered - m_baseline;
    if (error <= kDeadBand && error >= -kDeadBand) return 0;
    // One frame per callback: far faster than any crystal drifts, far too small to hear.
    const Frames step = error > 0 ? 1 : -1;
    // The caller's shift lowers later leads by the same amount; taking it off now keeps the
    // average from asking for it again.
    m_filtered -= static_cast<double>(step);
    return step;
}

int CDeviceSink::Callback(void* out, void*, unsigned int frames, double, unsigned int status,
                          void* user) {
    auto* self = static_cast<CDeviceSink*>(user);
    if (status & RTAUDIO_OUTPUT_UNDERFLOW) {
        g_underruns.fetch_add(1, std::memory_order_relaxed);
        // The periods lost took the stream's lead with them: it is taken again
        // rather than each later sound coming that much late.
        self->m_anchored = false;
        self->m_drift = CDriftFollower{};
    }
    auto* samples = static_cast<float*>(out);
    CSoundEngine* engine = self->m_engine;
    // Opening the stream took its time (a server's client starts slowly): the stream
    // keeps its lead over the clock from the first callback, not from Start, or
    // every sound would come that much later. The same after an under-run.
    if (!self->m_anchored) {
        engine->StartStream(os::ClockNow() +
                            os::MsToTicks(self->m_latencyMs.load(std::memory_order_relaxed)));
        self->m_anchored = true;
    }
    const Frames shift =
        self->m_drift.Step(engine->FramesRendered(), engine->TimeToFrame(os::ClockNow()));
    // A positive step means the lead has grown, so the start moves earlier and the clock's frame
    // catches up.
    if (shift) engine->ShiftStreamStart(-shift);
    engine->Render(samples, static_cast<int>(frames));
    self->Account(samples, static_cast<int>(frames));
    return 0;
}

HRESULT CDeviceSink::Start(CSoundEngine* engine) {
    if (!engine) return E_POINTER;
    if (m_running) return S_FALSE;
    if (os::CurrentClockKind() != os::ClockKind::Wall) return E_FAIL;
    try {
        auto audio = MakeQuietRtAudio(m_choice.api);
        if (audio->getDeviceCount() == 0) return E_FAIL;
        RtAudio::StreamParameters params;
        params.deviceId = m_choice.device >= 0 ? static_cast<unsigned int>(m_choice.device)
                                               : audio->getDefaultOutputDevice();
        params.nChannels = 2;
        // A server (JACK) sets the period itself and says so through `frames`.
        unsigned int frames = std::max<unsigned int>(
            kBlockFrames, m_periodMs.load() * kOutputRate / 1000 / kBlockFrames * kBlockFrames);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_SCHEDULE_REALTIME;
        options.numberOfBuffers = 2;
        options.streamName = m_choice.clientName;
        // The callback receives `this`, so what it uses must be in place before the stream starts.
        m_engine = engine;
        m_drift = CDriftFollower{};
        m_anchored = false;
        engine->StartStream(os::ClockNow() + os::MsToTicks(m_latencyMs.load()));
        audio->openStream(
            &params, nullptr, RTAUDIO_FLOAT32, kOutputRate, &frames, &Callback, this, &options,
            [](RtAudioError::Type, const std::string& text) { TraceRtAudioMessage(text); });
        const long latency = audio->getStreamLatency();
        g_periodFrames = frames;
        // Without a reported latency, the two buffers requested above serve as the estimate.
        g_latencyFrames = static_cast<unsigned>(latency > 0 ? latency : 2 * frames);
        audio->startStream();
        {
            std::lock_guard g(g_apiLock);
            g_api = RtAudio::getApiName(audio->getCurrentApi());
        }
        m_impl->audio = std::move(audio);
        m_running = true;
        return S_OK;
    } catch (const RtAudioError& e) {
        TraceRtAudioMessage(e.getMessage());
        // Unwinding has already destroyed the local RtAudio, and its stream with it, before the
        // engine's stream stops.
        engine->StopStream();
        m_impl->audio.reset();
        return E_FAIL;
    } catch (...) {
        engine->StopStream();
        m_impl->audio.reset();
        return E_FAIL;
    }
}

// Errors from RtAudio are swallowed so that the sink's state and the published figures are reset
// regardless.
void CDeviceSink::Stop() {
    if (!m_running) return;
    try {
        if (m_impl->audio->isStreamRunning()) m_impl->audio->stopStream();
        if (m_impl->audio->isStreamOpen()) m_impl->audio->closeStream();
    } catch (...) {
    }
    m_impl->audio.reset();
    m_running = false;
    g_periodFrames = 0;
    g_latencyFrames = 0;
    if (m_engine) m_engine->StopStream();
}

}  // namespace music
