/*
 * Turns the rows of the parameter table into host definitions, adds them in table order and then
 * registers the custom UI. paramsSetup walks the table and calls makeParamDef, which finds the row
 * again by id and lets its type choose the union member to fill. Default records for arbitrary
 * data are attached by paramsSetup, since making them needs the host. The first error from
 * add_param ends the setup.
 */
#include "entry/param_setup.h"

#include <cstdint>
#include <cstring>

#include "entry/param_table.h"
#include "frame_data/records.h"
#include "gradient/record_handles.h"

namespace vorlen {
namespace {

void fillFloatSlider(const ParamSpec& s, PF_FloatSliderDef& fs) {
    fs.value = s.dflt;
    fs.dephault = s.dflt;
    fs.valid_min = s.validMin;
    fs.valid_max = s.validMax;
    fs.slider_min = s.sliderMin;
    fs.slider_max = s.sliderMax;
    fs.precision = s.precision;
    fs.display_flags = s.percent ? PF_ValueDisplayFlag_PERCENT : PF_ValueDisplayFlag_NONE;
    fs.curve_tolerance = 0.05f;
}

void fillPopup(const ParamSpec& s, PF_PopupDef& pd) {
    // Bars stand between choices, so the count is one more than the bars: "A|B|C" gives 3, and an
    // empty string still gives 1. `choices` must not be null for a popup row.
    int16_t choices = 1;
    for (const char* c = s.choices; *c; ++c)
        if (*c == '|') ++choices;
    pd.value = static_cast<A_long>(s.dflt);
    pd.dephault = static_cast<A_short>(s.dflt);
    pd.num_choices = choices;
    pd.u.namesptr = s.choices;
}

}  // namespace

PF_ParamDef makeParamDef(int32_t id) {
    PF_ParamDef def;
    // Fields that no case below sets reach the host as zero, and the name's terminator depends on
    // this too.
    std::memset(&def, 0, sizeof def);
    const ParamSpec* spec = findParamSpec(id);
    // An unknown id gives an all-zero definition, not an error.
    if (!spec) return def;
    const ParamSpec& s = *spec;
    def.param_type = s.type;
    // Copies at most one byte less than the field holds, so a name that is cut still ends in a
    // zero.
    std::strncpy(def.name, s.name, sizeof def.name - 1);
    def.uu.id = s.id;
    switch (s.type) {
        case PF_Param_LAYER:
            def.u.ld.dephault = s.layerDefault;
            break;
        case PF_Param_POPUP:
            fillPopup(s, def.u.pd);
            break;
        case PF_Param_FLOAT_SLIDER:
            fillFloatSlider(s, def.u.fs_d);
            break;
        case PF_Param_ANGLE:
            // Angles are 16.16 fixed point: 90 degrees is stored as 90 * 65536 = 5898240.
            def.u.ad.value = static_cast<PF_Fixed>(s.dflt * 65536.0f);
            def.u.ad.dephault = def.u.ad.value;
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = s.dflt != 0.0f ? 1 : 0;
            def.u.bd.dephault = s.dflt != 0.0f ? 1 : 0;
            def.u.bd.u.nameptr = "";
            break;
        case PF_Param_ARBITRARY_DATA:
            def.ui_flags = PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;
            def.ui_width = s.uiWidth;
            def.ui_height = s.uiHeight;
            def.u.arb_d.id = s.id;
            // The tag itself is stored as the pointer value, not an address to follow; tagOf in
            // the arbitrary-data callbacks casts it back.
            def.u.arb_d.refconPV = reinterpret_cast<void*>(static_cast<intptr_t>(s.arbTag));
            break;
        default:
            break;
    }
    if (s.supervise) def.flags = PF_ParamFlag_SUPERVISE;
    return def;
}

PF_Err paramsSetup(const PF_InData& in, PF_OutData& out) {
    for (const ParamSpec& s : paramTable()) {
        PF_ParamDef def = makeParamDef(s.id);
        if (s.type == PF_Param_ARBITRARY_DATA) {
            // A missing handle is not fatal: the stages fall back to the built-in default.
            PF_Handle h = nullptr;
            makeDefaultRecordForTag(in, &h, s.arbTag);
            def.u.arb_d.dephault = h;
        }
        if (!in.inter.add_param) return PF_Err_INVALID_CALLBACK;
        // Index -1 appends, so the table order becomes the host's parameter order.
        const PF_Err err = in.inter.add_param(in.effect_ref, -1, &def);
        if (err != PF_Err_NONE) return err;
    }
    // Reached only when every row was accepted; an early return leaves num_params untouched.
    out.num_params = kParamCount;

    PF_CustomUIInfo ui;
    std::memset(&ui, 0, sizeof ui);
    // Asks for events in the effect's own controls; they arrive at dispatchCommand as
    // PF_Cmd_EVENT.
    ui.events = PF_CustomEFlag_EFFECT;
    if (!in.inter.register_ui) return PF_Err_INVALID_CALLBACK;
    return in.inter.register_ui(in.effect_ref, &ui);
}

}  // namespace vorlen
