// Host handles: a block whose first member is the data pointer, so the
// PF_Handle (a void**) is the block's address. Handles remember their size and
// owner; a process-wide registry refuses pointers the host never handed out.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

// `size` is the byte count that was asked for, so it can be 0 although one byte is allocated.
// `owner` may be null; such a handle works the same but leaves no trace in any ledger.
struct HandleBlock {
    void* data;  // first: PF_Handle points here
    size_t size;
    int64_t locks;
    Host* owner;
};

// Guards the set and the fields of the blocks in it. The functions below release it before they
// call count() or failThisCall().
std::mutex registryMutex;
std::unordered_set<HandleBlock*>& registry() {
    static std::unordered_set<HandleBlock*> blocks;
    return blocks;
}

// The block behind a handle, null when the host did not make it. Call with the mutex held.
HandleBlock* blockOf(PF_Handle h) {
    // The cast pointer is only compared as an address here; nothing reads through it until the
    // registry has confirmed it, so a stray pointer gives null.
    auto* block = reinterpret_cast<HandleBlock*>(h);
    return h && registry().count(block) ? block : nullptr;
}

// The order of the checks matters for Faults::failNth: a call stopped by either of the first two
// faults never reaches failThisCall() and is not counted, while an oversized request is counted
// first and then refused.
PF_Handle newHandleCallback(A_u_longlong size) {
    Host* host = hostForCallback();
    if (host && host->faults.throwBadAllocInNewHandle) throw std::bad_alloc();
    if (host && host->faults.failHandleAllocation) return nullptr;
    if (failThisCall(host, HostCall::NewHandle)) return nullptr;
    if (size > (A_u_longlong{1} << 31)) return nullptr;
    return newHostHandle(host, static_cast<size_t>(size));
}

// Works in two steps because the fault check runs without the mutex. The handle is looked up again
// afterwards, since another thread may have disposed it in between. An unknown handle returns
// before the fault check, so it does not use up a counted call.
void* lockHandleCallback(PF_Handle h) {
    Host* owner = nullptr;
    void* data = nullptr;
    {
        std::lock_guard lock(registryMutex);
        HandleBlock* block = blockOf(h);
        if (!block) return nullptr;
        owner = block->owner;
    }
    if (failThisCall(owner ? owner : hostForCallback(), HostCall::LockHandle)) return nullptr;
    {
        std::lock_guard lock(registryMutex);
        HandleBlock* block = blockOf(h);
        if (!block) return nullptr;
        ++block->locks;
        data = block->data;
    }
    if (owner) count(*owner, Counted::HandleLock);
    return data;
}

void unlockHandleCallback(PF_Handle h) {
    Host* owner = nullptr;
    {
        std::lock_guard lock(registryMutex);
        HandleBlock* block = blockOf(h);
        if (!block) return;
        --block->locks;
        owner = block->owner;
    }
    if (owner) count(*owner, Counted::HandleUnlock);
}

A_u_longlong handleSizeCallback(PF_Handle h) { return hostHandleSize(h); }

// The block keeps its address, so the caller's handle stays valid, but the data may move and
// pointers from earlier locks must be fetched again. On failure the old data and size remain in
// place.
PF_Err resizeHandleCallback(A_u_longlong newSize, PF_Handle* hp) {
    if (!hp || newSize > (A_u_longlong{1} << 31)) return PF_Err_BAD_CALLBACK_PARAM;
    std::lock_guard lock(registryMutex);
    HandleBlock* block = blockOf(*hp);
    if (!block) return PF_Err_BAD_CALLBACK_PARAM;
    // Asking realloc for 0 bytes may free the data and return null, so one byte is the minimum.
    void* grown = std::realloc(block->data, newSize ? newSize : 1);
    if (!grown) return PF_Err_OUT_OF_MEMORY;
    // realloc leaves added bytes undefined; clearing them matches the zeroed memory of a new
    // handle. Growing from 10 to 16 bytes clears bytes 10 to 15.
    if (newSize > block->size)
        std::memset(static_cast<uint8_t*>(grown) + block->size, 0, newSize - block->size);
    block->data = grown;
    block->size = static_cast<size_t>(newSize);
    return PF_Err_NONE;
}

}  // namespace

void installHandleCallbacks(PF_UtilCallbacks& utils) {
    utils.host_new_handle = newHandleCallback;
    utils.host_lock_handle = lockHandleCallback;
    utils.host_unlock_handle = unlockHandleCallback;
    utils.host_dispose_handle = disposeHostHandle;
    utils.host_get_handle_size = handleSizeCallback;
    utils.host_resize_handle = resizeHandleCallback;
}

PF_Handle newHostHandle(Host* owner, size_t size) {
    void* data = std::calloc(size ? size : 1, 1);
    if (!data) return nullptr;
    auto* block = new HandleBlock{data, size, 0, owner};
    {
        std::lock_guard lock(registryMutex);
        registry().insert(block);
    }
    if (owner) count(*owner, Counted::HandleAllocated);
    return reinterpret_cast<PF_Handle>(block);
}

// Taking the block out of the registry under the mutex makes this call its sole owner, so the rest
// can run unlocked. Disposing the same handle again finds nothing and returns.
void disposeHostHandle(PF_Handle h) {
    HandleBlock* block = nullptr;
    {
        std::lock_guard lock(registryMutex);
        block = blockOf(h);
        if (!block) return;
        registry().erase(block);
    }
    if (block->owner) count(*block->owner, Counted::HandleDisposed);
    std::free(block->data);
    delete block;
}

size_t hostHandleSize(PF_Handle h) {
    std::lock_guard lock(registryMutex);
    HandleBlock* block = blockOf(h);
    return block ? block->size : 0;
}

// Blocks are gathered first because erasing from the set while looping over it would invalidate
// the iterator. These frees are not counted as HandleDisposed, so the ledger still shows what was
// left over.
void disposeHandlesOwnedBy(Host* owner) {
    std::vector<HandleBlock*> mine;
    {
        std::lock_guard lock(registryMutex);
        for (HandleBlock* b : registry())
            if (b->owner == owner) mine.push_back(b);
        for (HandleBlock* b : mine) registry().erase(b);
    }
    for (HandleBlock* b : mine) {
        std::free(b->data);
        delete b;
    }
}

int64_t handlesOwnedBy(const Host* owner) {
    std::lock_guard lock(registryMutex);
    int64_t n = 0;
    for (const HandleBlock* b : registry())
        if (b->owner == owner) ++n;
    return n;
}

}  // namespace vorlen::host
