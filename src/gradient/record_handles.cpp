/*
 * Allocates host handles and fills them with default gradient or life-curve records. The public
 * functions choose the record and share one template that allocates, locks and copies.
 */
#include "gradient/record_handles.h"

#include <cstring>

#include "frame_data/records.h"
#include "host_calls/host_guards.h"

namespace vorlen {
namespace {

template <typename Record>
PF_Err makeRecordHandle(const PF_InData& in, PF_Handle* outHandle, const Record& record) {
    // The out handle is set before the null check, so a failed allocation leaves it null and not
    // at an old value.
    PF_Handle h =
        (in.utils && in.utils->host_new_handle) ? in.utils->host_new_handle(sizeof(Record)) : nullptr;
    *outHandle = h;
    if (!h) return PF_Err_OUT_OF_MEMORY;
    HandleLock lock(in, h);
    if (lock) {
        std::memset(lock.data(), 0, sizeof(Record));
        std::memcpy(lock.data(), &record, sizeof(Record));
    }
    return PF_Err_NONE;
}

}  // namespace

PF_Err makeDefaultGradient(const PF_InData& in, PF_Handle* outHandle) {
    return makeRecordHandle(in, outHandle, defaultGradientRecord());
}

PF_Err makeDefaultLifeCurve(const PF_InData& in, PF_Handle* outHandle, float valueRange) {
    return makeRecordHandle(in, outHandle, defaultLifeCurveRecord(valueRange));
}

PF_Err makeDefaultRecordForTag(const PF_InData& in, PF_Handle* outHandle, int32_t tag) {
    if (isGradientTag(tag)) return makeDefaultGradient(in, outHandle);
    // Every tag that is not a gradient tag gets a life curve, with the value range that belongs to
    // the tag.
    return makeDefaultLifeCurve(in, outHandle, defaultValueRangeForTag(tag));
}

}  // namespace vorlen
