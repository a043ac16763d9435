// Params setup when the host refuses a parameter or hands out handles that do not lock: the
// default handles the module made are either the host's (the parameter was added) or disposed.
#include <gtest/gtest.h>

#include <vector>

#include "entry/param_setup.h"
#include "frame_data/records.h"
#include "gradient/fake_handles.h"
#include "gradient/record_handles.h"

namespace vorlen {
namespace {

// A host whose add_param refuses one parameter id; it keeps the default handles of the
// parameters it accepted.
struct RefusingHost {
    test::FakeHandles handles;
    int32_t refuseId = 0;
    std::vector<PF_Handle> keptDefaults;
    PF_OutData out{};

    static inline RefusingHost* current = nullptr;
    static PF_Err addParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDefPtr def) {
        if (def->uu.id == current->refuseId) return PF_Err_OUT_OF_MEMORY;
        if (def->param_type == PF_Param_ARBITRARY_DATA && def->u.arb_d.dephault)
            current->keptDefaults.push_back(def->u.arb_d.dephault);
        return PF_Err_NONE;
    }
    static PF_Err registerUi(PF_ProgPtr, PF_CustomUIInfo*) { return PF_Err_NONE; }

    RefusingHost() {
        current = this;
        handles.in.inter.add_param = addParam;
        handles.in.inter.register_ui = registerUi;
    }
    ~RefusingHost() { current = nullptr; }
    PF_Err setUp() { return paramsSetup(handles.in, out); }
};

TEST(ParamSetupFaults, ARefusedParameterLeavesNoDefaultHandleBehind) {
    // The three data parameters themselves, a parameter after the first of them, and none.
    for (int32_t refused : {40, 48, 52, 41, 0}) {
        SCOPED_TRACE(refused);
        RefusingHost host;
        host.refuseId = refused;
        EXPECT_EQ(host.setUp(), refused ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE);
        EXPECT_EQ(host.handles.liveHandles(), static_cast<int64_t>(host.keptDefaults.size()));
        EXPECT_TRUE(host.handles.locksBalanced());
    }
}

TEST(ParamSetupFaults, HandlesThatDoNotLockAreDisposedAndNotHandedOut) {
    RefusingHost host;
    host.handles.failEveryLock = true;
    EXPECT_EQ(host.setUp(), PF_Err_NONE);  // the parameters are added with empty defaults
    EXPECT_TRUE(host.keptDefaults.empty());
    EXPECT_EQ(host.handles.liveHandles(), 0);

    PF_Handle h = reinterpret_cast<PF_Handle>(1);
    EXPECT_EQ(makeDefaultGradient(host.handles.in, &h), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(h, nullptr);
    h = reinterpret_cast<PF_Handle>(1);
    EXPECT_EQ(makeDefaultLifeCurve(host.handles.in, &h, 2.0f), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(host.handles.liveHandles(), 0);
}

}  // namespace
}  // namespace vorlen
