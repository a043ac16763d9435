// How many CPUs this process may keep busy: the processors it may run on (its affinity mask),
// capped by a CPU-time quota set on it (a container's or a cluster's share). Thread and job counts
// default to this, never to the machine's processor count. One file per platform behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen::host {

// At least 1. Read afresh on every call (affinity can change while the process runs).
int32_t usableCpus();

// The pieces of the count, as plain text in and numbers out, so every platform file shares them.

// The CPUs a quota grants, rounded up (1.5 CPUs keep two threads partly busy); none: unlimited.
std::optional<int32_t> cpusFromQuota(int64_t quotaMicroseconds, int64_t periodMicroseconds);

// A cgroup v2 `cpu.max` file ("max 100000", "150000 100000"): the CPUs it grants, none when
// unlimited or unreadable.
std::optional<int32_t> cpusFromCpuMax(std::string_view text);

// A cgroup v1 pair `cpu.cfs_quota_us` and `cpu.cfs_period_us` ("-1": unlimited).
std::optional<int32_t> cpusFromCfsQuota(std::string_view quotaText, std::string_view periodText);

// The count a process gets from its mask's CPUs and its quotas (the tightest wins), at least 1.
int32_t usableCpuCount(int32_t maskCpus, const std::vector<std::optional<int32_t>>& quotas);

// Where a process's CPU quota files are: the folders from its cgroup's down to its hierarchy's
// mount point, for each hierarchy that carries a CPU quota (cgroup v2, and v1's "cpu" controller).
struct QuotaFolder {
    std::string path;
    bool v2 = false;  // cpu.max here; else cpu.cfs_quota_us and cpu.cfs_period_us
};
// From the texts of /proc/self/cgroup and /proc/self/mountinfo; the leaf first.
std::vector<QuotaFolder> cpuQuotaFolders(std::string_view procCgroup, std::string_view mountInfo);

}  // namespace vorlen::host
