// Stored project bytes reach the module through UNFLATTEN; from then on every
// callback, the snapshot's evaluation and the panel's records read them. Feed
// arbitrary bytes in and run each callback over the result.
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_data/records.h"
#include "fuzz_handles.h"
#include "gradient/arb_callbacks.h"
#include "gradient/evaluation.h"

namespace {

using namespace vorlen;

// Every call gets a zeroed PF_OutData. The callers ignore the returned error and go by the handles
// and sizes that were filled in.
PF_Err call(PF_InData& in, PF_ArbParamsExtra& extra) {
    PF_OutData out{};
    return handleArbCallback(&in, &out, nullptr, nullptr, &extra);
}

PF_ArbParamsExtra request(PF_FunctionSelector which, int32_t tag) {
    PF_ArbParamsExtra e{};
    e.which_function = which;
    e.refconPV = reinterpret_cast<void*>(static_cast<intptr_t>(tag));
    return e;
}

}  // namespace

// The first byte picks the tag, the second the print size, and the rest is the flattened value.
// The value is unflattened first, since every later request works on it or sets it against a fresh
// default.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The remainder picks the entry: a first byte of 6 gives 6 % 4 = 2, the colour gradient.
    static const int32_t kTags[] = {ArbTag_OpacityOverLife, ArbTag_ScaleOverLife, ArbTag_ColorGradient, 7};
    const int32_t tag = kTags[data[0] % 4];
    const A_u_long printSize = data[1];
    data += 2;
    size -= 2;

    // Declared here because the PF_InData keeps a pointer to it and must not outlive it.
    PF_UtilCallbacks utils;
    PF_InData in = fuzz::makeInData(utils);

    PF_ArbitraryH value = nullptr;
    PF_ArbParamsExtra e = request(PF_Arbitrary_UNFLATTEN_FUNC, tag);
    e.u.unflatten_func_params.buf_sizeLu = static_cast<A_u_long>(size);
    e.u.unflatten_func_params.flat_dataPV = data;
    e.u.unflatten_func_params.arbPH = &value;
    call(in, e);
    // When unflattening yields no handle there is nothing to test and nothing to dispose of yet.
    if (!value) return 0;

    PF_ArbitraryH fresh = nullptr;
    e = request(PF_Arbitrary_NEW_FUNC, tag);
    e.u.new_func_params.arbPH = &fresh;
    call(in, e);

    PF_ArbitraryH copy = nullptr;
    e = request(PF_Arbitrary_COPY_FUNC, tag);
    e.u.copy_func_params.src_arbH = value;
    e.u.copy_func_params.dst_arbPH = &copy;
    call(in, e);

    // Runs twice, with the value on the left and then on the right, as halfway mixing may read the
    // two sides differently. The mixed handle is freed directly, not through the dispose callback.
    for (PF_ArbitraryH left : {value, fresh}) {
        PF_ArbitraryH mixed = nullptr;
        e = request(PF_Arbitrary_INTERP_FUNC, tag);
        e.u.interp_func_params.left_arbH = left;
        e.u.interp_func_params.right_arbH = left == value ? fresh : value;
        e.u.interp_func_params.tF = 0.5;
        e.u.interp_func_params.interpPH = &mixed;
        call(in, e);
        fuzz::disposeHandle(mixed);
    }

    PF_ArbCompareResult result = PF_ArbCompare_EQUAL;
    e = request(PF_Arbitrary_COMPARE_FUNC, tag);
    e.u.compare_func_params.a_arbH = value;
    e.u.compare_func_params.b_arbH = fresh;
    e.u.compare_func_params.compareP = &result;
    call(in, e);

    A_u_long flatSize = 0;
    e = request(PF_Arbitrary_FLAT_SIZE_FUNC, tag);
    e.u.flat_size_func_params.arbH = value;
    e.u.flat_size_func_params.flat_data_sizePLu = &flatSize;
    call(in, e);
    // Sized by the callback's own answer, so a flatten that writes more than it announced runs
    // past the allocation, where the address sanitizer can see it.
    std::vector<uint8_t> flat(flatSize);
    e = request(PF_Arbitrary_FLATTEN_FUNC, tag);
    e.u.flatten_func_params.arbH = value;
    e.u.flatten_func_params.buf_sizeLu = flatSize;
    e.u.flatten_func_params.flat_dataPV = flat.data();
    call(in, e);

    // A print size of 0 still gets one byte of storage, so the callback receives a real pointer
    // along with the size 0.
    std::vector<char> text(printSize ? printSize : 1);
    e = request(PF_Arbitrary_PRINT_FUNC, tag);
    e.u.print_func_params.arbH = value;
    e.u.print_func_params.print_sizeLu = printSize;
    e.u.print_func_params.print_bufferPC = text.data();
    call(in, e);

    // What the render does with such a record.
    if (fuzz::handleSize(value) == sizeof(GradientRecord)) {
        GradientRecord g;
        // Copies the bytes into a local record; no unlock follows because these handles' unlock
        // does nothing.
        std::memcpy(&g, fuzz::lockHandle(value), sizeof g);
        float r, gr, b;
        // Covers both ends, points inside the range and points beyond it on either side.
        for (float x : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f}) evalGradient(g, x, r, gr, b);
    } else if (fuzz::handleSize(value) >= sizeof(LifeCurveRecord)) {
        LifeCurveRecord c;
        // The handle may be longer than the record here, so only the record's own bytes are
        // copied.
        std::memcpy(&c, fuzz::lockHandle(value), sizeof c);
        for (float x : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f}) (void)evalLifeCurve(c, x);
    }

    // A handle whose callback made nothing is still null and is passed to the dispose callback all
    // the same.
    for (PF_ArbitraryH h : {value, fresh, copy}) {
        e = request(PF_Arbitrary_DISPOSE_FUNC, tag);
        e.u.dispose_func_params.arbH = h;
        call(in, e);
    }
    return 0;
}
