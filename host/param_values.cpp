// The effect instance's scalar values: constant or keyframed tracks in the
// host's units, and the definitions filled with them at a frame.
#include <algorithm>
#include <cmath>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

PF_ParamType typeOf(const Host& host, int32_t paramId) {
    // An unknown id gives PF_Param_RESERVED, which matches none of the types tested here, so
    // callers take their default path instead of failing.
    const ParamDefinition* d = paramDefinition(host, paramId);
    return d ? d->def.param_type : PF_Param_RESERVED;
}

// Popups, checkboxes and layers take the value of the last key at or before the frame.
bool stepsBetweenKeys(PF_ParamType type) {
    return type == PF_Param_POPUP || type == PF_Param_CHECKBOX || type == PF_Param_LAYER;
}

// Keys must be in ascending frame order, because the last match wins. A frame before the first key
// takes the first key's value. With keys 1 at frame 0 and 3 at frame 10, frame 9.5 gives 1 and
// frame 10 gives 3.
double steppedValue(const Track& track, double frame) {
    if (track.keys.empty()) return 0;
    const Key* chosen = &track.keys.front();
    for (const Key& k : track.keys)
        if (k.frame <= frame) chosen = &k;
    return chosen->value;
}

ParamValue* valueSlot(Host& host, int32_t paramId) {
    // Parameter ids start at 1, so slot 0 is never handed out. The upper bound also covers calls
    // made before the values are initialised, when the vector is empty.
    if (paramId < 1 || static_cast<size_t>(paramId) >= host.values.size()) return nullptr;
    return &host.values[static_cast<size_t>(paramId)];
}

const ParamValue* valueSlot(const Host& host, int32_t paramId) {
    if (paramId < 1 || static_cast<size_t>(paramId) >= host.values.size()) return nullptr;
    return &host.values[static_cast<size_t>(paramId)];
}

double rawValueAt(const Host& host, int32_t paramId, double frame) {
    const ParamValue* v = valueSlot(host, paramId);
    if (!v) return 0;
    return stepsBetweenKeys(typeOf(host, paramId)) ? steppedValue(v->track, frame)
                                                   : trackValue(v->track, frame);
}

double defaultValue(const PF_ParamDef& def) {
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            return def.u.fs_d.value;
        case PF_Param_ANGLE:
            // Angles are 16.16 fixed point in the definition and degrees in the track: 5898240 /
            // 65536 = 90.
            return def.u.ad.value / 65536.0;
        case PF_Param_POPUP:
            return def.u.pd.value;
        case PF_Param_CHECKBOX:
            return def.u.bd.value;
        case PF_Param_LAYER:
            return def.u.ld.dephault;  // PF_LayerDefault_MYSELF (-1) or none (0)
        default:
            return 0;
    }
}

A_long toLong(double v) {
    // NaN and infinity have no integer to round to, so they become 0. Finite values round half
    // away from zero and are then clamped: 2.5 gives 3, 3e9 gives 2147483647.
    if (!std::isfinite(v)) return 0;
    return static_cast<A_long>(std::clamp(std::llround(v), -2147483647LL, 2147483647LL));
}

}  // namespace

bool isArbParam(const Host& host, int32_t paramId) {
    return typeOf(host, paramId) == PF_Param_ARBITRARY_DATA;
}

void initialiseValues(Host& host) {
    // This has to come before the assign below, which overwrites the entries holding the old
    // arbitrary-data handles.
    disposeAllArbValues(host);
    // One extra slot lets an id index the values directly, while its definition sits at id - 1.
    host.values.assign(host.definitions.size() + 1, ParamValue{});
    for (int32_t id = 1; id < static_cast<int32_t>(host.values.size()); ++id) {
        const PF_ParamDef& def = host.definitions[static_cast<size_t>(id) - 1].def;
        ParamValue& v = host.values[static_cast<size_t>(id)];
        if (def.param_type == PF_Param_ARBITRARY_DATA) {
            PF_Handle h = nullptr;
            PF_ArbParamsExtra extra{};
            extra.which_function = PF_Arbitrary_NEW_FUNC;
            extra.id = id;
            extra.refconPV = def.u.arb_d.refconPV;
            extra.u.new_func_params.refconPV = def.u.arb_d.refconPV;
            extra.u.new_func_params.arbPH = &h;
            // If the callback fails or leaves the handle null, the parameter keeps an empty key
            // list and setup carries on with the next one.
            if (callArbCallback(host, extra) == PF_Err_NONE && h)
                v.arbKeys.push_back(ArbKey{0, h, Interp::Linear});
        } else {
            v.track = constantTrack(defaultValue(def));
        }
    }
}

// Unknown ids and arbitrary-data parameters are ignored silently.
void setValue(Host& host, int32_t paramId, double value) {
    ParamValue* v = valueSlot(host, paramId);
    if (!v || isArbParam(host, paramId)) return;
    v->track = constantTrack(value);
    v->keyframed = false;
}

