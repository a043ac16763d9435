#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "scene/memory_budget.h"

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

}  // namespace

uint64_t processMemoryLimit() {
    return std::min({physicalMemory(), resourceLimit(RLIMIT_AS), resourceLimit(RLIMIT_DATA)});
}

}  // namespace vorlen::scene
