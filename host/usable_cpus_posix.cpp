#include <sched.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/usable_cpus.h"

namespace vorlen::host {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

int32_t cpusInAffinityMask() {
    // Machines with more processors than a cpu_set_t holds need a larger mask: grow until it fits.
    for (int size = 1024; size <= (1 << 16); size *= 2) {
        cpu_set_t* mask = CPU_ALLOC(size);
        if (!mask) break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, mask);
        const bool read = sched_getaffinity(0, bytes, mask) == 0;
        const int count = read ? CPU_COUNT_S(bytes, mask) : 0;
        CPU_FREE(mask);
        if (read) return count;
        if (errno != EINVAL) break;
    }
    return static_cast<int32_t>(std::thread::hardware_concurrency());
}

std::vector<std::optional<int32_t>> cgroupQuotas() {
    std::vector<std::optional<int32_t>> quotas;
    for (const QuotaFolder& folder :
         cpuQuotaFolders(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo")))
        quotas.push_back(folder.v2 ? cpusFromCpuMax(fileText(folder.path + "/cpu.max"))
                                   : cpusFromCfsQuota(fileText(folder.path + "/cpu.cfs_quota_us"),
                                                      fileText(folder.path + "/cpu.cfs_period_us")));
    return quotas;
}

}  // namespace

int32_t usableCpus() { return usableCpuCount(cpusInAffinityMask(), cgroupQuotas()); }

}  // namespace vorlen::host
