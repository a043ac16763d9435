// Faults the reference host can inject into the module's world. Set them with
// setFaults() between commands; they stay until changed.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace vorlen::host {

struct Faults {
    std::set<std::string> missingSuites;  // AcquireSuite answers kSPSuiteNotFoundError for these names
    bool failAllCheckouts = false;        // checkout_param answers PF_Err_BAD_CALLBACK_PARAM
    std::set<int32_t> failCheckoutIndices;
    bool failHandleAllocation = false;  // host_new_handle answers null
    // Allocation failure inside the module's command: the named host callback
    // throws std::bad_alloc into the module (which must turn it into 512).
    bool throwBadAllocInCheckout = false;
    bool throwBadAllocInNewHandle = false;
    bool premiere = false;  // appl_id 'PrMr' instead of 'FXTC'
};

}  // namespace vorlen::host
