// Layer pixels the host hands to the module to read: filled once, then made read-only, so one
// conversion can back every checkout of a layer at once and a module that writes into a layer
// it was only lent faults at the write instead of silently changing what others see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorlen::host {

// Asks the system to back the whole 2 MiB pages inside [start, start + size) with large pages where
// it can: a frame-sized buffer is then first touched in a few faults instead of thousands. The
// contents are unchanged; a system without the advice ignores it.
void preferLargePages(void* start, size_t size);

class RenderThreads;

// Faults in the pages of [start, start + size) for writing, a share of them on each of the pool's
// threads, so the system clears a fresh frame-sized buffer's pages in parallel rather than on the
// first serial write. The contents are unchanged (fresh pages read as zeros); without the call or
// the pool it does nothing, and the first write faults the pages in as before.
void populatePagesOnPool(RenderThreads* pool, void* start, size_t size);

// Has pages for later SealedPixels of `size` bytes mapped and faulted in on a background thread
// until `count` sets of them are kept, within the bound on kept pages. A caller whose kept frames
// will grow by a frame an update asks for its next ones', so their fresh pages are cleared off the
// render path; a SealedPixels of that size made meanwhile waits for the set half made. Nothing is
// made where the system cannot fault pages in ahead (canPopulatePages).
void preparePagesAhead(size_t size, size_t count);
// Waits until the pages last asked for are made (or found not to be needed).
void awaitPagesAhead();
// How many sets of pages of `size` bytes are kept for the next SealedPixels of that size.
size_t keptPagesFor(size_t size);

class SealedPixels {
  public:
    // `fill` writes all `size` bytes; the pages are read-only once it returns. Throws
    // std::bad_alloc when the pages cannot be had.
    SealedPixels(size_t size, const std::function<void(uint8_t*)>& fill);
    SealedPixels() = default;
    ~SealedPixels();
    SealedPixels(const SealedPixels&) = delete;
    SealedPixels& operator=(const SealedPixels&) = delete;
    SealedPixels(SealedPixels&& other) noexcept;
    SealedPixels& operator=(SealedPixels&& other) noexcept;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace vorlen::host
