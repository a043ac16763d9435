// Parameter checkout and check-in at any time, as the module's stages call them.
#include <new>
#include <optional>

#include "host_fixture.h"
#include "src/host_calls/host_guards.h"

namespace vorlen::host::test {
namespace {

// Index of a float slider. It also serves in the fault test as a parameter that still checks out
// while index 2 is made to fail.
constexpr int32_t kSimScale = 87;

// Runs `body` inside a command at `frame` (8-bit unless given).
void inCommand(Host& host, const std::function<void(PF_InData&)>& body, double frame = 0, int32_t depth = 8,
               PF_RationalScale ds = {1, 1}) {
    // One ratio sets both axes, so frames shrink evenly. An ASSERT that fails inside `body`
    // returns from that lambda only, and the calling test goes on.
    withCommandData(host, {.frame = frame, .depth = depth, .downsampleX = ds, .downsampleY = ds},
                    [&](PF_InData& in, PF_ParamDef**, PF_LayerDef*) { body(in); });
}

struct ValueCase {
    Interp interp;
    A_long time;  // ticks of 30 per second, step 1
    double expected;
};

TEST(HostCheckout, KeyframedSliderAtAnyTime) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    // Linear at tick 15 is halfway from 1.0 to 0.0, so 0.5. Times before the first key or after
    // the last take that key's value: -5 gives 1.0 and 90 gives 0.0. Hold keeps 1.0 through tick
    // 29 and changes exactly at 30.
    for (const ValueCase& c : {ValueCase{Interp::Linear, 0, 1.0}, ValueCase{Interp::Linear, 15, 0.5},
                               ValueCase{Interp::Linear, 30, 0.0}, ValueCase{Interp::Linear, 90, 0.0},
                               ValueCase{Interp::Linear, -5, 1.0}, ValueCase{Interp::Hold, 29, 1.0},
                               ValueCase{Interp::Hold, 30, 0.0}}) {
        // Every case keys the same two frames again, so the new interpolation has to replace the
        // one left by the case before.
        setKey(*host, kSimScale, 0, 1.0, c.interp);
        setKey(*host, kSimScale, 30, 0.0, c.interp);
        inCommand(*host, [&](PF_InData& in) {
            vorlen::ParamCheckout p(in, kSimScale, c.time, 1, 30);
            ASSERT_TRUE(p.ok());
            EXPECT_DOUBLE_EQ(p.def().u.fs_d.value, c.expected) << "time " << c.time;
        });
    }
    // A checkout in another time scale means the same instant.
    inCommand(*host, [&](PF_InData& in) {
        // 150 / 600 is 0.25 s, or frame 7.5 at 30 a second. Linear keys would give 0.75 here, so
        // 1.0 also shows that the hold applies.
        vorlen::ParamCheckout p(in, kSimScale, 150, 10, 600);  // 0.25 s = frame 7.5
        EXPECT_DOUBLE_EQ(p.def().u.fs_d.value, 1.0);           // hold keys from the last case
    });
    EXPECT_LEDGER_BALANCED(*host);
    // Seven table cases plus the one in the other time scale.
    EXPECT_EQ(ledger(*host).checkoutsByIndex[kSimScale], 8);
}

TEST(HostCheckout, ValuesInTheHostsUnits) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    setValue(*host, 68, 90.5);  // "Gravity Direction", degrees
    setKey(*host, 41, 0, 2);    // "Shape" popups step between keys
    setKey(*host, 41, 10, 5);
    setValue(*host, 53, 1);  // "Auto-Orient"
    withCommandData(*host, {.frame = 9}, [&](PF_InData&, PF_ParamDef** params, PF_LayerDef*) {
        // Angles are 16.16 fixed point, so 90.5 degrees is stored as 5931008.
        EXPECT_EQ(params[68]->u.ad.value, static_cast<PF_Fixed>(90.5 * 65536));
        // The command runs at frame 9, one before the second key, so the popup still reads 2 and
        // not a value between 2 and 5. The check at frame 10 below sees the step.
        EXPECT_EQ(params[41]->u.pd.value, 2);
        EXPECT_EQ(params[53]->u.bd.value, 1);
        EXPECT_DOUBLE_EQ(params[17]->u.fs_d.value, 500.0);  // "Birth Rate" default
    });
    EXPECT_EQ(paramAt(*host, 41, 10).u.pd.value, 5);
    EXPECT_LEDGER_BALANCED(*host);
}

