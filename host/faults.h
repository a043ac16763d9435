// Faults the reference host can inject into the module's world. Set them with
// setFaults() between commands; they stay until changed.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace vorlen::host {

// Host calls a fault can pick out by position (Faults::failCall and failNth).
enum class HostCall {
    None,
    AcquireSuite,   // AcquireSuite answers kSPSuiteNotFoundError
    Checkout,       // checkout_param answers PF_Err_BAD_CALLBACK_PARAM
    NewAegpObject,  // AEGP_GetNewEffectForEffect, AEGP_GetNewLayerStream,
                    // AEGP_GetNewEffectStreamByIndex, AEGP_GetNewStreamValue answer an error
    NewHandle,      // host_new_handle answers null
    LockHandle,     // host_lock_handle answers null
};
constexpr int kHostCallKinds = 6;

struct Faults {
    std::set<std::string> missingSuites;  // AcquireSuite answers kSPSuiteNotFoundError for these names
    bool failAllCheckouts = false;        // checkout_param answers PF_Err_BAD_CALLBACK_PARAM
    std::set<int32_t> failCheckoutIndices;
    bool failHandleAllocation = false;  // host_new_handle answers null
    // Allocation failure inside the module's command: the named host callback
    // throws std::bad_alloc into the module (which must turn it into 512).
    bool throwBadAllocInCheckout = false;
    bool throwBadAllocInNewHandle = false;
    bool premiere = false;      // appl_id 'PrMr' instead of 'FXTC'
    bool noHandleSize = false;  // the utility callbacks offer no host_get_handle_size
    // The failNth-th call of kind failCall (counted from 1 since setFaults) fails, once;
    // nthCallFailed() tells whether the count reached it.
    HostCall failCall = HostCall::None;
    int64_t failNth = 0;
};

}  // namespace vorlen::host
