// The module as the host meets it: registration, PiPL, global setup, the
// parameter set, the command routing and the error rule, all through the
// reference host and with the ledger balanced after every command.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

// A function that returns a value cannot use ASSERT, so a failed open is only recorded here with
// the host's error text and a null pointer comes back. Callers therefore assert on the result
// before they dereference it.
HostPtr openOrFail(const HostOptions& options = {}) {
    std::string error;
    HostPtr h = openHost(test::modulePath(), options, &error);
    EXPECT_TRUE(h) << error;
    return h;
}

// The second argument collects what is still held, and that text becomes the failure message.
void expectBalanced(const Host& h) {
    std::string open;
    EXPECT_TRUE(ledgerBalanced(h, &open)) << open;
}

// The same facts reach the host by three routes: the registration call, the global setup output
// and the PiPL resource. The values are pinned once as literals, then the PiPL is compared with
// what global setup returned, so changing a version or flag in one place alone fails.
TEST(ModuleEntry, RegistrationPiplAndGlobalSetupAgree) {
    HostPtr h = openOrFail();
    ASSERT_TRUE(h);
    const Registration& reg = registration(*h);
    EXPECT_EQ(reg.calls, 1);
    EXPECT_EQ(reg.name, "Vorlen");
    EXPECT_EQ(reg.matchName, "Nubra_Vorlen");
    EXPECT_EQ(reg.category, "Simulation");
    EXPECT_EQ(reg.entryPoint, "EffectMain");
    EXPECT_EQ(reg.kind, PF_FOUR_CHAR('e', 'F', 'K', 'T'));
    EXPECT_EQ(reg.apiMajor, 13);
    EXPECT_EQ(reg.apiMinor, 28);
    EXPECT_EQ(reg.reservedInfo, 8);

    const GlobalSetupResult& gs = globalSetupResult(*h);
    EXPECT_EQ(gs.err, PF_Err_NONE);
    EXPECT_EQ(gs.version, 0x00100001u);
    EXPECT_EQ(gs.outFlags, 0x06008004);
    EXPECT_EQ(gs.outFlags2, 0x08080002);
    EXPECT_NE(gs.pluginId, 0);

    const PiplInfo& pipl = piplInfo(*h);
    ASSERT_TRUE(pipl.present);
    // The streamed message is evaluated only when the check fails, so front() is reached only when
    // the list has an entry.
    EXPECT_TRUE(pipl.disagreements.empty()) << pipl.disagreements.front();
    EXPECT_EQ(pipl.version, gs.version);
    // Global setup holds the flags as signed values and the PiPL as unsigned, so the cast compares
    // the same bits.
    EXPECT_EQ(pipl.outFlags, static_cast<uint32_t>(gs.outFlags));
    EXPECT_EQ(pipl.outFlags2, static_cast<uint32_t>(gs.outFlags2));
    int16_t major = 0, minor = 0;
    ASSERT_TRUE(pipl::readVersion(pipl.properties, pipl::PIAE_Effect_Spec_Version, major, minor));
    EXPECT_EQ(major, 13);
    EXPECT_EQ(minor, 28);
    ASSERT_TRUE(pipl::readVersion(pipl.properties, pipl::PIAE_PiPL_Version, major, minor));
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 0);
    // It starts at 1 so that the 0 expected below has to come from the read and not from the
    // initial value.
    uint32_t value = 1;
    ASSERT_TRUE(pipl::readLong(pipl.properties, pipl::PIAE_Effect_Info_Flags, value));
    EXPECT_EQ(value, 0u);
    expectBalanced(*h);
}

// Version and flags must match those of the ordinary host, while the plugin id, nonzero there,
// stays 0 here. ABOUT still succeeds but leaves its message empty.
TEST(ModuleEntry, PremiereHostGetsFlagsButNoPluginIdAndNoAboutText) {
    HostOptions options;
    options.faults.premiere = true;
    HostPtr h = openOrFail(options);
    ASSERT_TRUE(h);
    EXPECT_EQ(globalSetupResult(*h).version, 0x00100001u);
    EXPECT_EQ(globalSetupResult(*h).outFlags, 0x06008004);
    EXPECT_EQ(globalSetupResult(*h).pluginId, 0);
    const CommandResult about = sendCommand(*h, {.cmd = PF_Cmd_ABOUT});
    EXPECT_EQ(about.err, PF_Err_NONE);
    EXPECT_STREQ(about.out.return_msg, "");
    expectBalanced(*h);
}

