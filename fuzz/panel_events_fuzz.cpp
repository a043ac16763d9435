// Effect-panel events with fuzzed records and coordinates: any bytes as the value of the gradient
// or a curve (also too short for its record), any control frame, pointer position, click count,
// modifiers and drag state, any event type and parameter index, a picker answer. Each event must
// return, write only inside the record, and leave no suite or lock open.
#include <algorithm>
#include <cstring>

#include "frame_data/records.h"
#include "fuzz_host.h"
#include "gradient/custom_ui_events.h"

namespace {

using namespace vorlen;
using vorlen::fuzz::FuzzHost;

PF_Rect fuzzRect(FuzzedDataProvider& data) {
    PF_Rect r;
    r.left = data.ConsumeIntegralInRange<A_long>(-64, 400);
    r.top = data.ConsumeIntegralInRange<A_long>(-64, 400);
    r.right = r.left + data.ConsumeIntegralInRange<A_long>(-8, 400);
    r.bottom = r.top + data.ConsumeIntegralInRange<A_long>(-8, 300);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    FuzzHost host;
    const PF_ParamIndex index = data.PickValueInArray<PF_ParamIndex>({40, 48, 52, 48, 40, 0, 41});
    const size_t recordSize =
        data.PickValueInArray<size_t>({sizeof(GradientRecord), sizeof(LifeCurveRecord), 0, 100,
                                       sizeof(GradientRecord), sizeof(LifeCurveRecord)});
    const std::vector<uint8_t> record = data.ConsumeBytes<uint8_t>(recordSize);

    PF_EventExtra extra{};
    extra.e_type = data.PickValueInArray<PF_EventType>(
        {PF_Event_DO_CLICK, PF_Event_DRAG, PF_Event_DRAW, PF_Event_ADJUST_CURSOR, PF_Event_IDLE});
    extra.effect_win.index = index;
    extra.effect_win.area = data.ConsumeIntegralInRange<A_long>(0, 3) ? PF_EA_CONTROL : PF_EA_NONE;
    extra.effect_win.current_frame = fuzzRect(data);
    const PF_Point point{data.ConsumeIntegralInRange<A_long>(-100, 800),
                         data.ConsumeIntegralInRange<A_long>(-100, 600)};
    if (extra.e_type == PF_Event_ADJUST_CURSOR) {
        extra.u.adjust_cursor.screen_point = point;
        extra.u.adjust_cursor.modifiers = data.ConsumeIntegral<A_long>();
    } else if (extra.e_type != PF_Event_DRAW) {
        PF_DoClickEventInfo& c = extra.u.do_click;
        c.screen_point = point;
        c.num_clicks = data.ConsumeIntegralInRange<A_long>(0, 3);
        c.modifiers = data.ConsumeIntegral<A_long>();
        for (A_long& r : c.continue_refcon) r = data.ConsumeIntegralInRange<A_long>(-2, 20);
    }
    host.pickedRed = data.ConsumeFloatingPoint<double>();

    PF_Handle value = nullptr;
    if (recordSize > 0 && data.ConsumeIntegralInRange(0, 7)) {
        value = host.utils.host_new_handle(recordSize);
        std::memset(*value, 0, recordSize);
        std::copy(record.begin(), record.end(), static_cast<uint8_t*>(*value));
    }
    PF_ParamDef& def = host.defs[static_cast<size_t>(index)];
    def.param_type = PF_Param_ARBITRARY_DATA;
    def.u.arb_d.value = value;

    PF_OutData out{};
    try {
        handleCustomUIEvent(&host.in, &out, host.params.data(), nullptr, &extra);
    } catch (...) {
        fuzz::fail("the event let an exception out");
    }
    host.expectBalanced("the event");
    if (def.u.arb_d.value != value) fuzz::fail("the event replaced the value handle");
    host.utils.host_dispose_handle(value);
    if (host.handles != 0) fuzz::fail("the event left a handle behind");
    return 0;
}
