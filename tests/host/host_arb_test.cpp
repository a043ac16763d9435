// Arbitrary-data values kept through the module's callbacks: defaults, raw
// records, keyframes, comparison, printing, saving and reopening, and no leaks.
#include <cstring>

#include "host_fixture.h"
#include "src/frame_data/records.h"

namespace vorlen::host::test {
namespace {

// Parameter ids of the three values held as raw records. They are read with arbBytesAt, so the id
// sweep in the reopen test skips them when it calls valueAt.
constexpr int32_t kScaleOverLife = 40, kColorGradient = 48, kOpacityOverLife = 52;

// Copies the object's memory as it stands, so comparing two results is an exact byte comparison.
// Record must be trivially copyable.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record& r) {
    std::vector<uint8_t> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

// The inverse of bytesOf. A wrong size records a failure but does not stop the test. The copy is
// then skipped and a zeroed record returned, so memcpy cannot read past the end of a short vector.
template <typename Record>
Record recordOf(const std::vector<uint8_t>& b) {
    Record r{};
    EXPECT_EQ(b.size(), sizeof r);
    if (b.size() == sizeof r) std::memcpy(&r, b.data(), sizeof r);
    return r;
}

// Starts from the default record so the fields not set here keep their default values. Both used
// stops carry the same colour, so either one shows it, and the third slot is cleared so nothing of
// the default's stop stays in the bytes.
vorlen::GradientRecord solidGradient(float r, float g, float b) {
    vorlen::GradientRecord rec = vorlen::defaultGradientRecord();
    rec.stopCount = 2;
    rec.stops[0] = {0, r, g, b};
    rec.stops[1] = {1, r, g, b};
    rec.stops[2] = {};
    return rec;
}

TEST(HostArbitraryData, DefaultsThroughNew) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(arbTextAt(*host, kColorGradient, 0), "0%,50%,100%");
    EXPECT_EQ(arbTextAt(*host, kScaleOverLife, 0), "200,200");
    EXPECT_EQ(arbTextAt(*host, kOpacityOverLife, 0), "100,100");
    EXPECT_EQ(arbBytesAt(*host, kColorGradient, 0), bytesOf(vorlen::defaultGradientRecord()));
    EXPECT_EQ(arbBytesAt(*host, kScaleOverLife, 0), bytesOf(vorlen::defaultLifeCurveRecord(2.0f)));
    // Both are life curves, but their defaults differ: one prints 200,200 and the other 100,100.
    EXPECT_EQ(compareArb(*host, kScaleOverLife, 0, kOpacityOverLife, 0), PF_ArbCompare_NOT_EQUAL);
    // With no keys set, the value at frame 30 is the one at frame 0.
    EXPECT_EQ(compareArb(*host, kColorGradient, 0, kColorGradient, 30), PF_ArbCompare_EQUAL);
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostArbitraryData, RawRecordsAndKeyframes) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    const auto red = solidGradient(1, 0, 0), blue = solidGradient(0, 0, 1);
    ASSERT_TRUE(setArbValue(*host, kColorGradient, &red, sizeof red));
    EXPECT_EQ(arbBytesAt(*host, kColorGradient, 7), bytesOf(red));
    EXPECT_FALSE(setArbValue(*host, kColorGradient, &red, 200));  // fits neither record: no value made
    EXPECT_EQ(arbBytesAt(*host, kColorGradient, 7), bytesOf(red));

