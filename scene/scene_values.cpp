#include "scene/scene_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "frame_data/records.h"
#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

using nlohmann::json;

// Compares byte by byte without regard to case, so "Screen" equals "screen". The size test comes
// first because std::equal reads as many bytes from b as a has. The lambda takes unsigned char
// because std::tolower is undefined for negative values.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string shown(const json& value) {
    // By default dump throws on invalid UTF-8. The replace handler keeps a bad string from raising
    // a JSON exception while an error message is being built.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // Keeps messages short: 41 characters or more become 37 plus "...", which is 40.
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// %g drops trailing zeros, so a limit of 100.0 reads "100" in a message.
std::string formatLimit(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The "keys" member alone marks a keyframed value, so a gradient or curve object such as {
// "stops": ... } counts as constant.
bool isKeyframed(const json& value) { return value.is_object() && value.contains("keys"); }

// Values stay as JSON because their conversion depends on the parameter, which readKeys does not
// know. Keys stay in the order they were written.
struct KeyedValues {
    std::vector<std::pair<double, json>> keys;
    host::Interp interp = host::Interp::Linear;
};

KeyedValues readKeys(const json& value, const std::string& where) {
    for (const auto& [key, v] : value.items())
        if (key != "keys" && key != "interpolation")
            throw InputError("unknown key '" + key + "' in " + where);
    KeyedValues out;
    if (value.contains("interpolation")) {
        const json& interp = value["interpolation"];
        if (interp == "linear")
            out.interp = host::Interp::Linear;
        else if (interp == "hold")
            out.interp = host::Interp::Hold;
        else
            throw InputError(where + ": interpolation must be \"linear\" or \"hold\"");
    }
    const json& keys = value["keys"];
    if (!keys.is_array() || keys.empty())
        throw InputError(where + ": keys must be a non-empty list of [frame, value]");
    std::set<double> frames;
    for (const json& k : keys) {
        if (!k.is_array() || k.size() != 2) throw InputError(where + ": each key must be [frame, value]");
        const double frame = readNumber(k[0], where + " key frame");
        if (!(frame >= 0 && frame <= static_cast<double>(kMaxFrameNumber)))
            throw InputError(where + ": key frame " + shown(k[0]) + " is out of range 0 to " +
                             std::to_string(kMaxFrameNumber));
        if (!frames.insert(frame).second)
            throw InputError(where + ": two keys at frame " + shown(k[0]) + " (one time holds one value)");
        out.keys.emplace_back(frame, k[1]);
    }
    return out;
}

// The pointer field carries a small integer tag in its own bits and must not be dereferenced. The
// value has meaning only for PF_Param_ARBITRARY_DATA, because arb_d is one member of a union.
int32_t arbTagOf(const ParamInfo& p) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(p.definition->def.u.arb_d.refconPV));
}

// The host number for one value of a non-arbitrary parameter.
double hostNumber(const ParamInfo& p, const json& v, const LayerIds& layers, const std::string& where) {
    const PF_ParamDef& def = p.definition->def;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const double x = readNumber(v, where);
            // The limits are floats, so the comparison is made in float. With a minimum of 0.1f, a
            // written 0.1 is slightly smaller as a double and would be refused, but as a float it
            // is equal. The unrounded double is still what gets returned.
            const float f = static_cast<float>(x);
            if (f < def.u.fs_d.valid_min || f > def.u.fs_d.valid_max)
                throw InputError(where + ": " + shown(v) + " is out of range " +
                                 formatLimit(def.u.fs_d.valid_min) + " to " +
                                 formatLimit(def.u.fs_d.valid_max));
            return x;
        }
        case PF_Param_ANGLE: {
            const double degrees = readNumber(v, where);
            // Whole turns are kept, not wrapped: 720 is returned as 720.
            if (std::abs(degrees) > 32767.0)
                throw InputError(where + ": " + shown(v) + " degrees is out of range -32767 to 32767");
            return degrees;
        }
        case PF_Param_POPUP: {
            // Popup values count from 1. With the choices "Add" and "Screen", both "screen" and 2
            // give 2.0. A string is matched only as choice text, so "2" fails unless a choice is
            // spelled that way.
            const auto& choices = p.definition->choiceList;
            if (v.is_string()) {
                for (size_t i = 0; i < choices.size(); ++i)
                    if (sameText(choices[i], v.get<std::string>())) return static_cast<double>(i + 1);
                std::string list;
                for (size_t i = 0; i < choices.size(); ++i) list += (i ? ", " : "") + choices[i];
                throw InputError(where + ": " + shown(v) + " is not one of " + list);
            }
            const double n = readNumber(v, where);
            // The floor comparison refuses fractions such as 1.5. With an empty choice list no
            // number passes.
            if (n != std::floor(n) || n < 1 || n > static_cast<double>(choices.size()))
                throw InputError(where + ": " + shown(v) + " is out of range 1 to " +
                                 std::to_string(choices.size()));
            return n;
        }
        case PF_Param_CHECKBOX:
            if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
            // JSON numbers compare by value, so 1.0 is accepted as well as 1.
            if (v.is_number() && (v == 0 || v == 1)) return v.get<double>();
            throw InputError(where + ": " + shown(v) + " is not true or false");
        case PF_Param_LAYER: {
            // Null means no layer and is stored as 0.
            if (v.is_null()) return 0.0;
            if (!v.is_string()) throw InputError(where + ": expected a layer name or null, not " + shown(v));
            // The exact name is looked up first, so a layer that is really called "self" wins over
            // the keyword. Layer names are case-sensitive, while the keyword is not.
            const auto it = layers.find(v.get<std::string>());
            // "self", as vorlen params shows the default, is the layer the effect is applied to.
            if (it == layers.end() && sameText(v.get<std::string>(), "self")) return PF_LayerDefault_MYSELF;
            if (it == layers.end()) throw InputError(where + ": no layer named " + shown(v));
            return it->second;
        }
        default:
            throw InputError(where + ": this parameter holds no value");
    }
}

