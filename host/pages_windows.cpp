#include <windows.h>

#include "host/pages.h"

namespace vorlen::host {

void* mapPages(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void unmapPages(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

bool sealPages(void* pages, size_t size) {
    DWORD previous = 0;
    return VirtualProtect(pages, size, PAGE_READONLY, &previous) != 0;
}

bool unsealPages(void* pages, size_t size) {
    DWORD previous = 0;
    return VirtualProtect(pages, size, PAGE_READWRITE, &previous) != 0;
}

// Large pages on Windows need a privilege a host program seldom holds, and are asked for at
// allocation, not advised after: the pages stay small.
void adviseLargePages(void*, size_t) {}

// Committed pages are zeroed at their first touch, with no advice to do it sooner.
bool canPopulatePages() { return false; }
void populatePages(void*, size_t) {}

}  // namespace vorlen::host