    struct KeyCase {
        Interp interp;
        double frame;
        float red, blue;
    };
    // Red is keyed at frame 0 and blue at 10. Linear at 7.5 is three quarters of the way, giving
    // red 0.25 and blue 0.75, and frame 40 stays on the last key. Hold keeps red through frame 9
    // and switches at 10.
    for (const KeyCase& c : {KeyCase{Interp::Linear, 0, 1, 0}, KeyCase{Interp::Linear, 5, 0.5f, 0.5f},
                             KeyCase{Interp::Linear, 7.5, 0.25f, 0.75f}, KeyCase{Interp::Linear, 10, 0, 1},
                             KeyCase{Interp::Linear, 40, 0, 1}, KeyCase{Interp::Hold, 9, 1, 0},
                             KeyCase{Interp::Hold, 10, 0, 1}}) {
        // The host is shared by all cases, so setting a key at frame 0 or 10 again must replace
        // the earlier one along with its interpolation.
        ASSERT_TRUE(setArbKey(*host, kColorGradient, 0, &red, sizeof red, c.interp));
        ASSERT_TRUE(setArbKey(*host, kColorGradient, 10, &blue, sizeof blue, c.interp));
        const auto g = recordOf<vorlen::GradientRecord>(arbBytesAt(*host, kColorGradient, c.frame));
        EXPECT_FLOAT_EQ(g.stops[0].red, c.red) << c.frame;
        EXPECT_FLOAT_EQ(g.stops[1].blue, c.blue) << c.frame;
    }
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostArbitraryData, SavedInstanceReopensWithEveryValue) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    const auto green = solidGradient(0, 1, 0);
    vorlen::LifeCurveRecord curve = vorlen::defaultLifeCurveRecord(1.0f);
    // Moves one point off the default, so losing the curve on reload would show up in the byte
    // comparison.
    curve.pointY[1] = 0.25f;
    setArbKey(*host, kColorGradient, 0, &green, sizeof green);
    const auto white = solidGradient(1, 1, 1);
    setArbKey(*host, kColorGradient, 20, &white, sizeof white, Interp::Hold);
    setArbValue(*host, kOpacityOverLife, &curve, sizeof curve);
    setKey(*host, 17, 0, 100);
    setKey(*host, 17, 30, 900, Interp::Hold);
    setValue(*host, 41, 5);
    setValue(*host, 23, 1);
    const std::vector<uint8_t> saved = saveEffect(*host);

    HostPtr reopened = openTestHost();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(loadEffect(*reopened, saved));
    // Frame 0 is on the first keys, 10 lies between keys, 20 is on the gradient's second key and
    // 45 is past them all.
    for (double frame : {0.0, 10.0, 20.0, 45.0}) {
        for (int32_t id : {kScaleOverLife, kColorGradient, kOpacityOverLife})
            EXPECT_EQ(arbBytesAt(*reopened, id, frame), arbBytesAt(*host, id, frame)) << id << " @" << frame;
        for (int32_t id = 1; id <= 89; ++id) {
            if (id == kScaleOverLife || id == kColorGradient || id == kOpacityOverLife) continue;
            EXPECT_EQ(valueAt(*reopened, id, frame), valueAt(*host, id, frame)) << id << " @" << frame;
        }
    }
    // Saving the reopened instance must give the same bytes, which also covers state the value
    // reads above do not reach.
    EXPECT_EQ(saveEffect(*reopened), saved);

    // Damaged bytes are refused and change nothing.
    for (size_t cut : {size_t{0}, size_t{7}, saved.size() / 2, saved.size() - 1}) {
        // The cuts run from no bytes at all to just one byte short of the whole.
        EXPECT_FALSE(loadEffect(*reopened, std::vector<uint8_t>(saved.begin(), saved.begin() + cut))) << cut;
    }
    EXPECT_EQ(saveEffect(*reopened), saved);
    EXPECT_LEDGER_BALANCED(*reopened);
}

TEST(HostArbitraryData, RendersAndQueriesLeaveNoHandles) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    const auto red = solidGradient(1, 0, 0), blue = solidGradient(0, 0, 1);
    setArbKey(*host, kColorGradient, 0, &red, sizeof red);
    setArbKey(*host, kColorGradient, 10, &blue, sizeof blue);
    setValue(*host, 47, 3);  // "Color Mode": Over Life
    // Counted after the keys are set, so handles the stored values keep are part of the baseline
    // and only those left by the loop would change it.
    const int64_t handles = liveHandleCount(*host);
    // Repeated so a handle left behind on each pass adds up. The query results are dropped because
    // only the handle count matters here.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(render(*host, {.frame = 5.0 + i}).err, 0);
        arbBytesAt(*host, kColorGradient, 4);
        arbTextAt(*host, kColorGradient, 6);
        compareArb(*host, kColorGradient, 1, kColorGradient, 9);
    }
    EXPECT_EQ(liveHandleCount(*host), handles);
    EXPECT_LEDGER_BALANCED(*host);
}

}  // namespace
}  // namespace vorlen::host::test
