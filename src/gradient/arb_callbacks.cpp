#include "gradient/arb_callbacks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame_data/records.h"
#include "gradient/evaluation.h"
#include "gradient/record_handles.h"
#include "host_calls/host_guards.h"

namespace vorlen {
namespace {

// The host hands the parameter's refcon back with every call; the parameter set stores the tag there.
int32_t tagOf(const PF_ArbParamsExtra& extra) {
    const void* refcon = extra.refconPV ? extra.refconPV : extra.u.new_func_params.refconPV;
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(refcon));
}

size_t recordSizeForTag(int32_t tag) {
    return isGradientTag(tag) ? kGradientRecordSize : kLifeCurveRecordSize;
}

// What a stored handle holds: exactly 140 bytes is a gradient, anything else (or nothing) a curve.
size_t recordSizeOfHandle(const PF_InData& in, PF_Handle h) {
    return handleSize(in, h) == kGradientRecordSize ? kGradientRecordSize : kLifeCurveRecordSize;
}

// Room for either record; bytes past the record actually loaded stay zero.
struct RecordBytes {
    alignas(8) unsigned char bytes[kLifeCurveRecordSize] = {};

    template <typename Record>
    Record as() const {
        Record r;
        std::memcpy(&r, bytes, sizeof r);
        return r;
    }
};

RecordBytes defaultRecordBytes(int32_t tag) {
    RecordBytes out;
    if (isGradientTag(tag)) {
        const GradientRecord g = defaultGradientRecord();
        std::memcpy(out.bytes, &g, sizeof g);
    } else {
        const LifeCurveRecord c = defaultLifeCurveRecord(defaultValueRangeForTag(tag));
        std::memcpy(out.bytes, &c, sizeof c);
    }
    return out;
}

enum class Load { Read, Substituted, NotLocked };

// Reads `size` bytes of a value. A handle holding fewer bytes (a gradient unflattened under a
// curve parameter, say) is never read past its end: the parameter's default record stands in
// for it, as the render's snapshot does. A handle that exists but does not lock reads nothing.
Load loadRecord(const PF_InData& in, PF_Handle h, size_t size, int32_t tag, RecordBytes& out) {
    if (!h) return Load::NotLocked;
    if (handleSize(in, h) < size) {
        out = defaultRecordBytes(tag);
        return Load::Substituted;
    }
    HandleLock lock(in, h);
    if (!lock) return Load::NotLocked;
    std::memcpy(out.bytes, lock.data(), size);
    return Load::Read;
}

PF_Err newRecord(const PF_InData& in, int32_t tag, PF_ArbitraryH* outHandle) {
    if (!outHandle) return PF_Err_BAD_CALLBACK_PARAM;
    return makeDefaultRecordForTag(in, outHandle, tag);
}

void disposeRecord(const PF_InData& in, PF_ArbitraryH h) {
    if (h && in.utils && in.utils->host_dispose_handle) in.utils->host_dispose_handle(h);
}

PF_Err copyRecord(const PF_InData& in, int32_t tag, PF_ArbitraryH src, PF_ArbitraryH* dst) {
    const PF_Err err = newRecord(in, tag, dst);
    if (err != PF_Err_NONE) return err;
    const size_t size = recordSizeForTag(tag);
    RecordBytes record;
    if (loadRecord(in, src, size, tag, record) == Load::NotLocked) return PF_Err_NONE;
    HandleLock lock(in, *dst);
    if (lock) std::memcpy(lock.data(), record.bytes, size);
    return PF_Err_NONE;
}

void reportFlatSize(const PF_InData& in, PF_ArbitraryH h, A_u_long* size) {
    if (size) *size = static_cast<A_u_long>(recordSizeOfHandle(in, h));
}

void flattenRecord(const PF_InData& in, int32_t tag, PF_ArbitraryH h, A_u_long bufferSize, void* buffer) {
    const size_t size = recordSizeOfHandle(in, h);
    if (!buffer || bufferSize < size) return;
    RecordBytes record;
    if (loadRecord(in, h, size, tag, record) == Load::NotLocked) return;
    std::memcpy(buffer, record.bytes, size);
}

// The kind comes from the stored size alone; sizes that fit neither kind give no record.
void unflattenRecord(const PF_InData& in, A_u_long bufferSize, const void* buffer, PF_ArbitraryH* outHandle) {
    if (!outHandle || !buffer || !in.utils || !in.utils->host_new_handle) return;
    size_t size = 0;
    if (bufferSize == kGradientRecordSize)
        size = kGradientRecordSize;
    else if (bufferSize >= kLifeCurveRecordSize)
        size = kLifeCurveRecordSize;
    else
        return;
    PF_Handle h = in.utils->host_new_handle(size);
    if (!h) return;
    {
        HandleLock lock(in, h);
        if (lock) {
            std::memcpy(lock.data(), buffer, size);
            *outHandle = h;
            return;
        }
    }
    // A handle whose bytes could not be written would hand out garbage.
    disposeRecord(in, h);
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

GradientRecord interpolateGradients(const GradientRecord& left, const GradientRecord& right, float t) {
    GradientRecord out = left;
    const int32_t n = std::min(usableStopCount(left), usableStopCount(right));
    for (int32_t k = 0; k < n; ++k) {
        const GradientStop& a = left.stops[k];
        const GradientStop& b = right.stops[k];
        out.stops[k] = {lerp(a.position, b.position, t), lerp(a.red, b.red, t), lerp(a.green, b.green, t),
                        lerp(a.blue, b.blue, t)};
    }
    return out;
}

// Left's points keep their places; each value moves toward the right curve's value there.
LifeCurveRecord interpolateCurves(const LifeCurveRecord& left, const LifeCurveRecord& right, float t) {
    LifeCurveRecord out = left;
    const int32_t n = usablePointCount(left);
    for (int32_t i = 0; i < n; ++i)
        out.pointY[i] = lerp(left.pointY[i], evalLifeCurve(right, left.pointX[i]), t);
    return out;
}

PF_Err interpolateRecords(const PF_InData& in, int32_t tag, PF_ArbitraryH left, PF_ArbitraryH right,
                          double tF, PF_ArbitraryH* outHandle) {
    const PF_Err err = newRecord(in, tag, outHandle);
    if (err != PF_Err_NONE) return err;
    const size_t size = recordSizeForTag(tag);
    RecordBytes a, b;
    if (loadRecord(in, left, size, tag, a) == Load::NotLocked) return PF_Err_NONE;
    if (loadRecord(in, right, size, tag, b) == Load::NotLocked) return PF_Err_NONE;
    HandleLock lock(in, *outHandle);
    if (!lock) return PF_Err_NONE;
    const float t = static_cast<float>(tF);
    if (isGradientTag(tag)) {
        const GradientRecord g = interpolateGradients(a.as<GradientRecord>(), b.as<GradientRecord>(), t);
        std::memcpy(lock.data(), &g, sizeof g);
    } else {
        const LifeCurveRecord c = interpolateCurves(a.as<LifeCurveRecord>(), b.as<LifeCurveRecord>(), t);
        std::memcpy(lock.data(), &c, sizeof c);
    }
    return PF_Err_NONE;
}

// Only equal or not: records have no order.
void compareRecords(const PF_InData& in, int32_t tag, PF_ArbitraryH a, PF_ArbitraryH b,
                    PF_ArbCompareResult* result) {
    if (!result) return;
    const size_t size = recordSizeOfHandle(in, a);
    RecordBytes ra, rb;
    const bool loaded = loadRecord(in, a, size, tag, ra) != Load::NotLocked &&
                        loadRecord(in, b, size, tag, rb) != Load::NotLocked;
    *result =
        loaded && std::memcmp(ra.bytes, rb.bytes, size) == 0 ? PF_ArbCompare_EQUAL : PF_ArbCompare_NOT_EQUAL;
}

// Writes items into a fixed buffer. Each item is cut to the room left; the count grows by the
// length the item needed, so the next check stops the loop. The arithmetic is signed: a buffer
// shorter than the reserve writes nothing, and the room left is always positive when printing.
struct BoundedPrinter {
    char* buffer;
    int64_t size;
    int64_t reserve;
    int64_t written = 0;

    bool roomForItem() const { return buffer && written < size - reserve; }
    void print(const char* format, const char* separator, double value) {
        const int n =
            std::snprintf(buffer + written, static_cast<size_t>(size - written), format, separator, value);
        written = n < 0 ? size : written + n;
    }
};

void printGradient(const GradientRecord& g, BoundedPrinter& p) {
    const int32_t n = usableStopCount(g);
    for (int32_t k = 0; k < n && p.roomForItem(); ++k)
        p.print("%s%.0f%%", k == 0 ? "" : ",", static_cast<double>(g.stops[k].position) * 100.0);
}

void printCurve(const LifeCurveRecord& c, BoundedPrinter& p) {
    const int32_t n = usablePointCount(c);
    for (int32_t i = 0; i < n && p.roomForItem(); ++i)
        p.print("%s%.0f", i == 0 ? "" : ",", static_cast<double>(c.pointY[i]) * 100.0);
}

void printRecord(const PF_InData& in, int32_t tag, PF_ArbitraryH h, A_u_long bufferSize, char* buffer) {
    const size_t size = recordSizeOfHandle(in, h);
    RecordBytes record;
    const Load load = loadRecord(in, h, size, tag, record);
    if (load == Load::NotLocked) return;
    // A stand-in default prints in its own kind's form.
    const bool gradient = load == Load::Substituted ? isGradientTag(tag) : size == kGradientRecordSize;
    BoundedPrinter printer{buffer, static_cast<int64_t>(bufferSize), gradient ? 16 : 8};
    if (gradient)
        printGradient(record.as<GradientRecord>(), printer);
    else
        printCurve(record.as<LifeCurveRecord>(), printer);
}

constexpr A_u_long kPrintSize = 128;

}  // namespace

PF_Err handleArbCallback(PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_ArbParamsExtra* extra) {
    if (!in || !extra) return PF_Err_BAD_CALLBACK_PARAM;
    const int32_t tag = tagOf(*extra);
    auto& u = extra->u;
    switch (extra->which_function) {
        case PF_Arbitrary_NEW_FUNC:
            return newRecord(*in, tag, u.new_func_params.arbPH);
        case PF_Arbitrary_DISPOSE_FUNC:
            disposeRecord(*in, u.dispose_func_params.arbH);
            return PF_Err_NONE;
        case PF_Arbitrary_COPY_FUNC:
            return copyRecord(*in, tag, u.copy_func_params.src_arbH, u.copy_func_params.dst_arbPH);
        case PF_Arbitrary_FLAT_SIZE_FUNC:
            reportFlatSize(*in, u.flat_size_func_params.arbH, u.flat_size_func_params.flat_data_sizePLu);
            return PF_Err_NONE;
        case PF_Arbitrary_FLATTEN_FUNC:
            flattenRecord(*in, tag, u.flatten_func_params.arbH, u.flatten_func_params.buf_sizeLu,
                          u.flatten_func_params.flat_dataPV);
            return PF_Err_NONE;
        case PF_Arbitrary_UNFLATTEN_FUNC:
            unflattenRecord(*in, u.unflatten_func_params.buf_sizeLu, u.unflatten_func_params.flat_dataPV,
                            u.unflatten_func_params.arbPH);
            return PF_Err_NONE;
        case PF_Arbitrary_INTERP_FUNC:
            return interpolateRecords(*in, tag, u.interp_func_params.left_arbH,
                                      u.interp_func_params.right_arbH, u.interp_func_params.tF,
                                      u.interp_func_params.interpPH);
        case PF_Arbitrary_COMPARE_FUNC:
            compareRecords(*in, tag, u.compare_func_params.a_arbH, u.compare_func_params.b_arbH,
                           u.compare_func_params.compareP);
            return PF_Err_NONE;
        case PF_Arbitrary_PRINT_SIZE_FUNC:
            if (u.print_size_func_params.print_sizePLu) *u.print_size_func_params.print_sizePLu = kPrintSize;
            return PF_Err_NONE;
        case PF_Arbitrary_PRINT_FUNC:
            printRecord(*in, tag, u.print_func_params.arbH, u.print_func_params.print_sizeLu,
                        u.print_func_params.print_bufferPC);
            return PF_Err_NONE;
        case PF_Arbitrary_SCAN_FUNC:
            // The text form is for display only; a typed value becomes the default.
            return newRecord(*in, tag, u.scan_func_params.arbPH);
        default:
            return PF_Err_NONE;
    }
}

}  // namespace vorlen
