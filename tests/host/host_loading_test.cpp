// Loading the module: registration, PiPL, global setup, parameter setup, the
// commands without a Part of their own, and the Premiere pose.
#include <cstring>

#include "host_fixture.h"

namespace vorlen::host::test {
namespace {

// Most tests here open a host over the module, read what the load left behind and compare it with
// fixed values. Faults given in HostOptions are in force while the module loads, whereas setFaults
// changes them on a host that is already open. The ledger belongs to one host and keeps counting
// from call to call, so a test that wants the counts of a single render resets it first.
TEST(HostLoading, RegistrationAndPiplAgree) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    const Registration& r = registration(*host);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.name, "Vorlen");
    EXPECT_EQ(r.matchName, "Nubra_Vorlen");
    EXPECT_EQ(r.category, "Simulation");
    EXPECT_EQ(r.entryPoint, "EffectMain");
    EXPECT_EQ(r.kind, PF_KIND_EFFECT);
    EXPECT_EQ(r.apiMajor, 13);
    EXPECT_EQ(r.apiMinor, 28);
    EXPECT_EQ(r.reservedInfo, 8);

    const GlobalSetupResult& g = globalSetupResult(*host);
    EXPECT_EQ(g.err, 0);
    EXPECT_EQ(g.version, 0x00100001u);
    EXPECT_EQ(g.outFlags, 0x06008004);
    EXPECT_EQ(g.outFlags2, 0x08080002);
    EXPECT_NE(g.pluginId, 0);

    const PiplInfo& p = piplInfo(*host);
    ASSERT_TRUE(p.present);
    EXPECT_EQ(p.properties.size(), 12u);
    // The same number global setup reported above; the module states its version in both places
    // and they have to match.
    EXPECT_EQ(p.version, 0x00100001u);
    // The message is streamed on failure alone, so front() is not reached while the list is empty.
    EXPECT_TRUE(p.disagreements.empty()) << p.disagreements.front();
    EXPECT_TRUE(debugSinkInstalled(*host));
    EXPECT_TRUE(captureAvailable(*host));
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostLoading, MissingFileIsAnError) {
    std::string error;
    // A failed load comes back as an empty pointer with the reason in error, and the reason has to
    // name the file.
    EXPECT_FALSE(loadModule("no-such-module.so", {}, &error));
    EXPECT_NE(error.find("no-such-module.so"), std::string::npos);
}

