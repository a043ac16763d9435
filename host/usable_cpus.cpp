#include "host/usable_cpus.h"

#include <algorithm>

#include "host/cgroup_folders.h"

namespace vorlen::host {
namespace {

constexpr int32_t kMostCpus = 1 << 16;

}  // namespace

std::optional<int32_t> cpusFromQuota(int64_t quotaMicroseconds, int64_t periodMicroseconds) {
    if (quotaMicroseconds <= 0 || periodMicroseconds <= 0) return std::nullopt;
    const int64_t cpus =
        quotaMicroseconds / periodMicroseconds + (quotaMicroseconds % periodMicroseconds != 0);
    return static_cast<int32_t>(std::clamp<int64_t>(cpus, 1, kMostCpus));
}

std::optional<int32_t> cpusFromCpuMax(std::string_view text) {
    const std::vector<std::string_view> words = cgroupWords(text);
    if (words.empty() || words.size() > 2 || words[0] == "max") return std::nullopt;
    const std::optional<int64_t> quota = cgroupNumber(words[0]);
    // The period may be left out: the kernel's default is 100 ms.
    const std::optional<int64_t> period = words.size() == 2 ? cgroupNumber(words[1]) : int64_t{100000};
    if (!quota || !period) return std::nullopt;
    return cpusFromQuota(*quota, *period);
}

std::optional<int32_t> cpusFromCfsQuota(std::string_view quotaText, std::string_view periodText) {
    const std::optional<int64_t> quota = cgroupNumber(quotaText), period = cgroupNumber(periodText);
    if (!quota || !period) return std::nullopt;
    return cpusFromQuota(*quota, *period);
}

int32_t usableCpuCount(int32_t maskCpus, const std::vector<std::optional<int32_t>>& quotas) {
    int32_t cpus = std::clamp(maskCpus, 1, kMostCpus);
    for (const std::optional<int32_t>& quota : quotas)
        if (quota) cpus = std::min(cpus, std::max(*quota, 1));
    return cpus;
}

}  // namespace vorlen::host