// The expected channels are integers and apply to 8 and 16 bit only. The 32-bit case leaves them
// 0, and its float pixels are compared with literals instead.
struct LayerCase {
    int32_t depth;
    PF_RationalScale ds;
    int32_t width, height;
    uint32_t alpha, red;  // first pixel's stored channels
};

TEST(HostCheckout, LayerPixelsInTheRendersFormatAndSize) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    // Replaces the fixture's white layer but keeps id 1, so it is still the layer carrying the
    // effect. Half red gives a different stored number at each integer depth.
    composition(*host).layers[0] = solidLayer(1, "Emitter", kCompWidth, kCompHeight, {0.5f, 0, 0, 1});
    // Red 0.5 becomes 127.5, rounded to 128, at 8 bits, and 16384 at 16 bits, where full scale is
    // 32768. A ratio of 1/4 turns 64 x 48 into 16 x 12.
    for (const LayerCase& c :
         {LayerCase{8, {1, 1}, 64, 48, 255, 128}, LayerCase{16, {1, 1}, 64, 48, 32768, 16384},
          LayerCase{32, {1, 1}, 64, 48, 0, 0}, LayerCase{8, {1, 2}, 32, 24, 255, 128},
          LayerCase{16, {1, 4}, 16, 12, 32768, 16384}}) {
        inCommand(
            *host,
            [&](PF_InData& in) {
                vorlen::ParamCheckout p(in, 2, 0, 1, 30);  // "Emitter Layer": the effect's own layer
                ASSERT_TRUE(p.ok());
                const PF_LayerDef& w = p.def().u.ld;
                EXPECT_EQ(w.width, c.width);
                EXPECT_EQ(w.height, c.height);
                // Rows are packed with no padding: 64 pixels of 4 bytes make 256 at 8 bits.
                EXPECT_EQ(w.rowbytes, c.width * bytesPerPixel(c.depth));
                // Starts out invalid so a call that reports success without filling it in cannot
                // pass the comparison.
                PF_PixelFormat format = PF_PixelFormat_INVALID;
                vorlen::SuiteGuard<PF_WorldSuite2> world(in, kPFWorldSuite, kPFWorldSuiteVersion2);
                ASSERT_TRUE(world);
                EXPECT_EQ(world->PF_GetPixelFormat(&w, &format), 0);
                EXPECT_EQ(format, pixelFormatForDepth(c.depth));
                // The data pointer is untyped, so the cast has to match the depth the command was
                // run at.
                if (c.depth == 8) {
                    const auto* px = static_cast<const PF_Pixel8*>(w.data);
                    EXPECT_EQ(px->alpha, c.alpha);
                    EXPECT_EQ(px->red, c.red);
                } else if (c.depth == 16) {
                    const auto* px = static_cast<const PF_Pixel16*>(w.data);
                    EXPECT_EQ(px->alpha, c.alpha);
                    EXPECT_EQ(px->red, c.red);
                } else {
                    const auto* px = static_cast<const PF_PixelFloat*>(w.data);
                    EXPECT_EQ(px->alpha, 1.0f);
                    EXPECT_EQ(px->red, 0.5f);
                }
            },
            0, c.depth, c.ds);
    }
    EXPECT_LEDGER_BALANCED(*host);
}

// Every world showing a layer's pixels is lent the host's one read-only copy: two checkouts of a
// layer share it, checking one in leaves the other whole, and writing into a lent layer faults.
TEST(HostCheckout, LayerPixelsAreLentReadOnly) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    composition(*host).layers[0] = solidLayer(1, "Emitter", kCompWidth, kCompHeight, {0.5f, 0, 0, 1});
    withCommandData(*host, {.depth = 16}, [&](PF_InData& in, PF_ParamDef** params, PF_LayerDef*) {
        // Held in an optional so this checkout can be ended with reset() while the second is still
        // open.
        std::optional<vorlen::ParamCheckout> first(std::in_place, in, 2, 0, 1, 30);
        vorlen::ParamCheckout second(in, 2, 0, 1, 30);
        ASSERT_TRUE(first->ok() && second.ok());
        EXPECT_EQ(first->def().u.ld.data, second.def().u.ld.data);
        EXPECT_EQ(first->def().u.ld.data, params[0]->u.ld.data);  // the effect layer is the same layer
        EXPECT_FALSE(second.def().u.ld.world_flags & PF_WorldFlag_WRITEABLE);
        first.reset();
        // Read after the first checkout is gone: the shared pixels must still hold 0.5 x 32768.
        EXPECT_EQ(static_cast<const PF_Pixel16*>(second.def().u.ld.data)->red, 16384);
        auto* px = static_cast<PF_Pixel16*>(second.def().u.ld.data);
        // The write runs in a child process, so the fault ends the child and this test carries on.
        // The empty pattern accepts whatever message the child prints.
        EXPECT_DEATH(px->red = 1, "");
    });
    EXPECT_LEDGER_BALANCED(*host);
}