TEST(HostLoading, KeepsTheDeclaredParameters) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    const std::vector<ParamDefinition>& defs = paramDefinitions(*host);
    ASSERT_EQ(defs.size(), 89u);
    // One more than the definitions held, as After Effects counts the input layer as parameter 0;
    // the held ones therefore start at id 1.
    EXPECT_EQ(declaredParamCount(*host), 90);
    for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i].def.uu.id, static_cast<A_long>(i + 1));

    // Popup names are the host's own copy and survive the module's strings.
    const ParamDefinition* shape = paramDefinition(*host, 41);
    ASSERT_TRUE(shape);
    ASSERT_EQ(shape->choiceList.size(), 9u);
    EXPECT_EQ(shape->choiceList[8], "Layer");
    // Compares addresses, not text: the definition has to point into the host's own string, so
    // equal names stored elsewhere would fail.
    EXPECT_EQ(shape->def.u.pd.u.namesptr, shape->choices.c_str());

    struct ArbCase {
        int32_t id;
        intptr_t tag;
        size_t size;
    };
    for (const ArbCase& c : {ArbCase{40, 49179, 268}, ArbCase{48, 49180, 140}, ArbCase{52, 49178, 268}}) {
        const PF_ParamDef& d = paramDefinition(*host, c.id)->def;
        EXPECT_EQ(d.param_type, PF_Param_ARBITRARY_DATA) << c.id;
        // The reference pointer carries a plain integer tag, so it is cast back to a number and
        // not followed.
        EXPECT_EQ(reinterpret_cast<intptr_t>(d.u.arb_d.refconPV), c.tag) << c.id;
        EXPECT_EQ(arbBytesAt(*host, c.id, 0).size(), c.size) << c.id;
    }
    ASSERT_TRUE(registeredUi(*host));
    EXPECT_EQ(registeredUi(*host)->events, PF_CustomEFlag_EFFECT);
    EXPECT_EQ(valueAt(*host, 2, 0), 1);  // "Emitter Layer": the effect's own layer
    EXPECT_EQ(valueAt(*host, 23, 0), 0);
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostLoading, AboutAndUnknownCommands) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    CommandResult about = sendCommand(*host, {.cmd = PF_Cmd_ABOUT});
    EXPECT_EQ(about.err, 0);
    EXPECT_STREQ(about.out.return_msg,
                 "Vorlen v2.0\rLayer-driven particle system. Brightness controls emission.");
    EXPECT_LEDGER_BALANCED(*host);

    // Plain numbers cast to PF_Cmd, so that 999 can be sent like the rest. Each has to return 0,
    // as an error would fail a host for sending a command the module has no work for.
    for (A_long cmd : {2, 5, 13, 14, 23, 999}) {
        CommandResult r = sendCommand(*host, {.cmd = static_cast<PF_Cmd>(cmd), .withOutput = true});
        EXPECT_EQ(r.err, 0) << cmd;
    }
    EXPECT_LEDGER_BALANCED(*host);

    // The fault is set after the first About succeeded on this same host, so the different answer
    // below comes from the missing suite.
    Faults noAnsi;
    noAnsi.missingSuites = {kPFANSISuite};
    setFaults(*host, noAnsi);
    about = sendCommand(*host, {.cmd = PF_Cmd_ABOUT});
    EXPECT_EQ(about.err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_STREQ(about.out.return_msg, "");
    // One refusal means the module asked once and gave up without trying again.
    EXPECT_EQ(ledger(*host).suitesRefused[kPFANSISuite], 1);
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostLoading, PosingAsPremiere) {
    HostOptions options;
    // Set before opening, because global setup runs during the open and its result is checked
    // below.
    options.faults.premiere = true;
    HostPtr host = openTestHost(options);
    ASSERT_TRUE(host);
    EXPECT_EQ(globalSetupResult(*host).pluginId, 0);  // never registered with AEGP
    EXPECT_EQ(globalSetupResult(*host).outFlags, 0x06008004);
    CommandResult about = sendCommand(*host, {.cmd = PF_Cmd_ABOUT});
    EXPECT_EQ(about.err, 0);
    EXPECT_STREQ(about.out.return_msg, "");

    // Drops what loading acquired, so the loop below sees the render's suites alone.
    resetLedger(*host);
    RenderResult r = render(*host, {.frame = 3});
    EXPECT_EQ(r.err, 0);
    // rfind with position 0 can match at the start alone, so a result of 0 means the name begins
    // with "AEGP ".
    for (const auto& [name, n] : ledger(*host).suitesAcquired) EXPECT_NE(name.rfind("AEGP ", 0), 0u) << name;
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostLoading, MissingUtilitySuiteLeavesNoPluginId) {
    HostOptions options;
    options.faults.missingSuites = {kAEGPUtilitySuite};
    HostPtr host = openTestHost(options);
    ASSERT_TRUE(host);
    EXPECT_EQ(globalSetupResult(*host).err, 0);
    // A missing id is not a load error: setup returned 0 and the id simply stays 0, which later
    // calls have to cope with.
    EXPECT_EQ(globalSetupResult(*host).pluginId, 0);
    EXPECT_EQ(render(*host, {.frame = 2}).err, 0);
    EXPECT_EQ(ledger(*host).streamsMade, 0);  // look-ups by plug-in id are skipped
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostLoading, HandleAllocationFailingInParamsSetup) {
    HostOptions options;
    options.faults.failHandleAllocation = true;
    HostPtr host = openTestHost(options);
    ASSERT_TRUE(host);  // the parameters are still added, with empty defaults
    EXPECT_EQ(paramDefinitions(*host).size(), 89u);
    EXPECT_EQ(paramDefinition(*host, 48)->def.u.arb_d.dephault, nullptr);
    EXPECT_TRUE(arbBytesAt(*host, 48, 0).empty());
    // Allocation works again from here, but the parameters were set up while it failed, so the
    // render has to manage with what that left.
    setFaults(*host, {});
    EXPECT_EQ(render(*host, {.frame = 1}).err, 0);
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostLoading, AllocationFailureInsideParamsSetupIs512) {
    std::string error;
    // loadModule is used in place of openTestHost so that global setup can run without a fault and
    // the fault be set just before parameter setup.
    HostPtr host = loadModule(vorlen::test::modulePath(), {}, &error);
    ASSERT_TRUE(host) << error;
    EXPECT_EQ(globalSetup(*host).err, 0);
    Faults f;
    f.throwBadAllocInNewHandle = true;
    setFaults(*host, f);
    // Unlike the failed allocation in the test above, which leaves empty defaults and goes on, a
    // thrown bad_alloc has to come back as an error code, here 512.
    EXPECT_EQ(paramsSetup(*host), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_LEDGER_BALANCED(*host);
}

// A module keeps its AEGP id process-wide. A second host over the same loaded module (a
// designer's thumbnails or render jobs beside its preview) must leave the first one's camera and
// layer look-ups working: its frames stay the same after the other host came and went.
TEST(HostLoading, HostsOverOneModuleShareItsPluginId) {
    HostPtr first = openTestHost();
    ASSERT_TRUE(first);
    Composition& comp = composition(*first);
    comp.width = 64;
    comp.height = 48;
    comp.layers.push_back(solidLayer(1, "Emitter", 64, 48, {1, 1, 1, 1}));
    Camera camera;
    // Centred on the 64 by 48 composition and 300 units in front of the layer's plane, so the
    // picture depends on the camera look-up working.
    camera.position = {32, 24, -300};
    camera.pointOfInterest = {32, 24, 0};
    camera.zoom = constantTrack(200);
    comp.camera = camera;
    setValue(*first, 17, 400.0);  // "Birth Rate"
    const RenderResult before = render(*first, {.frame = 12});
    ASSERT_EQ(before.err, 0);
    {
        // Lives to the end of this block, so the second host is gone before the first one renders
        // again.
        HostPtr second = openTestHost();
        ASSERT_TRUE(second);
        EXPECT_EQ(globalSetupResult(*second).pluginId, globalSetupResult(*first).pluginId);
    }
    const RenderResult after = render(*first, {.frame = 12});
    ASSERT_EQ(after.err, 0);
    // Compared inside EXPECT_TRUE so that a failure prints the message and not the pixel bytes.
    EXPECT_TRUE(after.raw == before.raw) << "the first host's frame changed once another host came and went";
}

}  // namespace
}  // namespace vorlen::host::test
