// A minimal PF_InData whose handle callbacks the test controls: each handle's bytes are an
// allocation of exactly its size (so a sanitizer build catches any read past its end), locks
// are counted, and allocation or locking can be made to fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "aesdk/aesdk.h"

namespace vorlen::test {

class FakeHandles {
  public:
    FakeHandles();
    ~FakeHandles();
    FakeHandles(const FakeHandles&) = delete;
    FakeHandles& operator=(const FakeHandles&) = delete;

    PF_InData in{};

    // A handle made by the "host", holding a copy of `bytes`.
    PF_Handle make(const void* bytes, size_t size);
    template <typename Record>
    PF_Handle make(const Record& r) {
        return make(&r, sizeof r);
    }
    std::vector<uint8_t> bytes(PF_Handle h) const;
    // Copies as many bytes as both the handle and the record have. A handle shorter than Record
    // leaves the tail at 0xEE, so missing bytes stand out instead of reading as zero; extra bytes
    // are ignored.
    template <typename Record>
    Record read(PF_Handle h) const {
        Record r;
        std::memset(&r, 0xEE, sizeof r);
        const std::vector<uint8_t> b = bytes(h);
        std::memcpy(&r, b.data(), std::min(b.size(), sizeof r));
        return r;
    }
    size_t size(PF_Handle h) const;
    void dispose(PF_Handle h);

    // Affects only the allocation callback; a test can still call make() directly while this is
    // set.
    bool failNew = false;
    bool failEveryLock = false;
    // Handles listed here refuse to lock while others still work, which lets a test fail one
    // particular lock.
    std::set<PF_Handle> failLock;

    // made counts handles from both make() and the callback and never goes down, whereas
    // liveHandles() drops on disposal. The lock counts are totals over all handles, not kept per
    // handle.
    int64_t locks = 0, unlocks = 0, made = 0;
    bool locksBalanced() const { return locks == unlocks; }
    int64_t liveHandles() const { return static_cast<int64_t>(blocks_.size()); }

  private:
    // The handle is the address of data, so a Block must not move while its handle is in use.
    // Holding it by unique_ptr keeps that address fixed.
    struct Block {
        void* data = nullptr;  // what the handle points at
        size_t size = 0;
        std::unique_ptr<uint8_t[]> storage;
    };
    PF_UtilCallbacks utils_{};
    std::map<PF_Handle, std::unique_ptr<Block>> blocks_;

    static inline FakeHandles* current_ = nullptr;
    static PF_Handle newHandle(A_u_longlong size);
    static void* lockHandle(PF_Handle h);
    static void unlockHandle(PF_Handle h);
    static void disposeHandle(PF_Handle h);
    static A_u_longlong handleSize(PF_Handle h);
};

inline FakeHandles::FakeHandles() {
    // Throwing here leaves current_ with the first object, because the destructor does not run for
    // an object whose constructor threw.
    if (current_) throw std::logic_error("one FakeHandles at a time");
    current_ = this;
    utils_.host_new_handle = newHandle;
    utils_.host_lock_handle = lockHandle;
    utils_.host_unlock_handle = unlockHandle;
    utils_.host_dispose_handle = disposeHandle;
    utils_.host_get_handle_size = handleSize;
    in.utils = &utils_;
}

inline FakeHandles::~FakeHandles() { current_ = nullptr; }

inline PF_Handle FakeHandles::make(const void* bytes, size_t size) {
    auto block = std::make_unique<Block>();
    block->size = size;
    block->storage.reset(new uint8_t[size == 0 ? 1 : size]);
    // A null source leaves the storage unset; newHandle relies on this and then fills it itself.
    if (bytes) std::memcpy(block->storage.get(), bytes, size);
    block->data = block->storage.get();
    // Dereferencing the handle yields the data pointer, as lockHandle does. The address is taken
    // before the move, which transfers ownership without relocating the Block.
    PF_Handle h = &block->data;
    blocks_[h] = std::move(block);
    ++made;
    return h;
}

inline std::vector<uint8_t> FakeHandles::bytes(PF_Handle h) const {
    auto it = blocks_.find(h);
    if (it == blocks_.end()) return {};
    const uint8_t* p = it->second->storage.get();
    return std::vector<uint8_t>(p, p + it->second->size);
}

inline size_t FakeHandles::size(PF_Handle h) const {
    auto it = blocks_.find(h);
    return it == blocks_.end() ? 0 : it->second->size;
}

// Frees the block and its storage. An unknown or already disposed handle is ignored.
inline void FakeHandles::dispose(PF_Handle h) { blocks_.erase(h); }

inline PF_Handle FakeHandles::newHandle(A_u_longlong size) {
    if (current_->failNew) return nullptr;
    PF_Handle h = current_->make(nullptr, size);
    std::memset(*h, 0xCD, size);  // new handles are not zeroed, as on a real host
    return h;
}

inline void* FakeHandles::lockHandle(PF_Handle h) {
    // A refused lock is not counted, so code that gets null must not unlock if the counts are to
    // match.
    if (!current_->blocks_.count(h) || current_->failEveryLock || current_->failLock.count(h)) return nullptr;
    ++current_->locks;
    return *h;
}

inline void FakeHandles::unlockHandle(PF_Handle h) {
    // Unlocking a disposed handle is not counted, so disposing before unlocking leaves
    // locksBalanced() false.
    if (current_->blocks_.count(h)) ++current_->unlocks;
}

inline void FakeHandles::disposeHandle(PF_Handle h) { current_->dispose(h); }

inline A_u_longlong FakeHandles::handleSize(PF_Handle h) { return current_->size(h); }

}  // namespace vorlen::test
