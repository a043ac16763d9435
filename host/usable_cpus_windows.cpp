#include <windows.h>

#include <bit>

#include "host/usable_cpus.h"

namespace vorlen::host {
namespace {

int32_t cpusInAffinityMask() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return static_cast<int32_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    // A mask covers one processor group; a process left on the whole machine may use every group.
    if (process == system && GetActiveProcessorGroupCount() > 1)
        return static_cast<int32_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return std::popcount(static_cast<unsigned long long>(process));
}

// A job object's hard cap on CPU time, the counterpart of a cgroup quota: a rate in hundredths of
// a percent of the whole machine.
std::optional<int32_t> jobCpuCap() {
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr))
        return std::nullopt;
    const DWORD flags = rate.ControlFlags;
    if (!(flags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) || !(flags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) ||
        (flags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED))
        return std::nullopt;
    const int64_t processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return cpusFromQuota(static_cast<int64_t>(rate.CpuRate) * processors, 10000);
}

}  // namespace

int32_t usableCpus() { return usableCpuCount(cpusInAffinityMask(), {jobCpuCap()}); }

}  // namespace vorlen::host
