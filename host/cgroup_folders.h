// Where a process's control-group files are: for one controller ("cpu", "memory"), the folders
// from the process's own cgroup up to its hierarchy's mount point, in cgroup v2 and in v1. A limit
// set on any of them binds the process, so callers read each and take the tightest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen::host {

struct CgroupFolder {
    std::string path;
    bool v2 = false;  // the unified hierarchy (cpu.max, memory.max); else v1's controller files
};

// From the texts of /proc/self/cgroup and /proc/self/mountinfo; the leaf first.
std::vector<CgroupFolder> cgroupFolders(std::string_view procCgroup, std::string_view mountInfo,
                                        std::string_view controller);

// The same for this process, read from /proc (none where there is no /proc).
std::vector<CgroupFolder> processCgroupFolders(std::string_view controller);

// A control file's words ("150000 100000\n": two) and whole number ("-1\n"); none for "max" or
// anything else that is not one.
std::vector<std::string_view> cgroupWords(std::string_view text);
std::optional<int64_t> cgroupNumber(std::string_view text);

// A small file's whole text, or "" when it cannot be read.
std::string cgroupFileText(const std::string& path);

}  // namespace vorlen::host
