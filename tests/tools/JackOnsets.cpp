// jack_onsets: a JACK client of the tests' own that listens to a program's
// output ports and prints when each sound begins: the first sample above a
// threshold after a stretch of silence, as CLOCK_MONOTONIC milliseconds, so
// that another process's event times compare with it: the time the cycle that
// brought it began processing here, and its place in the period. (The server's
// own frame times are estimates that a loaded machine's dummy driver moves by
// milliseconds.) Also prints the server's period and the xruns it reported.
//
//   jack_onsets --seconds N [--threshold X] [--gap-ms MS] PORT...
#include <jack/jack.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxOnsets = 4096;
constexpr int kPorts = 2;

// Thread notes:
//   onsets, count        written by the process callback (count atomic, release),
//                        read by the main thread after the count.
//   armed, sinceLoud     the process callback only.
//   xruns                atomic; JACK's notification thread.
struct Listener {
    jack_client_t* client = nullptr;
    jack_port_t* ports[kPorts] = {};
    float threshold = 0.01f;
    jack_nframes_t gapFrames = 4410;
    double onsets[kMaxOnsets] = {};  // CLOCK_MONOTONIC microseconds
    std::atomic<int> count{0};
    bool armed = true;
    jack_nframes_t sinceLoud = 0;
    std::atomic<int> xruns{0};
};

double MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

int Process(jack_nframes_t frames, void* arg) {
    auto* l = static_cast<Listener*>(arg);
    const float* in[kPorts];
    for (int p = 0; p < kPorts; ++p)
        in[p] = static_cast<const float*>(jack_port_get_buffer(l->ports[p], frames));
    const double cycleUs = MonotonicUs();
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const bool loud = std::fabs(in[0][i]) > l->threshold || std::fabs(in[1][i]) > l->threshold;
        if (loud && l->armed) {
            const int n = l->count.load(std::memory_order_relaxed);
            if (n < kMaxOnsets) {
                l->onsets[n] = cycleUs + i * 1e6 / jack_get_sample_rate(l->client);
                l->count.store(n + 1, std::memory_order_release);
            }
            l->armed = false;
        }
        if (loud) {
            l->sinceLoud = 0;
        } else if (++l->sinceLoud >= l->gapFrames) {
            l->armed = true;
        }
    }
    return 0;
}

int OnXrun(void* arg) {
    static_cast<Listener*>(arg)->xruns.fetch_add(1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    Listener l;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--threshold" && i + 1 < argc) {
            l.threshold = static_cast<float>(std::atof(argv[++i]));
        } else if (a == "--gap-ms" && i + 1 < argc) {
            l.gapFrames = static_cast<jack_nframes_t>(std::atof(argv[++i]) * 44.1);
        } else {
            sources.push_back(a);
        }
    }
    if (seconds <= 0 || sources.empty() || sources.size() > kPorts) {
        std::fprintf(stderr,
                     "usage: jack_onsets --seconds N [--threshold X] [--gap-ms MS] PORT...\n");
        return 2;
    }
    jack_status_t status{};
    l.client = jack_client_open("onsets", JackNoStartServer, &status);
    if (!l.client) {
        std::fprintf(stderr, "jack_onsets: no JACK server (status 0x%x)\n", status);
        return 1;
    }
    for (int p = 0; p < kPorts; ++p) {
        const std::string name = "in_" + std::to_string(p + 1);
        l.ports[p] =
            jack_port_register(l.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(l.client, &Process, &l);
    jack_set_xrun_callback(l.client, &OnXrun, &l);
    if (jack_activate(l.client) != 0) {
        std::fprintf(stderr, "jack_onsets: cannot activate\n");
        return 1;
    }
    for (std::size_t p = 0; p < sources.size(); ++p) {
        if (jack_connect(l.client, sources[p].c_str(), jack_port_name(l.ports[p])) != 0) {
            std::fprintf(stderr, "jack_onsets: cannot connect %s\n", sources[p].c_str());
            return 1;
        }
    }
    std::printf("period %u\n", jack_get_buffer_size(l.client));
    std::fflush(stdout);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    jack_deactivate(l.client);
    const int n = l.count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) std::printf("onset %.3f\n", l.onsets[i] / 1000.0);
    std::printf("xruns %d\n", l.xruns.load());
    jack_client_close(l.client);
    return 0;
}
