// How much memory the command lets a render's layers take, and sizes in words people read.
#pragma once

#include <cstdint>
#include <string>

namespace vorlen::scene {

// Half of the memory this process may use: the machine's physical memory, lowered by an address
// space, data or control-group limit when one is set. The other half is left to the renders.
uint64_t memoryBudgetBytes();

// "6.4 GB", "512 MB", "90 KB".
std::string byteText(uint64_t bytes);

}  // namespace vorlen::scene
