// Host handles for fuzz targets: each handle's bytes are an allocation of exactly
// its size, so the address sanitizer catches any read or write past the end.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aesdk/aesdk.h"

namespace vorlen::fuzz {

struct Block {
    void* data;
    A_u_longlong size;
};

inline PF_Handle newHandle(A_u_longlong size) {
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block)));
    b->data = std::malloc(size ? size : 1);
    b->size = size;
    return reinterpret_cast<PF_Handle>(b);
}
inline void* lockHandle(PF_Handle h) { return reinterpret_cast<Block*>(h)->data; }
inline void unlockHandle(PF_Handle) {}
inline void disposeHandle(PF_Handle h) {
    if (!h) return;
    auto* b = reinterpret_cast<Block*>(h);
    std::free(b->data);
    std::free(b);
}
inline A_u_longlong handleSize(PF_Handle h) { return reinterpret_cast<Block*>(h)->size; }

inline PF_InData makeInData(PF_UtilCallbacks& utils) {
    utils = {};
    utils.host_new_handle = newHandle;
    utils.host_lock_handle = lockHandle;
    utils.host_unlock_handle = unlockHandle;
    utils.host_dispose_handle = disposeHandle;
    utils.host_get_handle_size = handleSize;
    PF_InData in{};
    in.utils = &utils;
    return in;
}

}  // namespace vorlen::fuzz