// Builds a GradientRecord and returns its raw bytes. Only the position has a range check; the
// colour channels need only be finite and fit a float, so values above 1 pass. The sort is stable,
// so two stops at 0.5 keep their written order.
std::vector<uint8_t> gradientBytes(const json& v, const std::string& where) {
    if (!v.is_object()) throw InputError(where + ": expected { \"stops\": [[position, r, g, b], ...] }");
    for (const auto& [key, value] : v.items())
        if (key != "stops" && key != "selected") throw InputError("unknown key '" + key + "' in " + where);
    if (!v.contains("stops") || !v["stops"].is_array()) throw InputError(where + ": needs \"stops\"");
    const json& stops = v["stops"];
    // The upper bound must hold before the loop, which writes into the record's fixed stops array.
    if (stops.empty() || stops.size() > static_cast<size_t>(kMaxGradientStops))
        throw InputError(where + ": needs 1 to " + std::to_string(kMaxGradientStops) + " stops");
    // Zeroes the stop slots beyond stopCount, so they hold no leftover memory.
    GradientRecord g{};
    g.kind = 1;
    g.stopCount = static_cast<int32_t>(stops.size());
    for (size_t i = 0; i < stops.size(); ++i) {
        const json& s = stops[i];
        if (!s.is_array() || s.size() != 4)
            throw InputError(where + ": each stop must be [position, r, g, b]");
        GradientStop& stop = g.stops[i];
        stop = {readFloat(s[0], where), readFloat(s[1], where), readFloat(s[2], where),
                readFloat(s[3], where)};
        if (stop.position < 0.0f || stop.position > 1.0f)
            throw InputError(where + ": stop position " + shown(s[0]) + " is out of range 0 to 1");
    }
    // The record keeps stops in order of position; users may list them in any order.
    std::stable_sort(g.stops, g.stops + g.stopCount,
                     [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
    // -1 stands for no selected stop and remains when "selected" is absent.
    g.selectedStop = -1;
    // The number refers to the sorted stops. If stops are written at 1.0 and then 0.0, selected 0
    // is the one at 0.0.
    if (v.contains("selected")) {
        const double s = readNumber(v["selected"], where + ".selected");
        if (s != std::floor(s) || s < -1 || s >= g.stopCount)
            throw InputError(where + ": selected must be -1 or a stop number from 0 to " +
                             std::to_string(g.stopCount - 1));
        g.selectedStop = static_cast<int32_t>(s);
    }
    std::vector<uint8_t> bytes(sizeof g);
    std::memcpy(bytes.data(), &g, sizeof g);
    return bytes;
}

// Builds a LifeCurveRecord and returns its raw bytes. ownValueRange is used when the object gives
// no "valueRange", so writing only points leaves the range as it was. y is limited only by what a
// float holds.
std::vector<uint8_t> curveBytes(const json& v, float ownValueRange, const std::string& where) {
    if (!v.is_object()) throw InputError(where + ": expected { \"points\": [[x, y], ...] }");
    for (const auto& [key, value] : v.items())
        if (key != "points" && key != "valueRange") throw InputError("unknown key '" + key + "' in " + where);
    if (!v.contains("points") || !v["points"].is_array()) throw InputError(where + ": needs \"points\"");
    const json& points = v["points"];
    if (points.empty() || points.size() > static_cast<size_t>(kMaxCurvePoints))
        throw InputError(where + ": needs 1 to " + std::to_string(kMaxCurvePoints) + " points");
    LifeCurveRecord c{};
    c.kind = 2;
    c.valueRange = ownValueRange;
    if (v.contains("valueRange")) {
        const double range = readNumber(v["valueRange"], where + ".valueRange");
        if (!(range >= 0.001 && range <= 1e6))
            throw InputError(where + ": valueRange " + shown(v["valueRange"]) +
                             " is out of range 0.001 to 1000000");
        c.valueRange = static_cast<float>(range);
    }
    // The record keeps x and y in separate arrays. Pairing them here lets the sort move both
    // together.
    std::vector<std::pair<float, float>> xy;
    for (const json& p : points) {
        if (!p.is_array() || p.size() != 2) throw InputError(where + ": each point must be [x, y]");
        const float x = readFloat(p[0], where);
        const float y = readFloat(p[1], where);
        if (x < 0.0f || x > 1.0f)
            throw InputError(where + ": point x " + shown(p[0]) + " is out of range 0 to 1");
        xy.emplace_back(x, y);
    }
    // Stable, so points that share an x keep their written order, and a vertical step stays the
    // way round it was written.
    std::stable_sort(xy.begin(), xy.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    c.pointCount = static_cast<int32_t>(xy.size());
    for (size_t i = 0; i < xy.size(); ++i) {
        c.pointX[i] = xy[i].first;
        c.pointY[i] = xy[i].second;
    }
    std::vector<uint8_t> bytes(sizeof c);
    std::memcpy(bytes.data(), &c, sizeof c);
    return bytes;
}

// The value range the parameter's own curve has now (the module's default unless a scene changed it).
float ownValueRange(host::Host& host, const ParamInfo& p) {
    // Reads the value at frame 0, also when the curve is about to be keyframed.
    const std::vector<uint8_t> bytes = host::arbBytesAt(host, p.id, 0);
    LifeCurveRecord c{};
    if (bytes.size() != sizeof c) return 1.0f;
    std::memcpy(&c, bytes.data(), sizeof c);
    // A range that is not finite or is under 0.001 falls back to 1. The float limit matches
    // curveBytes, where a written 0.001 is rounded to the same 0.001f.
    return std::isfinite(c.valueRange) && c.valueRange >= 0.001f ? c.valueRange : 1.0f;
}

// A tag other than the gradient's is treated as a curve. Another kind of record would need its own
// branch here and in arbValueJson.
std::vector<uint8_t> arbBytes(host::Host& host, const ParamInfo& p, const json& v, const std::string& where) {
    if (arbTagOf(p) == ArbTag_ColorGradient) return gradientBytes(v, where);
    return curveBytes(v, ownValueRange(host, p), where);
}

void applyArb(host::Host& host, const ParamInfo& p, const json& value, const std::string& where) {
    if (!isKeyframed(value)) {
        const std::vector<uint8_t> bytes = arbBytes(host, p, value, where);
        if (!host::setArbValue(host, p.id, bytes.data(), bytes.size()))
            throw InputError(where + ": the effect did not accept the value");
        return;
    }
    const KeyedValues keyed = readKeys(value, where);
    std::vector<std::pair<double, std::vector<uint8_t>>> records;
    // All records are built before the first setArbKey call. A malformed key therefore throws with
    // nothing set, and curves without a "valueRange" take the one the parameter had before this
    // setting.
    for (const auto& [frame, v] : keyed.keys) records.emplace_back(frame, arbBytes(host, p, v, where));
    for (const auto& [frame, bytes] : records)
        if (!host::setArbKey(host, p.id, frame, bytes.data(), bytes.size(), keyed.interp))
            throw InputError(where + ": the effect did not accept the value");
}

}  // namespace

// Strings and booleans are refused, so "5" is not taken as 5.
double readNumber(const json& value, const std::string& where) {
    if (!value.is_number()) throw InputError(where + ": expected a number, not " + shown(value));
    const double v = value.get<double>();
    // JSON text has no infinity or NaN, but a json value made in code can hold them.
    if (!std::isfinite(v)) throw InputError(where + ": " + shown(value) + " is not a finite number");
    return v;
}

// The range is tested before the cast because converting a double beyond float's range is
// undefined. 1e39 is refused, while 0.1 is rounded to the nearest float.
float readFloat(const json& value, const std::string& where) {
    const double v = readNumber(value, where);
    if (std::abs(v) > std::numeric_limits<float>::max())
        throw InputError(where + ": " + shown(value) +
                         " is beyond the single-precision range (about ±3.4e38)");
    return static_cast<float>(v);
}

host::Track readTrack(const json& value, const std::string& where, TrackValues values) {
    // Shared by the constant and the keyframed path, so a key's value obeys the same limits as a
    // constant.
    auto scalar = [&](const json& v) {
        switch (values) {
            case TrackValues::Switch:
                if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
                if (v.is_number() && (v == 0 || v == 1)) return v.get<double>();
                throw InputError(where + ": " + shown(v) + " is not true or false");
            case TrackValues::Positive: {
                const double x = readNumber(v, where);
                if (!(x > 0)) throw InputError(where + ": " + shown(v) + " must be above 0");
                return x;
            }
            case TrackValues::NonNegative: {
                const double x = readNumber(v, where);
                if (!(x >= 0)) throw InputError(where + ": " + shown(v) + " must be 0 or more");
                return x;
            }
        }
        // Each enumerator above returns or throws, so only a value outside the enum gets here.
        return 0.0;
    };
    if (!isKeyframed(value)) return host::constantTrack(scalar(value));
    const KeyedValues keyed = readKeys(value, where);
    host::Track track;
    // The track is local, so a throw on a later key hands nothing to the caller.
    for (const auto& [frame, v] : keyed.keys) host::setKey(track, frame, scalar(v), keyed.interp);
    return track;
}

json arbValueJson(const ParamInfo& param, const std::vector<uint8_t>& bytes) {
    auto number = [](float v) { return json(static_cast<double>(v)); };
    if (arbTagOf(param) == ArbTag_ColorGradient) {
        GradientRecord g{};
        // A size mismatch gives JSON null, and the copy below needs the exact size.
        if (bytes.size() != sizeof g) return nullptr;
        std::memcpy(&g, bytes.data(), sizeof g);
        json stops = json::array();
        // The count comes from the bytes, so it is clamped to stay inside the array: -5 gives no
        // stops.
        for (int32_t i = 0; i < std::clamp(g.stopCount, 0, kMaxGradientStops); ++i)
            stops.push_back({number(g.stops[i].position), number(g.stops[i].red), number(g.stops[i].green),
                             number(g.stops[i].blue)});
        return {{"stops", stops}, {"selected", g.selectedStop}};
    }
    LifeCurveRecord c{};
    if (bytes.size() != sizeof c) return nullptr;
    std::memcpy(&c, bytes.data(), sizeof c);
    json points = json::array();
    for (int32_t i = 0; i < std::clamp(c.pointCount, 0, kMaxCurvePoints); ++i)
        points.push_back({number(c.pointX[i]), number(c.pointY[i])});
    // Both inner lists start with a string, which makes the braces build an object instead of an
    // array.
    return {{"points", points}, {"valueRange", number(c.valueRange)}};
}

void applyParamSetting(host::Host& host, const std::vector<ParamInfo>& catalog, const LayerIds& layers,
                       const ParamSetting& setting) {
    // A pointer, because a reference could not be bound inside the try block and used after it.
    const ParamInfo* param = nullptr;
    try {
        param = &resolveParamKey(catalog, setting.key);
    } catch (const InputError& e) {
        throw InputError(setting.origin + ": " + e.what());
    }
    const std::string where = setting.origin + ": '" + setting.key + "'";
    // Tested before isKeyframed because applyArb handles keys itself, and hostNumber has no case
    // for arbitrary data.
    if (param->definition->def.param_type == PF_Param_ARBITRARY_DATA) {
        applyArb(host, *param, setting.value, where);
        return;
    }
    if (!isKeyframed(setting.value)) {
        host::setValue(host, param->id, hostNumber(*param, setting.value, layers, where));
        return;
    }
    const KeyedValues keyed = readKeys(setting.value, where);
    host::Track track;
    for (const auto& [frame, v] : keyed.keys)
        host::setKey(track, frame, hostNumber(*param, v, layers, where), keyed.interp);
    // Reached only when each key has converted, so a bad value leaves the parameter's track
    // untouched.
    host::setTrack(host, param->id, track);
}

}  // namespace vorlen::scene
