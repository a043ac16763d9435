// How much memory the command lets a render's layers take, and sizes in words people read.
#pragma once

#include <cstdint>
#include <string>

namespace vorlen::scene {

// Half of the memory this process may use: the machine's physical memory, lowered by an address
// space, data or control-group limit when one is set. The other half is left to the renders.
uint64_t memoryBudgetBytes();

// What one render job takes beyond the layers: the output world of the frame it renders (4
// channels of depth / 8 bytes, 32-bit as float), the world of the frame it writes meanwhile, and
// a quarter of a world more for the module's working lists and the encoder.
uint64_t renderJobBytes(int32_t width, int32_t height, int depth);

// "6.4 GB", "512 MB", "90 KB".
std::string byteText(uint64_t bytes);

}  // namespace vorlen::scene