// A layer whose frames are fixed has each frame converted once and kept for later commands; a
// layer that may change is converted at every checkout; a new layer is never shown an old one's.
TEST(HostCheckout, FixedFramesAreConvertedOnceAndKept) {
    struct Case {
        const char* name;
        bool fixed;
        int expectedCalls;  // two commands: the params array shows the layer twice at 0, then checkouts at 0,
                            // 1, 0
    };
    // Fixed frames cost one call for time 0 and one for time 1 across both commands. Otherwise
    // each command makes two calls for the params array and three for the checkouts, so two
    // commands make 10.
    for (const Case& c : {Case{"fixed", true, 2}, Case{"may change", false, 10}}) {
        SCOPED_TRACE(c.name);
        HostPtr host = openTestHost();
        ASSERT_TRUE(host);
        // Shared ownership, so each copy of the pixel function, including those held by the layer,
        // adds to the same counter.
        auto calls = std::make_shared<int>(0);
        const auto frames = [calls](float level) {
            return [calls, level](A_long time, A_u_long) {
                ++*calls;
                // Red tells both the layer and the time apart: level 0 gives 0 at time 0 and 0.25,
                // stored as 64, at time 1.
                return makeImage(kCompWidth, kCompHeight,
                                 {level + 0.25f * static_cast<float>(time), 0, 0, 1});
            };
        };
        composition(*host).layers[0] =
            codeLayer(1, "Emitter", kCompWidth, kCompHeight, frames(0.0f), c.fixed);
        const auto redAt = [&](A_long time) {
            // Stays -1 if the checkout fails, which no 8-bit channel can equal.
            int red = -1;
            inCommand(*host, [&](PF_InData& in) {
                vorlen::ParamCheckout p(in, 2, time, 1, 30);
                ASSERT_TRUE(p.ok());
                red = static_cast<const PF_Pixel8*>(p.def().u.ld.data)->red;
            });
            return red;
        };
        *calls = 0;
        // The second command shows whether frames outlive the command that converted them.
        for (int command = 0; command < 2; ++command)
            inCommand(*host, [&](PF_InData& in) {
                for (A_long time : {0, 1, 0}) {
                    vorlen::ParamCheckout p(in, 2, time, 1, 30);
                    ASSERT_TRUE(p.ok());
                    EXPECT_EQ(static_cast<const PF_Pixel8*>(p.def().u.ld.data)->red, time == 0 ? 0 : 64);
                }
            });
        // Has to be checked before the layer is replaced, because the new layer's frames add to
        // the same counter.
        EXPECT_EQ(*calls, c.expectedCalls);
        // Replaced under the same id: its own frames, however the old ones were kept.
        composition(*host).layers[0] =
            codeLayer(1, "Emitter", kCompWidth, kCompHeight, frames(0.5f), c.fixed);
        // The new layer's level 0.5 is stored as 128, while a frame left over from the old layer
        // would read 0.
        EXPECT_EQ(redAt(0), 128);
        EXPECT_LEDGER_BALANCED(*host);
    }
}

