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

void adviseLargePages(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
    madvise(start, size, MADV_HUGEPAGE);
#else
    (void)start, (void)size;
#endif
}

bool canPopulatePages() {
#ifdef MADV_POPULATE_WRITE
    return true;
#else
    return false;
#endif
}

void populatePages(void* start, size_t size) {
#ifdef MADV_POPULATE_WRITE
    // A kernel without the advice refuses it; the pages then fault in at the first write.
    madvise(start, size, MADV_POPULATE_WRITE);
#else
    (void)start, (void)size;
#endif
}

}  // namespace vorlen::host