void setKey(Host& host, int32_t paramId, double frame, double value, Interp interp) {
    ParamValue* v = valueSlot(host, paramId);
    if (!v || isArbParam(host, paramId)) return;
    // Until the first key is set, the track holds the constant. Clearing it keeps that old value
    // from mixing with the new keys.
    if (!v->keyframed) v->track.keys.clear();
    v->keyframed = true;
    setKey(v->track, frame, value, interp);
}

void setTrack(Host& host, int32_t paramId, Track track) {
    ParamValue* v = valueSlot(host, paramId);
    if (!v || isArbParam(host, paramId)) return;
    // steppedValue depends on this order. Keys that share a frame may end up in either order,
    // since the sort is not stable.
    std::sort(track.keys.begin(), track.keys.end(),
              [](const Key& a, const Key& b) { return a.frame < b.frame; });
    // Counted before the move empties the argument. A track with a single key counts as constant,
    // so a later setKey replaces that key instead of adding to it.
    v->keyframed = track.keys.size() > 1;
    v->track = std::move(track);
}

double valueAt(const Host& host, int32_t paramId, double frame) {
    if (typeOf(host, paramId) == PF_Param_LAYER) return layerIdAt(host, paramId, frame);
    return rawValueAt(host, paramId, frame);
}

std::vector<int32_t> layersReferenced(const Host& host) {
    std::vector<int32_t> ids{host.comp.effectLayerId};
    for (int32_t id = 1; id < static_cast<int32_t>(host.values.size()); ++id) {
        if (typeOf(host, id) != PF_Param_LAYER) continue;
        // Looks at every key, not at one frame, so a layer used only later is listed too. On
        // effect layer 1, keys -1, 3 and 3 give the list 1, 3.
        for (const Key& key : host.values[static_cast<size_t>(id)].track.keys) {
            const A_long layer = toLong(key.value);
            ids.push_back(layer == PF_LayerDefault_MYSELF ? host.comp.effectLayerId : layer);
        }
    }
    std::sort(ids.begin(), ids.end());
    // unique drops only adjacent duplicates, hence the sort first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

int32_t layerIdAt(const Host& host, int32_t paramId, double frame) {
    const A_long id = toLong(rawValueAt(host, paramId, frame));
    // A stored -1 means the layer the effect is applied to, so callers get that layer's real id.
    return id == PF_LayerDefault_MYSELF ? host.comp.effectLayerId : id;
}

PF_ParamDef scalarParamAt(const Host& host, int32_t paramId, double frame) {
    const ParamDefinition* d = paramDefinition(host, paramId);
    if (!d) return PF_ParamDef{};
    PF_ParamDef def = d->def;
    const double v = rawValueAt(host, paramId, frame);
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            def.u.fs_d.value = v;
            break;
        case PF_Param_ANGLE:
            // 1.5 degrees becomes 98304. From 32768 degrees up the product passes the 32-bit range
            // and toLong clamps it.
            def.u.ad.value = toLong(v * 65536.0);
            break;
        case PF_Param_POPUP:
            def.u.pd.value = toLong(v);
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = v != 0 ? 1 : 0;
            break;
        case PF_Param_LAYER: {
            // Saved first because the reset on the next line wipes the whole layer definition,
            // including this field.
            const A_long dephault = def.u.ld.dephault;
            def.u.ld = PF_LayerDef{};
            def.u.ld.dephault = dephault;
            break;
        }
        case PF_Param_ARBITRARY_DATA:
            def.u.arb_d.value = nullptr;
            break;
        default:
            break;
    }
    return def;
}

PF_ParamDef paramAt(const Host& host, int32_t paramId, double frame) {
    return scalarParamAt(host, paramId, frame);
}

// Branches on the type in the definition passed in, not on the host's own definition.
void storeEditedValue(Host& host, int32_t paramId, const PF_ParamDef& def, double frame) {
    ParamValue* v = valueSlot(host, paramId);
    if (!v) return;
    if (def.param_type == PF_Param_ARBITRARY_DATA) {
        storeArbHandle(host, paramId, frame, def.u.arb_d.value, v->keyframed);
        return;
    }
    double value = 0;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            value = def.u.fs_d.value;
            break;
        case PF_Param_ANGLE:
            value = def.u.ad.value / 65536.0;
            break;
        case PF_Param_POPUP:
            value = def.u.pd.value;
            break;
        case PF_Param_CHECKBOX:
            value = def.u.bd.value;
            break;
        default:
            // Types without a case, layers among them, keep their stored value.
            return;
    }
    // A keyframed parameter gains a key at this frame and keeps its others; a constant one is
    // replaced for all frames. Linear does no harm to popups and checkboxes, since steppedValue
    // never reads the interpolation.
    if (v->keyframed)
        setKey(v->track, frame, value, Interp::Linear);
    else
        v->track = constantTrack(value);
}

}  // namespace vorlen::host
