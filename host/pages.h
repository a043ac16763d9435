// Whole pages from the system, for pixels the host seals read-only: one small file per system
// (pages_posix.cpp with mmap, pages_windows.cpp with VirtualAlloc).
#pragma once

#include <cstddef>

namespace vorlen::host {

// Fresh zeroed pages, readable and writable; null when the system has none.
void* mapPages(size_t size);
void unmapPages(void* pages, size_t size);
// Read-only, or readable and writable again; false when the system refuses.
bool sealPages(void* pages, size_t size);
bool unsealPages(void* pages, size_t size);
// Advice on whole 2 MiB pages inside [start, start + size): back them with large pages, or fault
// them in for writing now. A system without the advice ignores it; contents are unchanged.
constexpr size_t kLargePageBytes = size_t{2} << 20;
void adviseLargePages(void* start, size_t size);
// Whether populatePages does anything here (else a caller need not share the work out).
bool canPopulatePages();
void populatePages(void* start, size_t size);

}  // namespace vorlen::host
