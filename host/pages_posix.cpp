#include <sys/mman.h>

#include "host/pages.h"

namespace vorlen::host {

void* mapPages(size_t size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void unmapPages(void* pages, size_t size) { munmap(pages, size); }

bool sealPages(void* pages, size_t size) { return mprotect(pages, size, PROT_READ) == 0; }

bool unsealPages(void* pages, size_t size) { return mprotect(pages, size, PROT_READ | PROT_WRITE) == 0; }

namespace {

// The advice where this system's headers name it, else none (-1).
#ifdef MADV_HUGEPAGE
constexpr int kLargePages = MADV_HUGEPAGE;
#else
constexpr int kLargePages = -1;
#endif
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = -1;
#endif

void advise(void* start, size_t size, int advice) {
    if (advice >= 0) madvise(start, size, advice);
}

}  // namespace

void adviseLargePages(void* start, size_t size) { advise(start, size, kLargePages); }

bool canPopulatePages() { return kPopulateWrite >= 0; }

// A kernel without the advice refuses it; the pages then fault in at the first write.
void populatePages(void* start, size_t size) { advise(start, size, kPopulateWrite); }

}  // namespace vorlen::host