TEST(ModuleEntry, AboutTextAndMissingAnsiSuite) {
    HostPtr h = openOrFail();
    ASSERT_TRUE(h);
    const CommandResult about = sendCommand(*h, {.cmd = PF_Cmd_ABOUT});
    EXPECT_EQ(about.err, PF_Err_NONE);
    EXPECT_STREQ(about.out.return_msg,
                 "Vorlen v2.0\rLayer-driven particle system. Brightness controls emission.");
    expectBalanced(*h);

    // The suite is removed only after the host has opened and answered one ABOUT, so the second
    // failure comes from the command itself and not from setup.
    Faults f;
    f.missingSuites.insert("PF ANSI Suite");
    setFaults(*h, f);
    const CommandResult failed = sendCommand(*h, {.cmd = PF_Cmd_ABOUT});
    EXPECT_EQ(failed.err, PF_Err_BAD_CALLBACK_PARAM);  // the thrown int is the result
    EXPECT_STREQ(failed.out.return_msg, "");
    expectBalanced(*h);
}

// A command the module does not handle must return no error, write no message and hold nothing.
// The values 99 and -1 check that odd numbers fall through the same way. The balance is checked
// inside the loop, so a leak is tied to the command that caused it.
TEST(ModuleEntry, UnlistedCommandsAreIgnored) {
    HostPtr h = openOrFail();
    ASSERT_TRUE(h);
    for (int cmd : {2, 5, 9, 10, 12, 13, 14, 16, 17, 18, 21, 23, 99, -1}) {
        const CommandResult r = sendCommand(*h, {.cmd = static_cast<PF_Cmd>(cmd), .withOutput = true});
        EXPECT_EQ(r.err, PF_Err_NONE) << "command " << cmd;
        EXPECT_STREQ(r.out.return_msg, "");
        expectBalanced(*h);
    }
}

TEST(ModuleEntry, MissingUtilitySuiteLeavesNoPluginIdButTheEffectRenders) {
    HostOptions options;
    // The fault goes in through the options because global setup has already run by the time
    // openHost returns; setting it later would not affect the plugin id.
    options.faults.missingSuites.insert("AEGP Utility Suite");
    HostPtr h = openOrFail(options);
    ASSERT_TRUE(h);
    EXPECT_EQ(globalSetupResult(*h).err, PF_Err_NONE);
    EXPECT_EQ(globalSetupResult(*h).pluginId, 0);
    composition(*h).layers.push_back(solidLayer(1, "Emitter", 64, 48, {1, 1, 1, 1}));
    composition(*h).width = 64;
    composition(*h).height = 48;
    const RenderResult r = render(*h, {.frame = 3, .depth = 8});
    EXPECT_EQ(r.err, PF_Err_NONE);
    expectBalanced(*h);
}

class RenderDepths : public ::testing::TestWithParam<int> {};

// Three frames are rendered on one host, so state kept from an earlier render meets the next one.
// The ledger is checked after each frame, which keeps a leak at frame 0 from being blamed on frame
// 12.
TEST_P(RenderDepths, RendersAndGivesEverythingBack) {
    HostPtr h = openOrFail();
    ASSERT_TRUE(h);
    Composition& comp = composition(*h);
    comp.width = 64;
    comp.height = 48;
    comp.layers.push_back(solidLayer(1, "Emitter", 64, 48, {1, 1, 1, 1}));
    for (double frame : {0.0, 5.0, 12.0}) {
        // The 12 extra bytes make a row longer than its 64 pixels, so the row stride and the pixel
        // width are not interchangeable.
        const RenderResult r = render(*h, {.frame = frame, .depth = GetParam(), .rowPaddingBytes = 12});
        EXPECT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(r.width, 64);
        EXPECT_EQ(r.height, 48);
        expectBalanced(*h);
    }
}

INSTANTIATE_TEST_SUITE_P(EightSixteenFloat, RenderDepths, ::testing::Values(8, 16, 32));

// An allocation failure during checkout must come back as an error code, with everything already
// checked out returned, on both kinds of host.
TEST(ModuleEntry, AllocationFailureInsideTheRenderIs512) {
    for (bool premiere : {false, true}) {
        HostOptions options;
        options.faults.premiere = premiere;
        HostPtr h = openOrFail(options);
        ASSERT_TRUE(h);
        composition(*h).layers.push_back(solidLayer(1, "Emitter", 64, 48, {1, 1, 1, 1}));
        // The current faults are copied before one is added, because a fresh Faults would drop the
        // premiere setting chosen at opening.
        Faults f = faults(*h);
        f.throwBadAllocInCheckout = true;
        setFaults(*h, f);
        const RenderResult r = render(*h, {.frame = 4, .depth = 8});
        EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED) << "premiere " << premiere;
        expectBalanced(*h);
    }
}

}  // namespace
}  // namespace vorlen
