// Faults by position: each counted host call asks whether it is the one to fail.
#include "host/host_state.h"

namespace vorlen::host {

bool failThisCall(Host* host, HostCall call) {
    if (!host || call == HostCall::None) return false;
    const int64_t n = ++host->callCounts[static_cast<size_t>(call)];
    if (host->faults.failCall != call || host->faults.failNth != n) return false;
    host->nthCallFailed = true;
    return true;
}

void resetCallCounts(Host& host) {
    for (auto& c : host.callCounts) c = 0;
    host.nthCallFailed = false;
}

void applyCallbackFaults(Host& host) {
    installHandleCallbacks(host.utils);
    if (host.faults.noHandleSize) host.utils.host_get_handle_size = nullptr;
}

bool nthCallFailed(const Host& host) { return host.nthCallFailed; }

int64_t hostCallCount(const Host& host, HostCall call) { return host.callCounts[static_cast<size_t>(call)]; }

}  // namespace vorlen::host
