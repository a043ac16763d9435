/*
 * Tallies the host resources a module takes and gives back, and turns the tallies into a text that
 * is empty when they match. The counting functions write under the host's ledger mutex, and ledger
 * hands out a copy made under the same mutex, so describeOpen works on a snapshot and needs no
 * lock. After resetLedger, a resource taken before it and given back later shows as given without
 * being taken.
 */
#include <sstream>

#include "host/host_state.h"

namespace vorlen::host {

// Compares totals, not single resources. Refused suites, failed checkouts, commands and handle
// allocations are left out, so they cannot make a ledger unbalanced.
std::string describeOpen(const LedgerCounts& c) {
    std::ostringstream out;
    // A difference in either direction is reported: 3 streams made and 2 disposed give "streams: 3
    // made, 2 disposed", and equal counts add nothing.
    auto pair = [&](const char* what, int64_t taken, int64_t given, const char* takenWord,
                    const char* givenWord) {
        if (taken == given) return;
        out << what << ": " << taken << ' ' << takenWord << ", " << given << ' ' << givenWord << '\n';
    };
    for (const auto& [name, acquired] : c.suitesAcquired) {
        const auto it = c.suitesReleased.find(name);
        const int64_t released = it == c.suitesReleased.end() ? 0 : it->second;
        pair(("suite " + name).c_str(), acquired, released, "acquired", "released");
    }
    // The loop above walks acquired names only; this one adds names released without ever being
    // acquired, and skips the rest so that none is reported twice.
    for (const auto& [name, released] : c.suitesReleased)
        if (!c.suitesAcquired.count(name))
            pair(("suite " + name).c_str(), 0, released, "acquired", "released");
    pair("parameter checkouts", c.checkouts, c.checkins, "checked out", "checked in");
    pair("streams", c.streamsMade, c.streamsDisposed, "made", "disposed");
    pair("stream values", c.streamValuesMade, c.streamValuesDisposed, "made", "disposed");
    pair("effect references", c.effectRefsMade, c.effectRefsDisposed, "made", "disposed");
    pair("handle locks", c.handleLocks, c.handleUnlocks, "locked", "unlocked");
    return out.str();
}

// paramIndex matters for Counted::Checkout alone; the other kinds ignore it.
void count(Host& host, Counted what, int32_t paramIndex) {
    std::lock_guard lock(host.ledgerMutex);
    LedgerCounts& c = host.counts;
    switch (what) {
        case Counted::Checkout:
            ++c.checkouts;
            ++c.checkoutsByIndex[paramIndex];
            break;
        case Counted::Checkin:
            ++c.checkins;
            break;
        case Counted::FailedCheckout:
            ++c.failedCheckouts;
            break;
        case Counted::StreamMade:
            ++c.streamsMade;
            break;
        case Counted::StreamDisposed:
            ++c.streamsDisposed;
            break;
        case Counted::ValueMade:
            ++c.streamValuesMade;
            break;
        case Counted::ValueDisposed:
            ++c.streamValuesDisposed;
            break;
        case Counted::EffectRefMade:
            ++c.effectRefsMade;
            break;
        case Counted::EffectRefDisposed:
            ++c.effectRefsDisposed;
            break;
        case Counted::HandleLock:
            ++c.handleLocks;
            break;
        case Counted::HandleUnlock:
            ++c.handleUnlocks;
            break;
        case Counted::HandleAllocated:
            ++c.handlesAllocated;
            break;
        case Counted::HandleDisposed:
            ++c.handlesDisposed;
            break;
        case Counted::Command:
            ++c.commands;
            break;
    }
}

void countSuite(Host& host, const std::string& name, bool acquired) {
    std::lock_guard lock(host.ledgerMutex);
    // Both branches name the map itself, so the increment lands in the host's counts; a name seen
    // for the first time starts at 0.
    ++(acquired ? host.counts.suitesAcquired : host.counts.suitesReleased)[name];
}

void countSuiteRefused(Host& host, const std::string& name) {
    std::lock_guard lock(host.ledgerMutex);
    ++host.counts.suitesRefused[name];
}

LedgerCounts ledger(const Host& host) {
    std::lock_guard lock(host.ledgerMutex);
    return host.counts;
}

void resetLedger(Host& host) {
    std::lock_guard lock(host.ledgerMutex);
    host.counts = LedgerCounts{};
}

// The description is overwritten even when the ledger balances, and is then empty.
bool ledgerBalanced(const Host& host, std::string* description) {
    const std::string open = describeOpen(ledger(host));
    if (description) *description = open;
    return open.empty();
}

}  // namespace vorlen::host