TEST(HostCheckout, LayersAtTheirTimes) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    Composition& comp = composition(*host);
    std::vector<Image> frames;
    // At 8 x 6 these frames differ in size from the composition, so the width check below shows
    // that the right layer was checked out.
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f}) frames.push_back(makeImage(8, 6, {v, v, v, 1}));
    comp.layers.push_back(sequenceLayer(2, "Sequence", frames, comp.timeScale, comp.timeStep));
    // Red equals the time in seconds, so the pixel reveals which instant the host asked for.
    comp.layers.push_back(codeLayer(3, "Clock", 4, 4, [](A_long time, A_u_long scale) {
        return makeImage(4, 4, {static_cast<float>(time) / scale, 0, 0, 1});
    }));
    // A layer parameter's value is the id of the chosen layer, not its position in the list.
    setValue(*host, 23, 2);  // "Mod Layer": the sequence
    setValue(*host, 45, 3);  // "Custom Layer": the code layer

    struct SequenceCase {
        A_long time;
        float expected;
    };
    inCommand(*host, [&](PF_InData& in) {
        // Tick 2 lands on the third frame, 0.5. Times outside the sequence take the nearest end:
        // 40 gives the last frame and -3 the first.
        for (const SequenceCase& c : {SequenceCase{0, 0.0f}, SequenceCase{2, 0.5f}, SequenceCase{3, 0.75f},
                                      SequenceCase{40, 0.75f}, SequenceCase{-3, 0.0f}}) {
            vorlen::ParamCheckout p(in, 23, c.time, 1, 30);
            ASSERT_TRUE(p.ok());
            ASSERT_EQ(p.def().u.ld.width, 8);
            // The half-step tolerance allows for rounding to whole numbers: 0.25 x 255 is 63.75,
            // stored as 64.
            EXPECT_NEAR(static_cast<const PF_Pixel8*>(p.def().u.ld.data)->red, c.expected * 255, 0.5)
                << c.time;
        }
        vorlen::ParamCheckout clock(in, 45, 15, 1, 30);
        ASSERT_TRUE(clock.ok());
        EXPECT_EQ(static_cast<const PF_Pixel8*>(clock.def().u.ld.data)->red, 128);  // 0.5 s
    });
    setValue(*host, 23, 0);  // no layer: the checkout succeeds without pixels
    inCommand(*host, [&](PF_InData& in) {
        vorlen::ParamCheckout p(in, 23, 0, 1, 30);
        ASSERT_TRUE(p.ok());
        // Code using such a checkout must test the data pointer, since ok() is true even with no
        // layer chosen.
        EXPECT_EQ(p.def().u.ld.data, nullptr);
        EXPECT_EQ(p.def().u.ld.width, 0);
    });
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostCheckout, FaultsAndTheLedger) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    Faults f;
    // Only index 2 is made to fail, so the slider checkout below must still succeed.
    f.failCheckoutIndices = {2};
    setFaults(*host, f);
    inCommand(*host, [&](PF_InData& in) {
        // Each guard here is a temporary that ends with its statement, so the successful one is
        // checked in before the next line runs.
        EXPECT_FALSE(vorlen::ParamCheckout(in, 2, 0, 1, 30).ok());
        EXPECT_TRUE(vorlen::ParamCheckout(in, kSimScale, 0, 1, 30).ok());
        EXPECT_FALSE(vorlen::ParamCheckout(in, 90, 0, 1, 30).ok());  // no such index
        EXPECT_FALSE(vorlen::ParamCheckout(in, -1, 0, 1, 30).ok());
    });
    // The injected failure plus the two bad indices, 90 and -1. The slider's success is not
    // counted.
    EXPECT_EQ(ledger(*host).failedCheckouts, 3);

    // Clears the earlier fault so each part runs with a single kind of failure.
    f = {};
    f.failAllCheckouts = true;
    setFaults(*host, f);
    inCommand(*host,
              [&](PF_InData& in) { EXPECT_FALSE(vorlen::ParamCheckout(in, kSimScale, 0, 1, 30).ok()); });

    f = {};
    // The exception has to pass out through the guard's constructor. The balanced ledger
    // afterwards shows that a checkout that threw does not count as open.
    f.throwBadAllocInCheckout = true;
    setFaults(*host, f);
    inCommand(*host,
              [&](PF_InData& in) { EXPECT_THROW(vorlen::ParamCheckout(in, 2, 0, 1, 30), std::bad_alloc); });
    EXPECT_LEDGER_BALANCED(*host);

    // A checkout left open is reported by name.
    setFaults(*host, {});
    // Drops the counts from the parts above, so the report names just the one checkout left open
    // below.
    resetLedger(*host);
    inCommand(*host, [&](PF_InData& in) {
        PF_ParamDef def{};
        // Calls the host directly instead of using the guard, so nothing checks the parameter back
        // in when the command ends.
        EXPECT_EQ(in.inter.checkout_param(in.effect_ref, 2, 0, 1, 30, &def), 0);
    });
    std::string open;
    EXPECT_FALSE(ledgerBalanced(*host, &open));
    EXPECT_NE(open.find("parameter checkouts: 1 checked out, 0 checked in"), std::string::npos) << open;
}

}  // namespace
}  // namespace vorlen::host::test
