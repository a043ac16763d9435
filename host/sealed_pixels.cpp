#include "host/sealed_pixels.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace vorlen::host {

SealedPixels::SealedPixels(size_t size, const std::function<void(uint8_t*)>& fill) {
    if (size == 0) return;
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(pages);
    size_ = size;
    try {
        fill(data_);
    } catch (...) {
        munmap(data_, size_);
        throw;
    }
    mprotect(data_, size_, PROT_READ);
}

SealedPixels::~SealedPixels() {
    if (data_) munmap(data_, size_);
}

SealedPixels::SealedPixels(SealedPixels&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedPixels& SealedPixels::operator=(SealedPixels&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace vorlen::host
