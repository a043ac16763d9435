// The reference host's ledger: every host resource the module takes and gives
// back, counted so that a test can assert nothing is left open after a command.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vorlen::host {

struct LedgerCounts {
    std::map<std::string, int64_t> suitesAcquired;  // by suite name
    std::map<std::string, int64_t> suitesReleased;
    std::map<std::string, int64_t> suitesRefused;  // asked for but missing (fault, Premiere, unknown)
    std::map<int32_t, int64_t> checkoutsByIndex;   // successful checkouts per parameter index
    int64_t checkouts = 0;                         // successful checkouts
    int64_t checkins = 0;
    int64_t failedCheckouts = 0;  // refused (fault injection or a bad index)
    int64_t streamsMade = 0;
    int64_t streamsDisposed = 0;
    int64_t streamValuesMade = 0;
    int64_t streamValuesDisposed = 0;
    int64_t effectRefsMade = 0;
    int64_t effectRefsDisposed = 0;
    int64_t handleLocks = 0;
    int64_t handleUnlocks = 0;
    // The host owns handles between commands, so these two need not balance per command.
    int64_t handlesAllocated = 0;
    int64_t handlesDisposed = 0;
    int64_t commands = 0;  // EffectMain calls made by the host
};

// Empty when everything taken was given back; otherwise one line per open kind,
// e.g. "suite AEGP Stream Suite: 1 acquired and not released".
std::string describeOpen(const LedgerCounts& counts);
inline bool balanced(const LedgerCounts& counts) { return describeOpen(counts).empty(); }

}  // namespace vorlen::host
