#include "scene/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace vorlen::scene {
namespace {

uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                     : UINT64_MAX;
}

uint64_t resourceLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

uint64_t controlGroupLimit() {
    std::ifstream file("/sys/fs/cgroup/memory.max");
    uint64_t bytes = 0;
    return file >> bytes ? bytes : UINT64_MAX;  // "max" reads as no number
}

}  // namespace

uint64_t memoryBudgetBytes() {
    const uint64_t usable = std::min(
        {physicalMemory(), resourceLimit(RLIMIT_AS), resourceLimit(RLIMIT_DATA), controlGroupLimit()});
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
