#include "scene/memory_budget.h"

#include <algorithm>
#include <cstdio>

namespace vorlen::scene {

std::optional<uint64_t> cgroupMemoryLimit(const std::vector<host::CgroupFolder>& folders,
                                          const std::function<std::string(const std::string&)>& readFile) {
    std::optional<uint64_t> tightest;
    for (const host::CgroupFolder& folder : folders) {
        const std::optional<int64_t> bytes = host::cgroupNumber(
            readFile(folder.path + (folder.v2 ? "/memory.max" : "/memory.limit_in_bytes")));
        if (bytes && *bytes >= 0 && (!tightest || static_cast<uint64_t>(*bytes) < *tightest))
            tightest = static_cast<uint64_t>(*bytes);
    }
    return tightest;
}

uint64_t memoryBudgetBytes() {
    const uint64_t usable = std::min(
        processMemoryLimit(),
        cgroupMemoryLimit(host::processCgroupFolders("memory"), host::cgroupFileText).value_or(UINT64_MAX));
    return usable / 2;
}

uint64_t renderJobBytes(int32_t width, int32_t height, int depth) {
    const uint64_t world = static_cast<uint64_t>(std::max(width, 0)) *
                           static_cast<uint64_t>(std::max(height, 0)) * 4 * static_cast<uint64_t>(depth / 8);
    return 2 * world + world / 4;
}

std::string byteText(uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Units step by 1000, not 1024: 6,400,000,000 becomes 6.4 GB after three divisions.
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text,
                  unit == 0    ? "%.0f %s"
                  : value < 10 ? "%.1f %s"
                               : "%.0f %s",
                  value, units[unit]);
    return text;
}

}  // namespace vorlen::scene
