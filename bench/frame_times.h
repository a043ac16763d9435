// Per-frame times of a run of frames in sequence, summarised as the plug-in benches print them: the
// median of the first four seconds (while the kept past grows to a particle's longest life) and the
// median and worst of the frames after them (the steady path), with a hash of every output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vorlen::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// FNV-1a, a byte or word at a time, over every output.
constexpr uint64_t kHashStart = 1469598103934665603ull;
inline uint64_t hashStep(uint64_t hash, uint64_t value) { return (hash ^ value) * 1099511628211ull; }

inline void printFrameTimes(const std::vector<double>& ms, double fps, uint64_t hash) {
    const size_t growth = std::min<size_t>(ms.size(), static_cast<size_t>(4 * fps));
    const std::vector<double> first(ms.begin(), ms.begin() + static_cast<ptrdiff_t>(growth));
    const std::vector<double> steady(ms.begin() + static_cast<ptrdiff_t>(growth), ms.end());
    std::printf(
        "first %zu frames: median %.2f ms; frames after: median %.2f ms, worst %.2f ms; hash %016llx\n",
        first.size(), median(first), median(steady),
        steady.empty() ? 0.0 : *std::max_element(steady.begin(), steady.end()),
        static_cast<unsigned long long>(hash));
}

}  // namespace vorlen::bench
