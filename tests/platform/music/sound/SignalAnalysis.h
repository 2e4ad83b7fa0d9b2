#pragma once
// Measurements on rendered interleaved stereo: onset, level, dominant frequency.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sound_test {

// Left channel of frames [from, to).
inline std::vector<float> Left(const std::vector<float>& stereo, std::int64_t from = 0,
                               std::int64_t to = -1) {
    const std::int64_t frames = static_cast<std::int64_t>(stereo.size() / 2);
    if (to < 0 || to > frames) to = frames;
    std::vector<float> out;
    for (std::int64_t f = std::max<std::int64_t>(from, 0); f < to; ++f)
        out.push_back(stereo[static_cast<std::size_t>(2 * f)]);
    return out;
}

// First frame whose magnitude (either channel) exceeds `threshold`; -1 if none.
inline std::int64_t Onset(const std::vector<float>& stereo, float threshold = 1e-4f) {
    for (std::size_t i = 0; i < stereo.size(); ++i)
        if (std::fabs(stereo[i]) > threshold) return static_cast<std::int64_t>(i / 2);
    return -1;
}

inline double Rms(const std::vector<float>& mono) {
    double sum = 0;
    for (float v : mono) sum += double(v) * v;
    return mono.empty() ? 0.0 : std::sqrt(sum / mono.size());
}

// Frequency from the first and last rising zero crossings (linear interpolation):
// exact for a steady sine, which is what the fixtures produce.
inline double DominantFrequency(const std::vector<float>& mono, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < mono.size(); ++i) {
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            const double t = (i - 1) + mono[i - 1] / (mono[i - 1] - mono[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / (last - first);
}

}  // namespace sound_test
