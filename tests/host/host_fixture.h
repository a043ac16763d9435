// A reference host on the built module with a small composition: a white
// 64 x 48 layer (id 1) carrying the effect.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen::host::test {

constexpr int32_t kCompWidth = 64;
constexpr int32_t kCompHeight = 48;

inline HostPtr openTestHost(const HostOptions& options = {}) {
    std::string error;
    HostPtr host = openHost(vorlen::test::modulePath(), options, &error);
    EXPECT_TRUE(host) << error;
    if (!host) return host;
    Composition& comp = composition(*host);
    comp.width = kCompWidth;
    comp.height = kCompHeight;
    comp.layers.push_back(solidLayer(1, "Emitter", kCompWidth, kCompHeight, {1, 1, 1, 1}));
    comp.effectLayerId = 1;
    return host;
}

#define EXPECT_LEDGER_BALANCED(host)                        \
    do {                                                    \
        std::string open_;                                  \
        EXPECT_TRUE(ledgerBalanced(host, &open_)) << open_; \
    } while (0)

}  // namespace vorlen::host::test
