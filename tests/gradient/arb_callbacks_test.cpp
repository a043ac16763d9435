// The arbitrary-data callbacks on a fake host: every function, the failure paths, and records
// from stored data that claim more than they hold.
#include "gradient/arb_callbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fake_handles.h"
#include "frame_data/records.h"
#include "gradient/evaluation.h"

namespace vorlen {
namespace {

using test::FakeHandles;

// The tag travels in the pointer value itself and nothing is ever dereferenced. It is widened to
// pointer size first, and tag 0 becomes a null pointer.
void* refcon(int32_t tag) { return reinterpret_cast<void*>(static_cast<intptr_t>(tag)); }

// The helpers below all reach the callback through here. The error is returned unchecked so that
// failure tests can look at it; helpers that return something else expect PF_Err_NONE themselves.
PF_Err call(FakeHandles& fake, PF_ArbParamsExtra& extra, int32_t tag) {
    extra.refconPV = refcon(tag);
    return handleArbCallback(&fake.in, nullptr, nullptr, nullptr, &extra);
}

// The new handle is reported only through `out`. Callers set it to null beforehand, so a call that
// creates nothing can be recognised.
PF_Err arbNew(FakeHandles& fake, int32_t tag, PF_Handle* out) {
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_NEW_FUNC;
    e.u.new_func_params.arbPH = out;
    return call(fake, e, tag);
}

PF_Err arbCopy(FakeHandles& fake, int32_t tag, PF_Handle src, PF_Handle* dst) {
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_COPY_FUNC;
    e.u.copy_func_params.src_arbH = src;
    e.u.copy_func_params.dst_arbPH = dst;
    return call(fake, e, tag);
}

// A `t` of 0 stands for the left value and 1 for the right: with a left curve of zeros, 0.25 gives
// a quarter of the right curve.
PF_Err arbInterp(FakeHandles& fake, int32_t tag, PF_Handle left, PF_Handle right, double t, PF_Handle* out) {
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_INTERP_FUNC;
    e.u.interp_func_params.left_arbH = left;
    e.u.interp_func_params.right_arbH = right;
    e.u.interp_func_params.tF = t;
    e.u.interp_func_params.interpPH = out;
    return call(fake, e, tag);
}

// The length passed on does not count the terminating NUL.
PF_Err arbScan(FakeHandles& fake, int32_t tag, const char* text, PF_Handle* out) {
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_SCAN_FUNC;
    e.u.scan_func_params.bufPC = text;
    e.u.scan_func_params.bytes_to_scanLu = static_cast<A_u_long>(std::strlen(text));
    e.u.scan_func_params.arbPH = out;
    return call(fake, e, tag);
}

// The tag is fixed because the answer comes from the handle's size: even under the gradient tag a
// null handle reports 268, the size of a curve record.
A_u_long flatSize(FakeHandles& fake, PF_Handle h) {
    A_u_long size = 0;
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_FLAT_SIZE_FUNC;
    e.u.flat_size_func_params.arbH = h;
    e.u.flat_size_func_params.flat_data_sizePLu = &size;
    EXPECT_EQ(call(fake, e, ArbTag_ColorGradient), PF_Err_NONE);
    return size;
}

// The buffer starts filled with 0xAB, so bytes the callback leaves alone can be told from bytes it
// wrote, even from zeros.
std::vector<uint8_t> flatten(FakeHandles& fake, int32_t tag, PF_Handle h, size_t bufferSize) {
    std::vector<uint8_t> buffer(bufferSize, 0xAB);
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_FLATTEN_FUNC;
    e.u.flatten_func_params.arbH = h;
    e.u.flatten_func_params.buf_sizeLu = static_cast<A_u_long>(bufferSize);
    e.u.flatten_func_params.flat_dataPV = buffer.data();
    EXPECT_EQ(call(fake, e, tag), PF_Err_NONE);
    return buffer;
}

// Null means that no record was made. That is no error for this callback: the expectation below
// holds for a size that fits neither kind and also when the host cannot create a handle.
PF_Handle unflatten(FakeHandles& fake, int32_t tag, const void* bytes, size_t size) {
    PF_Handle out = nullptr;
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_UNFLATTEN_FUNC;
    e.u.unflatten_func_params.buf_sizeLu = static_cast<A_u_long>(size);
    e.u.unflatten_func_params.flat_dataPV = bytes;
    e.u.unflatten_func_params.arbPH = &out;
    EXPECT_EQ(call(fake, e, tag), PF_Err_NONE);
    return out;
}

// The error code is checked here, so a handle that refuses to lock must still give an answer and
// not an error.
PF_ArbCompareResult compare(FakeHandles& fake, int32_t tag, PF_Handle a, PF_Handle b) {
    PF_ArbCompareResult result = PF_ArbCompare_LESS;  // neither answer the callback gives
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_COMPARE_FUNC;
    e.u.compare_func_params.a_arbH = a;
    e.u.compare_func_params.b_arbH = b;
    e.u.compare_func_params.compareP = &result;
    EXPECT_EQ(call(fake, e, tag), PF_Err_NONE);
    return result;
}

// Fills print buffers before a call, so that a byte still holding this value counts as untouched.
constexpr char kGuard = '\x5A';
constexpr size_t kGuardBytes = 64;

// Prints into a buffer of `size` bytes followed by guard bytes, and fails the test if anything
// past `size` was touched. Returns the buffer's bytes (up to the first NUL, or all of them).
std::string print(FakeHandles& fake, int32_t tag, PF_Handle h, size_t size) {
    std::vector<char> buffer(size + kGuardBytes, kGuard);
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_PRINT_FUNC;
    e.u.print_func_params.arbH = h;
    // The callback is told `size` only. The guard bytes behind it are real memory, so an overrun
    // shows up as a failed expectation and does not corrupt the heap.
    e.u.print_func_params.print_sizeLu = static_cast<A_u_long>(size);
    e.u.print_func_params.print_bufferPC = buffer.data();
    EXPECT_EQ(call(fake, e, tag), PF_Err_NONE);
    for (size_t i = size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "byte " << i << " written past a buffer of " << size;
        // One report per buffer is enough; the bytes after the first damaged one would only repeat
        // it.
        if (buffer[i] != kGuard) break;
    }
    // The search ends at `size`, so guard bytes never become part of the text. If nothing was
    // written there is no NUL and the result is the fill itself, which is why the tests of very
    // small buffers do not compare this string.
    const auto end = std::find(buffer.begin(), buffer.begin() + size, '\0');
    return std::string(buffer.begin(), end);
}

// Comparing bytes is stricter than comparing the used entries: unused slots, reserved fields and
// the selected index count too, and a NaN equals itself when its bits match.
template <typename Record>
bool sameBytes(const Record& a, const Record& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Fields other than the stops keep their default, including the selected index. Unused slots are
// zeroed so that whole records can be compared by bytes. The list must not be longer than the
// `stops` array, as nothing checks it here.
GradientRecord gradientWithStops(std::initializer_list<GradientStop> stops) {
    GradientRecord g = defaultGradientRecord();
    std::memset(g.stops, 0, sizeof g.stops);
    g.stopCount = 0;
    for (const GradientStop& s : stops) g.stops[g.stopCount++] = s;
    return g;
}

// The default curve has two points. Their values are cleared first so that a shorter list leaves
// none of them behind in slots beyond the count. The list must fit the arrays, which is not
// checked.
LifeCurveRecord curveWithPoints(std::initializer_list<std::pair<float, float>> points, float range = 1.0f) {
    LifeCurveRecord c = defaultLifeCurveRecord(range);
    c.pointCount = 0;
    c.pointX[1] = c.pointY[0] = c.pointY[1] = 0.0f;
    for (const auto& [x, y] : points) {
        c.pointX[c.pointCount] = x;
        c.pointY[c.pointCount] = y;
        ++c.pointCount;
    }
    return c;
}

// A fresh fake host for each test, so `failNew` and `failLock` set in one test do not reach the
// next. The check in TearDown also covers the failure paths: a callback that gives up halfway must
// still release what it has locked.
class ArbCallbacks : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_TRUE(fake.locksBalanced()) << fake.locks << " locks, " << fake.unlocks << " unlocks";
    }
    FakeHandles fake;
};

// An unknown tag, here 12345 or 0, is no error and gives a curve with range 1, the same as the
// opacity tag. The range in the gradient case is not used.
TEST_F(ArbCallbacks, NewMakesTheDefaultRecordOfTheTagsKind) {
    struct Case {
        int32_t tag;
        bool gradient;
        float valueRange;
    };
    for (const Case& c :
         {Case{ArbTag_ScaleOverLife, false, 2.0f}, Case{ArbTag_OpacityOverLife, false, 1.0f},
          Case{ArbTag_ColorGradient, true, 0.0f}, Case{12345, false, 1.0f}, Case{0, false, 1.0f}}) {
        SCOPED_TRACE(c.tag);
        PF_Handle h = nullptr;
        ASSERT_EQ(arbNew(fake, c.tag, &h), PF_Err_NONE);
        if (c.gradient) {
            ASSERT_EQ(fake.size(h), kGradientRecordSize);
            EXPECT_TRUE(sameBytes(fake.read<GradientRecord>(h), defaultGradientRecord()));
        } else {
            ASSERT_EQ(fake.size(h), kLifeCurveRecordSize);
            EXPECT_TRUE(sameBytes(fake.read<LifeCurveRecord>(h), defaultLifeCurveRecord(c.valueRange)));
        }
    }
}

TEST_F(ArbCallbacks, HandleCreationFailureIsOutOfMemoryAndLocksNothing) {
    PF_Handle src = fake.make(defaultGradientRecord());
    // Set only after the source exists, because from here on the fake creates no handles.
    fake.failNew = true;
    PF_Handle out = nullptr;
    EXPECT_EQ(arbNew(fake, ArbTag_ColorGradient, &out), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(arbCopy(fake, ArbTag_ColorGradient, src, &out), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(arbInterp(fake, ArbTag_ColorGradient, src, src, 0.5, &out), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(arbScan(fake, ArbTag_ColorGradient, "0%", &out), PF_Err_OUT_OF_MEMORY);
    const GradientRecord g = defaultGradientRecord();
    // Unlike the four calls above, unflatten reports no error on this path; the helper expects
    // PF_Err_NONE and only the null handle shows the failure.
    EXPECT_EQ(unflatten(fake, ArbTag_ColorGradient, &g, sizeof g), nullptr);
    EXPECT_EQ(out, nullptr);
    // With no lock taken, copy and interpolation must ask for the new handle before they lock
    // their sources. A change of that order would need an unlock on this path.
    EXPECT_EQ(fake.locks, 0);
}

TEST_F(ArbCallbacks, DisposeFreesTheHandle) {
    PF_Handle h = fake.make(defaultGradientRecord());
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_DISPOSE_FUNC;
    e.u.dispose_func_params.arbH = h;
    EXPECT_EQ(call(fake, e, ArbTag_ColorGradient), PF_Err_NONE);
    EXPECT_EQ(fake.liveHandles(), 0);
}

TEST_F(ArbCallbacks, CopyDuplicatesTheRecordAndFallsBackToTheDefault) {
    GradientRecord g = gradientWithStops({{0.2f, 0.1f, 0.2f, 0.3f}, {0.9f, 0.4f, 0.5f, 0.6f}});
    g.selectedStop = 1;
    PF_Handle src = fake.make(g);
    PF_Handle copy = nullptr;
    ASSERT_EQ(arbCopy(fake, ArbTag_ColorGradient, src, &copy), PF_Err_NONE);
    // The copy is a handle of its own, so disposing of one leaves the other usable.
    EXPECT_NE(copy, src);
    EXPECT_TRUE(sameBytes(fake.read<GradientRecord>(copy), g));

    // A source that does not lock gives the default of the tag's kind.
    fake.failLock.insert(src);
    // The source holds a gradient but the tag names a curve, which shows that the fallback follows
    // the tag and not the contents of the source.
    PF_Handle fallback = nullptr;
    ASSERT_EQ(arbCopy(fake, ArbTag_ScaleOverLife, src, &fallback), PF_Err_NONE);
    EXPECT_TRUE(sameBytes(fake.read<LifeCurveRecord>(fallback), defaultLifeCurveRecord(2.0f)));
}

TEST_F(ArbCallbacks, FlatSizeFollowsTheHandleSize) {
    struct Case {
        size_t handleSize;
        A_u_long flat;
    };
    // Only a handle of exactly 140 bytes counts as a gradient. Any other size tried here, smaller
    // or larger than a curve record, is reported as 268.
    for (const Case& c : {Case{140, 140}, Case{268, 268}, Case{200, 268}, Case{300, 268}}) {
        std::vector<uint8_t> bytes(c.handleSize, 0);
        EXPECT_EQ(flatSize(fake, fake.make(bytes.data(), bytes.size())), c.flat) << c.handleSize;
    }
    EXPECT_EQ(flatSize(fake, nullptr), 268u);
}

TEST_F(ArbCallbacks, FlattenAndUnflattenRoundTrip) {
    LifeCurveRecord c = curveWithPoints({{0.0f, 0.3f}, {0.4f, 1.7f}, {1.0f, 0.0f}}, 2.0f);
    // A value outside the points shows that the whole record makes the trip, not just the entries
    // in use.
    c.reservedA[5] = 7.0f;
    const std::vector<uint8_t> flat = flatten(fake, ArbTag_ScaleOverLife, fake.make(c), 268);
    PF_Handle back = unflatten(fake, ArbTag_ScaleOverLife, flat.data(), flat.size());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameBytes(fake.read<LifeCurveRecord>(back), c));

    // A buffer smaller than the record gets nothing.
    const std::vector<uint8_t> small =
        flatten(fake, ArbTag_ColorGradient, fake.make(defaultGradientRecord()), 139);
    // At 139 bytes, one short of a gradient record, the record is not cut to fit: the fill is
    // intact and the helper has still seen PF_Err_NONE.
    EXPECT_EQ(small, std::vector<uint8_t>(139, 0xAB));
}

TEST_F(ArbCallbacks, UnflattenChoosesTheKindFromTheSizeAlone) {
    std::vector<uint8_t> bytes(300);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a shifted or
    // shortened copy is noticed. The bytes form no sensible record, which shows that the contents
    // are taken as they are.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    struct Case {
        size_t size;
        size_t handleSize;  // 0: no record
    };
    // Exactly 140 bytes make a gradient, and 268 or more make a curve from the first 268 bytes.
    // 200 is too long for the one and too short for the other, so it gives no record, as do 0 and
    // 139.
    for (const Case& c :
         {Case{140, 140}, Case{200, 0}, Case{268, 268}, Case{300, 268}, Case{0, 0}, Case{139, 0}}) {
        SCOPED_TRACE(c.size);
        // The curve tag does not stop a 140-byte value from becoming a gradient record.
        PF_Handle h = unflatten(fake, ArbTag_OpacityOverLife, bytes.data(), c.size);
        if (c.handleSize == 0) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(fake.bytes(h), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.handleSize));
    }
}

// Stops are paired by index, not by position. Only the first three exist on both sides and are
// blended; the left gradient's last two are carried over unchanged, so the count stays five.
TEST_F(ArbCallbacks, InterpolatesTheCommonStopsOfTwoGradients) {
    const GradientRecord left = gradientWithStops({{0.0f, 1.0f, 0.0f, 0.0f},
                                                   {0.2f, 0.0f, 1.0f, 0.0f},
                                                   {0.4f, 0.0f, 0.0f, 1.0f},
                                                   {0.6f, 0.5f, 0.5f, 0.5f},
                                                   {0.8f, 0.2f, 0.3f, 0.4f}});
    GradientRecord right =
        gradientWithStops({{0.2f, 0.0f, 1.0f, 1.0f}, {0.6f, 1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
    right.selectedStop = 2;
    PF_Handle out = nullptr;
    ASSERT_EQ(arbInterp(fake, ArbTag_ColorGradient, fake.make(left), fake.make(right), 0.5, &out),
              PF_Err_NONE);
    const GradientRecord g = fake.read<GradientRecord>(out);
    EXPECT_EQ(g.stopCount, 5);
    EXPECT_EQ(g.selectedStop, left.selectedStop);
    // Worked out at t = 0.5: the first positions 0.0 and 0.2 give 0.1, the third ones 0.4 and 1.0
    // give 0.7, and the first red values 1 and 0 give 0.5.
    const GradientStop halfway[] = {
        {0.1f, 0.5f, 0.5f, 0.5f}, {0.4f, 0.5f, 0.5f, 0.0f}, {0.7f, 0.5f, 0.5f, 1.0f}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(g.stops[k].position, halfway[k].position) << k;
        EXPECT_FLOAT_EQ(g.stops[k].red, halfway[k].red) << k;
        EXPECT_FLOAT_EQ(g.stops[k].green, halfway[k].green) << k;
        EXPECT_FLOAT_EQ(g.stops[k].blue, halfway[k].blue) << k;
    }
    // The left gradient's last two stops have no partner and must be copied bit for bit, hence no
    // tolerance here.
    EXPECT_EQ(std::memcmp(&g.stops[3], &left.stops[3], 2 * sizeof(GradientStop)), 0);
}

TEST_F(ArbCallbacks, InterpolatesCurvesAtTheLeftPointsTowardTheRightCurve) {
    // The left curve is zero throughout, so the result is simply t times the right curve. The
    // middle points lie at 0.3 and 0.5 on purpose: pairing by index would take the right curve's
    // peak, whereas the right curve has to be evaluated at 0.3.
    const LifeCurveRecord left = curveWithPoints({{0.0f, 0.0f}, {0.3f, 0.0f}, {1.0f, 0.0f}}, 2.0f);
    const LifeCurveRecord right = curveWithPoints({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}, 1.0f);
    PF_Handle out = nullptr;
    ASSERT_EQ(arbInterp(fake, ArbTag_ScaleOverLife, fake.make(left), fake.make(right), 0.25, &out),
              PF_Err_NONE);
    const LifeCurveRecord c = fake.read<LifeCurveRecord>(out);
    EXPECT_EQ(c.pointCount, 3);
    // The range comes from the left curve; the right one has 1.
    EXPECT_EQ(c.valueRange, 2.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.pointX[i], left.pointX[i]);
        EXPECT_FLOAT_EQ(c.pointY[i], 0.25f * evalLifeCurve(right, left.pointX[i])) << i;
    }
    // Guards the loop above, which would also pass if both sides were zero at the middle point.
    EXPECT_GT(c.pointY[1], 0.0f);
}

// One value that cannot be locked is enough to drop both. The blend would be flat at 0.5, while
// the default opacity curve is 1.0, so the two outcomes cannot be confused. The lock already taken
// on the left value must be released, which TearDown checks.
TEST_F(ArbCallbacks, InterpolationWithAnUnlockableValueGivesTheDefault) {
    PF_Handle left = fake.make(curveWithPoints({{0.0f, 0.2f}, {1.0f, 0.2f}}));
    PF_Handle right = fake.make(curveWithPoints({{0.0f, 0.8f}, {1.0f, 0.8f}}));
    fake.failLock.insert(right);
    PF_Handle out = nullptr;
    ASSERT_EQ(arbInterp(fake, ArbTag_OpacityOverLife, left, right, 0.5, &out), PF_Err_NONE);
    EXPECT_TRUE(sameBytes(fake.read<LifeCurveRecord>(out), defaultLifeCurveRecord(1.0f)));
}

TEST_F(ArbCallbacks, CompareReportsOnlyEqualOrNotEqual) {
    const GradientRecord base = defaultGradientRecord();
    GradientRecord unusedSlot = base;
    // The default gradient has three stops, so slot 6 is never drawn from, yet a difference there
    // still makes the records unequal.
    unusedSlot.stops[6].red = 0.5f;
    GradientRecord selected = base;
    selected.selectedStop = 0;
    // Two separate handles with the same bytes are equal: the contents are compared, not the
    // handles.
    EXPECT_EQ(compare(fake, ArbTag_ColorGradient, fake.make(base), fake.make(base)), PF_ArbCompare_EQUAL);
    EXPECT_EQ(compare(fake, ArbTag_ColorGradient, fake.make(base), fake.make(unusedSlot)),
              PF_ArbCompare_NOT_EQUAL);
    EXPECT_EQ(compare(fake, ArbTag_ColorGradient, fake.make(base), fake.make(selected)),
              PF_ArbCompare_NOT_EQUAL);

    // The bytes are the same as the base, so only the failed lock can make this unequal.
    PF_Handle locked = fake.make(base);
    fake.failLock.insert(locked);
    EXPECT_EQ(compare(fake, ArbTag_ColorGradient, fake.make(base), locked), PF_ArbCompare_NOT_EQUAL);
}

TEST_F(ArbCallbacks, PrintsTheKeyframeText) {
    struct Case {
        const char* name;
        PF_Handle handle;
        int32_t tag;
        size_t size;
        const char* text;
    };
    PF_Handle gradient = fake.make(defaultGradientRecord());
    // Gradients print their stop positions as percentages, curves print their values times 100
    // without a sign: the default scale of 2.0 becomes 200. With 20 bytes the second item is still
    // started, because the 2 characters of the first are below the limit of 4.
    const Case cases[] = {
        {"default gradient", gradient, ArbTag_ColorGradient, 128, "0%,50%,100%"},
        {"scale over life", fake.make(defaultLifeCurveRecord(2.0f)), ArbTag_ScaleOverLife, 128, "200,200"},
        {"opacity over life", fake.make(defaultLifeCurveRecord(1.0f)), ArbTag_OpacityOverLife, 128,
         "100,100"},
        // The third item is not started: 6 characters reach 20 - 16.
        {"20-byte buffer", gradient, ArbTag_ColorGradient, 20, "0%,50%"},
    };
    for (const Case& c : cases) EXPECT_EQ(print(fake, c.tag, c.handle, c.size), c.text) << c.name;

    // No handle is set for this call: the size is a fixed answer and does not depend on the value
    // to be printed.
    A_u_long size = 0;
    PF_ArbParamsExtra e{};
    e.which_function = PF_Arbitrary_PRINT_SIZE_FUNC;
    e.u.print_size_func_params.print_sizePLu = &size;
    EXPECT_EQ(call(fake, e, ArbTag_ColorGradient), PF_Err_NONE);
    EXPECT_EQ(size, 128u);
}

// An item needs more than 16 bytes of room to be started, so here not even a terminating NUL is
// written. The buffer is therefore compared as a whole, and `print` cannot be used, since it
// checks only the bytes past `size`.
TEST_F(ArbCallbacks, PrintIntoABufferOfAtMost16BytesWritesNothingAtAll) {
    PF_Handle gradient = fake.make(defaultGradientRecord());
    for (size_t size = 0; size <= 16; ++size) {
        std::vector<char> buffer(size + kGuardBytes, kGuard);
        PF_ArbParamsExtra e{};
        e.which_function = PF_Arbitrary_PRINT_FUNC;
        e.u.print_func_params.arbH = gradient;
        e.u.print_func_params.print_sizeLu = static_cast<A_u_long>(size);
        e.u.print_func_params.print_bufferPC = buffer.data();
        EXPECT_EQ(call(fake, e, ArbTag_ColorGradient), PF_Err_NONE);
        EXPECT_EQ(buffer, std::vector<char>(size + kGuardBytes, kGuard)) << size;
    }
}

// Values whose text is long (huge or non-finite) never push the writing past the buffer,
// whatever its size.
TEST_F(ArbCallbacks, PrintNeverWritesPastTheBuffer) {
    // Times 100 this is about 3.4e40, too large for a float, and prints with 41 digits. With a
    // minus sign, a comma and a percent sign a single item is far longer than the 16 bytes kept in
    // reserve.
    const float big = std::numeric_limits<float>::max();
    LifeCurveRecord wild = curveWithPoints({{0.0f, big},
                                            {0.1f, -big},
                                            {0.2f, std::numeric_limits<float>::infinity()},
                                            {0.3f, std::nanf("")},
                                            {0.4f, big},
                                            {0.5f, -big}});
    GradientRecord wideGradient = defaultGradientRecord();
    wideGradient.stopCount = 8;
    for (GradientStop& s : wideGradient.stops) s.position = -big;
    PF_Handle curve = fake.make(wild);
    PF_Handle gradient = fake.make(wideGradient);
    // Going through the sizes one by one puts the end of the buffer at each possible place inside
    // the long items, where a wrong length would show.
    for (size_t size = 0; size <= 200; ++size) {
        SCOPED_TRACE(size);
        const std::string curveText = print(fake, ArbTag_ScaleOverLife, curve, size);
        const std::string gradientText = print(fake, ArbTag_ColorGradient, gradient, size);
        // The longest first item has 41 digits, a sign and a percent sign, 43 characters together,
        // so 60 bytes hold it. Smaller buffers are checked for overruns only, which `print` does
        // itself.
        if (size >= 60) {
            // The first item is always whole when there is room for it.
            EXPECT_EQ(curveText.substr(0, 3), "340") << curveText;
            EXPECT_EQ(gradientText.substr(0, 4), "-340") << gradientText;
        }
    }
}

// Counts from stored data may claim more entries than the arrays hold, or be negative.
TEST_F(ArbCallbacks, CountsBeyondTheArraysAreCutToTheirCapacity) {
    // 9 is just past the eight gradient slots. The negative counts are read as unsigned, so -1
    // becomes 4294967295 and is cut to the capacity; it does not mean an empty record.
    for (int32_t count : {9, 1000, -1, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(count);
        GradientRecord left = defaultGradientRecord();
        left.stopCount = count;
        left.selectedStop = 1234;
        for (int k = 0; k < kMaxGradientStops; ++k) left.stops[k] = {k / 8.0f, 0.0f, 0.0f, 0.0f};
        GradientRecord right = left;
        for (GradientStop& s : right.stops) s.red = 1.0f;
        PF_Handle out = nullptr;
        ASSERT_EQ(arbInterp(fake, ArbTag_ColorGradient, fake.make(left), fake.make(right), 0.5, &out),
                  PF_Err_NONE);
        const GradientRecord g = fake.read<GradientRecord>(out);
        // Red is 0 on the left and 1 on the right, so a slot that was skipped or only copied would
        // not show 0.5.
        for (int k = 0; k < kMaxGradientStops; ++k) EXPECT_FLOAT_EQ(g.stops[k].red, 0.5f) << k;
        EXPECT_EQ(g.selectedStop, 1234);
        // Positions are k / 8, so several percentages end in exactly .5 and go to the even
        // neighbour: 12.5 prints as 12, 37.5 as 38, 62.5 as 62 and 87.5 as 88.
        EXPECT_EQ(print(fake, ArbTag_ColorGradient, fake.make(left), 128), "0%,12%,25%,38%,50%,62%,75%,88%");

        LifeCurveRecord curve = defaultLifeCurveRecord(1.0f);
        curve.pointCount = count;
        for (int i = 0; i < kMaxCurvePoints; ++i) {
            curve.pointX[i] = i / 15.0f;
            // Prints as a single 1, which keeps the text of a full curve short enough for the
            // 128-byte buffer.
            curve.pointY[i] = 0.01f;
        }
        curve.reservedA[0] = 42.0f;
        ASSERT_EQ(arbInterp(fake, ArbTag_OpacityOverLife, fake.make(curve), fake.make(curve), 0.5, &out),
                  PF_Err_NONE);
        // Reserved data is carried through interpolation, and the capped point loop has not run
        // over it.
        EXPECT_EQ(fake.read<LifeCurveRecord>(out).reservedA[0], 42.0f);
        // Mirrors the rule under test: the count is taken as unsigned and then capped, so both
        // negative counts give a full curve.
        const uint32_t points = std::min<uint32_t>(static_cast<uint32_t>(count), kMaxCurvePoints);
        std::string ones = "1";
        for (uint32_t i = 1; i < points; ++i) ones += ",1";
        EXPECT_EQ(print(fake, ArbTag_OpacityOverLife, fake.make(curve), 128), ones);
    }
}

// A gradient unflattened under a curve parameter is 140 bytes: the callbacks that read a curve
// from it use the parameter's default curve instead of reading past its end.
TEST_F(ArbCallbacks, AGradientUnderACurveParameterReadsAsTheDefaultCurve) {
    const GradientRecord g = defaultGradientRecord();
    PF_Handle small = unflatten(fake, ArbTag_ScaleOverLife, &g, sizeof g);
    // The tag names a curve, but the handle really is only 140 bytes; the rest of the test depends
    // on this.
    ASSERT_EQ(fake.size(small), kGradientRecordSize);
    const LifeCurveRecord scaleDefault = defaultLifeCurveRecord(2.0f);

    PF_Handle copy = nullptr;
    ASSERT_EQ(arbCopy(fake, ArbTag_ScaleOverLife, small, &copy), PF_Err_NONE);
    EXPECT_TRUE(sameBytes(fake.read<LifeCurveRecord>(copy), scaleDefault));

    const LifeCurveRecord right = curveWithPoints({{0.0f, 0.0f}, {1.0f, 0.0f}});
    PF_Handle interp = nullptr;
    ASSERT_EQ(arbInterp(fake, ArbTag_ScaleOverLife, small, fake.make(right), 0.5, &interp), PF_Err_NONE);
    const LifeCurveRecord c = fake.read<LifeCurveRecord>(interp);
    EXPECT_EQ(c.pointCount, 2);
    // Halfway between the default scale of 2.0 and the right curve's 0.0. The small handle's own
    // bytes play no part.
    EXPECT_FLOAT_EQ(c.pointY[0], 1.0f);
    EXPECT_FLOAT_EQ(c.pointY[1], 1.0f);

    PF_Handle wide = fake.make(scaleDefault);
    // The small handle reads as the default curve, so it equals a real default curve although the
    // two handles differ in size and contents.
    EXPECT_EQ(compare(fake, ArbTag_ScaleOverLife, wide, small), PF_ArbCompare_EQUAL);
    EXPECT_EQ(compare(fake, ArbTag_ScaleOverLife, fake.make(right), small), PF_ArbCompare_NOT_EQUAL);

    // Printed by its size, it is a gradient; a handle too small for either kind prints the default.
    EXPECT_EQ(print(fake, ArbTag_ScaleOverLife, small, 128), "0%,50%,100%");
    // 64 bytes are too few for either kind, so the tag decides again and the 0xFF bytes never
    // reach the text or the flattened data.
    std::vector<uint8_t> stub(64, 0xFF);
    EXPECT_EQ(print(fake, ArbTag_ScaleOverLife, fake.make(stub.data(), stub.size()), 128), "200,200");
    // Both sides must be a full default curve record; a short or partly filled one would still
    // show the helper's fill bytes.
    EXPECT_EQ(flatten(fake, ArbTag_ScaleOverLife, fake.make(stub.data(), stub.size()), 268),
              flatten(fake, ArbTag_ScaleOverLife, wide, 268));
}

// Text that cannot be parsed is no error, and neither is an empty one. Even the text that print
// gives for a curve has no effect under the gradient tag, so printing and scanning do not
// round-trip.
TEST_F(ArbCallbacks, ScanIgnoresTheTextAndGivesTheDefault) {
    for (const char* text : {"", "0%,50%,100%", "garbage", "200,200"}) {
        PF_Handle out = nullptr;
        ASSERT_EQ(arbScan(fake, ArbTag_ColorGradient, text, &out), PF_Err_NONE);
        EXPECT_TRUE(sameBytes(fake.read<GradientRecord>(out), defaultGradientRecord())) << text;
        ASSERT_EQ(arbScan(fake, ArbTag_ScaleOverLife, text, &out), PF_Err_NONE);
        EXPECT_TRUE(sameBytes(fake.read<LifeCurveRecord>(out), defaultLifeCurveRecord(2.0f))) << text;
    }
}

// A selector the callback does not know must be accepted without an error and without creating a
// handle.
TEST_F(ArbCallbacks, UnknownFunctionsDoNothing) {
    PF_ArbParamsExtra e{};
    e.which_function = static_cast<PF_FunctionSelector>(99);
    EXPECT_EQ(call(fake, e, ArbTag_ColorGradient), PF_Err_NONE);
    EXPECT_EQ(fake.made, 0);
}

}  // namespace
}  // namespace vorlen
