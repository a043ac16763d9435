// How much memory the command lets a render's layers take, and sizes in words people read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cgroup_folders.h"

namespace vorlen::scene {

// Half of the memory this process may use: the machine's physical memory, lowered by an address
// space, data or control-group limit when one is set. The other half is left to the renders.
uint64_t memoryBudgetBytes();

// The physical memory, lowered by an address space or data limit (memory_budget_<platform>.cpp).
uint64_t processMemoryLimit();

// The tightest memory limit set on any of the folders (memory.max in v2, memory.limit_in_bytes in
// v1; "max" and unreadable files set none), each file's text got from readFile.
std::optional<uint64_t> cgroupMemoryLimit(const std::vector<host::CgroupFolder>& folders,
                                          const std::function<std::string(const std::string&)>& readFile);

// What one render job takes beyond the layers: the output world of the frame it renders (4
// channels of depth / 8 bytes, 32-bit as float), the world of the frame it writes meanwhile, and
// a quarter of a world more for the module's working lists and the encoder.
uint64_t renderJobBytes(int32_t width, int32_t height, int depth);

// "6.4 GB", "512 MB", "90 KB".
std::string byteText(uint64_t bytes);

}  // namespace vorlen::scene
