// The PNG writer's row filter (png_file.cpp), in each build it may run: the baseline and an AVX2
// build of the same loop, chosen once, on first use, by what the processor has. The choice is a
// plain function pointer rather than an ifunc, whose resolver runs while the program is still
// being loaded (before a sanitizer's run time is set up). Both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlen::scene {

// Writes the filter-type byte and `bytes` Paeth-filtered bytes of `row` to `out`, `prior` being
// the row above (null for the first row).
using PaethRow = void (*)(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes,
                          uint8_t* out);

void paethRowBaseline(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes,
                      uint8_t* out);
void paethRowAvx2(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t pixelBytes, uint8_t* out);
bool avx2PaethRunsHere();

// The build this processor runs.
PaethRow paethRowHere();

}  // namespace vorlen::scene
