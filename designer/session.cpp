#include "designer/session.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "designer/safe_paths.h"
#include "scene/atomic_output.h"
#include "scene/audio_drive.h"
#include "scene/audio_settings.h"
#include "scene/demo_scene.h"
#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/json_reader.h"
#include "scene/render_session.h"
#include "scene/scene_values.h"
#include "scene/sequence_pattern.h"
#include "scene/video_files.h"
#include "scene/video_input.h"
#include "src/frame_data/records.h"

namespace vorlen::designer {
namespace fs = std::filesystem;
using nlohmann::json;
using scene::InputError;
using scene::ParamInfo;
using scene::ParamSetting;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds. The steady clock keeps a change of the system time out of the figure.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that did not open leaves in failed without eof, so it throws. An empty file sets the
    // fail state on bytes, not on in, and comes back as an empty string.
    if (!in && !in.eof()) throw InputError("cannot read " + path);
    return bytes.str();
}

bool endsWithJson(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The cast matters: std::tolower is undefined for a negative char. Folding the case lets
    // "Scene.JSON" count as a scene file.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".json";
}

// An image or a sequence as the layer the effect is applied to, as `vorlen render` makes it.
scene::Scene sceneFromImages(const std::string& input) {
    scene::Scene s;
    scene::setFrameRate(s, 30.0);
    scene::SceneLayer layer;
    layer.path = input;
    scene::ImageInfo first;
    if (!scene::hasFramePattern(input) && scene::isVideoPath(input)) {
        const scene::VideoInfo info = scene::useVideoTiming(s, input, std::nullopt);
        layer.kind = scene::SourceKind::Video;
        first.width = info.width;
        first.height = info.height;
    } else if (scene::hasFramePattern(input)) {
        const std::vector<scene::SequenceFile> files = scene::findSequenceFiles(input);
        first = scene::readImageInfo(files.front().path);
        layer.kind = scene::SourceKind::Sequence;
        s.firstFrame = files.front().frame;
        s.durationFrames = static_cast<A_long>(files.back().frame - files.front().frame + 1);
    } else {
        if (fs::is_directory(input)) throw InputError(input + " is a folder, not an image or a scene file");
        first = scene::readImageInfo(input);
        layer.kind = scene::SourceKind::Image;
        s.durationFrames = 300;  // ten seconds, as the command gives a still
    }
    s.width = first.width;
    s.height = first.height;
    layer.name = fs::path(input).stem().string();
    if (layer.name.empty()) layer.name = "Layer";
    s.effectLayer = layer.name;
    s.layers.push_back(std::move(layer));
    scene::checkFrameTime(s, s.durationFrames, input);  // as `vorlen render` checks a long sequence
    return s;
}

// A frame the session was asked for, as the user numbers it: within the frames a render takes
// and within the host's ticks, as `vorlen` checks its own.
void checkSessionFrame(const scene::Scene& s, int frame) {
    // Widened to 64 bits before the subtraction, so no requested number can overflow it. In a
    // scene that starts at 10, frame 12 becomes 2, and frame 9 becomes -1 and is refused.
    const int64_t compFrame = static_cast<int64_t>(frame) - s.firstFrame;
    if (compFrame < 0 || compFrame > scene::kMaxFrameNumber)
        throw InputError("frame " + std::to_string(frame) + " is outside the frames " +
                         std::to_string(s.firstFrame) + " to " +
                         std::to_string(s.firstFrame + scene::kMaxFrameNumber));
    scene::checkFrameTime(s, static_cast<double>(compFrame), "frame");
}

std::string makePrivateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is unset or empty falls back to /tmp. mkdtemp writes the real name over the
    // X's in this string's own buffer, so pattern is the folder's path afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlen-designer-XXXXXX";
    if (!mkdtemp(pattern.data()))  // mode 0700: the session's files are the user's alone
        throw InputError(std::string("cannot make the session folder: ") + std::strerror(errno));
    return pattern;
}

// Widening to double is exact, so the JSON carries the record's own value, not a rounded decimal:
// 0.1f is written as 0.10000000149011612.
json floatJson(float v) { return static_cast<double>(v); }

// A camera track as a scene file writes it: a number, or its keys.
nlohmann::ordered_json trackJson(const host::Track& track) {
    if (track.keys.size() == 1) return track.keys.front().value;
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    // Each key becomes a [frame, value] pair.
    for (const host::Key& k : track.keys) keys.push_back({k.frame, k.value});
    nlohmann::ordered_json out = {{"keys", keys}};
    // One interpolation stands for the whole track and is read from its first key. It is written
    // only for hold.
    if (!track.keys.empty() && track.keys.front().interp == host::Interp::Hold) out["interpolation"] = "hold";
    return out;
}

nlohmann::ordered_json cameraJson(const host::Camera& c) {
    nlohmann::ordered_json out;
    if (c.rawMatrix) {
        nlohmann::ordered_json m = nlohmann::ordered_json::array();
        // Row by row into one flat list of 16: i = 6 is mat[1][2].
        for (int i = 0; i < 16; ++i) m.push_back(c.matrix.mat[i / 4][i % 4]);
        out["matrix"] = m;
        out["planeDistance"] = c.planeDistance;
        out["planeWidth"] = c.planeWidth;
        out["planeHeight"] = c.planeHeight;
    } else {
        out["position"] = c.position;
        out["pointOfInterest"] = c.pointOfInterest;
    }
    out["zoom"] = trackJson(c.zoom);
    // The lens tracks a scene file leaves out stay off (a single key of 0).
    const auto lens = [&](const char* key, const host::Track& t) {
        if (!(t.keys.size() == 1 && t.keys.front().value == 0)) out[key] = trackJson(t);
    };
    lens("depthOfField", c.depthOfField);
    lens("focusDistance", c.focusDistance);
    lens("aperture", c.aperture);
    return out;
}

// The base of the name setBuiltinSource gives a new built-in layer. The switch has no default, so
// compilers that check enum switches can point here when a Kind is added; the last return covers a
// value outside the enum.
const char* builtinName(scene::BuiltinSource::Kind kind) {
    switch (kind) {
        case scene::BuiltinSource::Kind::Word:
            return "Word";
        case scene::BuiltinSource::Kind::Disc:
            return "Disc";
        case scene::BuiltinSource::Kind::Text:
            return "Text";
    }
    return "Source";
}

json gradientJson(const GradientRecord& g) {
    json stops = json::array();
    // The count is data from the record, so the loop is also held to kMaxGradientStops. A count of
    // zero or less gives an empty list.
    for (int32_t i = 0; i < g.stopCount && i < kMaxGradientStops; ++i)
        stops.push_back({floatJson(g.stops[i].position), floatJson(g.stops[i].red),
                         floatJson(g.stops[i].green), floatJson(g.stops[i].blue)});
    return {{"stops", stops}, {"selected", g.selectedStop}};
}

json curveJson(const LifeCurveRecord& c) {
    json points = json::array();
    // Bounded twice for the same reason as the gradient's stops.
    for (int32_t i = 0; i < c.pointCount && i < kMaxCurvePoints; ++i)
        points.push_back({floatJson(c.pointX[i]), floatJson(c.pointY[i])});
    return {{"points", points}, {"valueRange", floatJson(c.valueRange)}};
}

std::string unitOf(const ParamInfo& p) {
    const PF_ParamDef& def = p.definition->def;
    if (def.param_type == PF_Param_ANGLE) return "°";
    // def.u is a union, so fs_d may be read only after the type is known to be a float slider. The
    // order of the two tests matters.
    if (def.param_type == PF_Param_FLOAT_SLIDER && (def.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT))
        return "%";
    return "";
}

// The name of the control a client should show. Custom data is "custom", and params() adds a panel
// size to exactly those entries.
std::string controlOf(const ParamInfo& p) {
    switch (p.definition->def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            return "slider";
        case PF_Param_ANGLE:
            return "angle";
        case PF_Param_POPUP:
            return "popup";
        case PF_Param_CHECKBOX:
            return "checkbox";
        case PF_Param_LAYER:
            return "layer";
        case PF_Param_ARBITRARY_DATA:
            return "custom";
        default:
            return "none";
    }
}

}  // namespace

Session::Session(const SessionOptions& options) : options_(options) {
    root_ = realFolder(options.root.empty() ? "." : options.root);
    rootFd_ = openRootFolder(root_);
    if (options.private_.empty()) {
        private_ = makePrivateFolder();
        ownsPrivate_ = true;
    } else {
        private_ = realFolder(options.private_);
    }
    host_ = scene::openModule(options.modulePath);
    catalog_ = scene::paramCatalog(*host_);
    for (const ParamInfo& p : catalog_)
        if (p.definition->def.param_type == PF_Param_ARBITRARY_DATA)
            arbDefaults_[p.id] = host::arbBytesAt(*host_, p.id, 0);
    if (options.input.empty()) {
        scene_ = scene::demoScene();
    } else if (endsWithJson(options.input)) {
        scene_ = scene::loadScene(options.input);
        sceneFile_ = scene::readOrderedJson(
            scene::readBoundedFile(options.input, scene::kMaxSceneFileBytes, "a scene file"), options.input);
        sceneFolder_ = fs::absolute(fs::path(options.input)).parent_path().lexically_normal().string();
    } else {
        scene_ = sceneFromImages(options.input);
    }
    // The scene's own values become the session's: each by the parameter it names.
    for (const ParamSetting& setting : scene_.params)
        values_[scene::resolveParamKey(catalog_, setting.key).id] = setting.value;
    envelope_ = scene::sceneAudioEnvelope(scene_);
    reloadLocked();
    panel_ = host::openPanel(*host_, {panelZoom()});
}

Session::~Session() {
    // The panel was opened on the host, so it goes first.
    panel_.reset();
    host_.reset();
    if (rootFd_ >= 0) ::close(rootFd_);
    if (ownsPrivate_) {
        // The error_code form reports a failed removal instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(private_, ec);
    }
}

// The name by which a parameter is written to files and settings. uses counts p itself, so 1 means
// the name is unique and stays bare. If two groups A and B each have a "Size", the keys are
// "A/Size" and "B/Size". A parameter without a group keeps its bare name.
std::string Session::paramKey(const ParamInfo& p) const {
    int uses = 0;
    for (const ParamInfo& other : catalog_) uses += other.name == p.name;
    return uses > 1 && !p.group.empty() ? p.group + "/" + p.name : p.name;
}

// Refuses ids that are unknown and ids that exist but cannot be set. The reference points into
// catalog_, which is filled once in the constructor, so it stays good for the session.
const ParamInfo& Session::paramLocked(int32_t id) const {
    for (const ParamInfo& p : catalog_)
        if (p.id == id && scene::isSettable(p)) return p;
    throw InputError("no parameter " + std::to_string(id));
}

// Only values set explicitly are listed; a parameter at its default has no entry in values_ and so
// none here.
std::vector<ParamSetting> Session::settingsLocked() const {
    std::vector<ParamSetting> settings;
    for (const auto& [id, value] : values_)
        settings.push_back({paramKey(paramLocked(id)), value, "effect.params"});
    return settings;
}

void Session::reloadLocked() {
    scene::Scene s = scene_;
    s.params = settingsLocked();
    s.audio.reset();  // the drives follow the level measured once for the sound (below)
    scene::loadSceneIntoHost(*host_, s);
    applyDrivesLocked();
}

// The drives' keys over the values, as `vorlen render` sets them after the scene's.
void Session::applyDrivesLocked() {
    if (!scene_.audio || scene_.audio->drives.empty()) return;
    scene::LayerIds layers;
    for (const host::Layer& l : host::composition(*host_).layers) layers[l.name] = l.id;
    scene::applyAudioDrives(*host_, catalog_, layers, scene_, envelope_);
}

bool Session::drivenLocked(int32_t id) const {
    if (!scene_.audio) return false;
    for (const scene::AudioDrive& d : scene_.audio->drives)
        if (scene::resolveParamKey(catalog_, d.param).id == id) return true;
    return false;
}

json Session::valueLocked(const ParamInfo& p) {
    const auto set = values_.find(p.id);
    // A value with keys is returned as it was set: the host is asked only for its value at time 0
    // below, which would lose the animation.
    if (set != values_.end() && set->second.is_object() && set->second.contains("keys")) return set->second;
    const PF_ParamDef& def = p.definition->def;
    const double v = host::valueAt(*host_, p.id, 0);
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
        case PF_Param_ANGLE:
            // The number as it was given, rather than the host's reading of it. Anything else, or
            // nothing set, falls back to the host's value.
            return set != values_.end() && set->second.is_number() ? set->second : json(v);
        case PF_Param_POPUP:
            return static_cast<int>(v);
        case PF_Param_CHECKBOX:
            return v != 0;
        // The host holds a layer choice as an id and clients use names. An id that matches no
        // layer becomes null.
        case PF_Param_LAYER: {
            for (const host::Layer& l : host::composition(*host_).layers)
                if (l.id == static_cast<int32_t>(v)) return l.name;
            return nullptr;
        }
        case PF_Param_ARBITRARY_DATA: {
            const std::vector<uint8_t> bytes = host::arbBytesAt(*host_, p.id, 0);
            // Parameter 48 is read as a gradient and every other custom parameter as a life curve.
            // Null means the host had no such value to give.
            if (p.id == 48) {
                if (auto g = host::gradientValue(*host_)) return gradientJson(*g);
            } else if (auto c = host::curveValue(*host_, p.id)) {
                return curveJson(*c);
            }
            return nullptr;
        }
        default:
            return nullptr;
    }
}

json Session::info() {
    std::lock_guard<std::mutex> guard(lock_);
    json layers = json::array();
    json sources = json::object();
    for (const scene::SceneLayer& l : scene_.layers) {
        layers.push_back(l.name);
        if (l.kind == scene::SourceKind::Builtin)
            sources[l.name] = json::parse(scene::builtinSourceJson(l).dump());
    }
    return {{"input", options_.input.empty() ? std::string("the demo scene") : options_.input},
            {"width", scene_.width},
            {"height", scene_.height},
            {"fps", scene::framesPerSecond(scene_)},
            {"firstFrame", scene_.firstFrame},
            {"frameCount", scene_.durationFrames},
            {"layers", layers},
            {"sources", sources},
            {"effectLayer", scene_.effectLayer},
            {"panelZoom", panelZoom()},
            {"uploadLimit", options_.uploadLimit}};
}

json Session::params() {
    std::lock_guard<std::mutex> guard(lock_);
    json all = json::array();
    for (const ParamInfo& p : catalog_) {
        if (!scene::isSettable(p)) continue;
        json j = scene::paramJson(p);
        j["key"] = paramKey(p);
        j["unit"] = unitOf(p);
        j["control"] = controlOf(p);
        j["value"] = valueLocked(p);
        j["set"] = values_.count(p.id) > 0;
        j["driven"] = drivenLocked(p.id);
        if (p.definition->def.param_type == PF_Param_ARBITRARY_DATA) {
            const PF_Rect f = host::controlFrame(*host_, p.id);
            j["panel"] = {{"width", f.right - f.left}, {"height", f.bottom - f.top}};
        }
        all.push_back(std::move(j));
    }
    return all;
}

json Session::values() {
    std::lock_guard<std::mutex> guard(lock_);
    json all = json::object();
    // Keyed by id as text, since JSON object keys are strings.
    for (const ParamInfo& p : catalog_)
        if (scene::isSettable(p)) all[std::to_string(p.id)] = valueLocked(p);
    return all;
}

json Session::setValue(const std::string& key, const json& value) {
    std::lock_guard<std::mutex> guard(lock_);
    scene::LayerIds layers;
    for (const host::Layer& l : host::composition(*host_).layers) layers[l.name] = l.id;
    // The command's own checks and messages: the value is refused before anything changes.
    scene::applyParamSetting(*host_, catalog_, layers, {key, value, "--set"});
    const ParamInfo& p = scene::resolveParamKey(catalog_, key);
    values_[p.id] = value;
    if (p.definition->def.param_type == PF_Param_LAYER) reloadLocked();  // a new layer may now be seen
    if (drivenLocked(p.id)) applyDrivesLocked();                         // the drive wins, as in a render
    return valueLocked(p);
}

// The parameter's default as the module declared it (custom data: the value the module made at
// parameter setup).
void Session::setDefaultLocked(const ParamInfo& p) {
    // Changes the host only. Removing the entry from values_ is the caller's part; otherwise the
    // next reload would bring the old value back.
    const PF_ParamDef& def = p.definition->def;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            host::setValue(*host_, p.id, def.u.fs_d.dephault);
            break;
        case PF_Param_ANGLE:
            // Angle defaults are 16.16 fixed point: 5898240 / 65536 = 90 degrees.
            host::setValue(*host_, p.id, def.u.ad.dephault / 65536.0);
            break;
        case PF_Param_POPUP:
            host::setValue(*host_, p.id, def.u.pd.dephault);
            break;
        case PF_Param_CHECKBOX:
            host::setValue(*host_, p.id, def.u.bd.dephault ? 1 : 0);
            break;
        case PF_Param_LAYER:
            // A default of "myself" becomes the id of the layer that carries the effect; any other
            // default becomes 0.
            host::setValue(
                *host_, p.id,
                def.u.ld.dephault == PF_LayerDefault_MYSELF ? host::composition(*host_).effectLayerId : 0);
            break;
        case PF_Param_ARBITRARY_DATA: {
            // The bytes copied in the constructor. If none were found then, the host's value is
            // left alone.
            const std::vector<uint8_t>& bytes = arbDefaults_[p.id];
            if (!bytes.empty()) host::setArbValue(*host_, p.id, bytes.data(), bytes.size());
            break;
        }
        default:
            break;
    }
}

json Session::resetValue(int32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    const ParamInfo& p = paramLocked(id);
    values_.erase(id);
    setDefaultLocked(p);
    if (p.definition->def.param_type == PF_Param_LAYER) reloadLocked();  // the layers seen change
    if (drivenLocked(p.id)) applyDrivesLocked();
    return valueLocked(p);
}

void Session::applySettings(const std::vector<ParamSetting>& settings) {
    std::lock_guard<std::mutex> guard(lock_);
    std::map<int32_t, json> next;
    // Keys are resolved before any state is touched, so an unknown one throws cleanly. When two
    // settings name the same parameter, the later one wins.
    for (const ParamSetting& s : settings) next[scene::resolveParamKey(catalog_, s.key).id] = s.value;
    const std::map<int32_t, json> before = values_;
    // A look never changes which layers the effect uses: layer choices stay as they were.
    for (const ParamInfo& p : catalog_) {
        if (!scene::isSettable(p)) continue;
        if (p.definition->def.param_type == PF_Param_LAYER) {
            // next replaces values_ as a whole, so a layer choice has to be carried over or it
            // would be lost.
            if (values_.count(p.id) && !next.count(p.id)) next[p.id] = values_[p.id];
            continue;
        }
        // A reload names only the values in next. Parameters the new look leaves out are therefore
        // put to their defaults here, or they could keep the old look's values.
        setDefaultLocked(p);
    }
    values_ = next;
    try {
        reloadLocked();
    } catch (...) {
        // The host may have stopped part-way through loading. The old record is restored, every
        // settable parameter goes back to its default, and the reload then applies the old values
        // on top before the error goes on to the caller.
        values_ = before;
        for (const ParamInfo& p : catalog_)
            if (scene::isSettable(p)) setDefaultLocked(p);
        reloadLocked();
        throw;
    }
}

std::optional<Frame> Session::preview(const PreviewRequest& request) {
    // The ticket is taken before waiting for the lock, so requests can overtake each other. If 5,
    // 6 and 7 arrive while 4 renders, 5 and 6 find latestPreview_ at 7 when they get the lock and
    // return nothing; only 7 renders. A render already under way is not interrupted.
    const uint64_t ticket = ++latestPreview_;
    std::lock_guard<std::mutex> guard(lock_);
    if (ticket != latestPreview_) return std::nullopt;  // a newer request waits: this one is stale
    if (request.downsample != 1 && request.downsample != 2 && request.downsample != 4)
        throw InputError("preview size must be full, 1/2 or 1/4");
    // The last frame is included: a scene of 300 frames starting at 10 ends at 309.
    const int last = scene_.firstFrame + scene_.durationFrames - 1;
    if (request.frame < scene_.firstFrame || request.frame > last)
        throw InputError("frame " + std::to_string(request.frame) + " is outside the scene's frames " +
                         std::to_string(scene_.firstFrame) + "-" + std::to_string(last));
    checkSessionFrame(scene_, request.frame);
    const auto start = Clock::now();
    host::RenderRequest r;
    // The host counts from 0 whatever the scene's first frame: frame 12 of a scene starting at 10
    // is 2.
    r.frame = request.frame - scene_.firstFrame;
    r.depth = 8;
    r.downsampleX = r.downsampleY = {1, static_cast<A_u_long>(request.downsample)};
    r.readBack = false;
    const host::RenderResult result = host::render(*host_, r);
    if (result.err != PF_Err_NONE)
        throw InputError("the effect failed frame " + std::to_string(request.frame) + " (error " +
                         std::to_string(result.err) + ")");
    Frame frame;
    // Taken before encoding, so renderMs covers the render alone, while totalMs also covers
    // writing, reading and removing the file.
    frame.renderMs = msSince(start);
    frame.width = result.width;
    frame.height = result.height;
    // Encoded by the command's own writer, so a full-size PNG has the bytes `vorlen render` writes.
    const std::string path =
        private_ + "/preview-" + std::to_string(++encodes_) + (request.jpeg ? ".jpg" : ".png");
    try {
        scene::writeImage(path, host::outputRows(result), 8);
        frame.bytes = readFileBytes(path);
    } catch (...) {
        // A separate error_code, so a failed cleanup cannot replace the error being passed on.
        std::error_code ec;
        fs::remove(path, ec);
        throw;
    }
    std::error_code ec;
    fs::remove(path, ec);
    frame.totalMs = msSince(start);
    return frame;
}

std::string Session::panelImage(int32_t id, int frame) {
    std::lock_guard<std::mutex> guard(lock_);
    // panelEvent accepts the same three ids; the two lists must change together.
    if (id != 40 && id != 48 && id != 52)
        throw InputError("parameter " + std::to_string(id) + " has no panel control");
    checkSessionFrame(scene_, frame);
    // Drawing comes first: the picture fetched below is the one this call paints.
    const host::PanelEventResult r = host::drawControl(*panel_, id, frame - scene_.firstFrame);
    if (r.err != PF_Err_NONE) throw InputError("draw failed with error " + std::to_string(r.err));
    const host::Image picture = host::canvasImage(*host::picture(*panel_, id));
    const std::string path = private_ + "/panel-" + std::to_string(++encodes_) + ".png";
    scene::writeImage(path, picture, 8);
    std::string bytes = readFileBytes(path);
    std::error_code ec;
    fs::remove(path, ec);
    return bytes;
}

json Session::panelEvent(int32_t id, const std::string& kind, double x, double y, int clicks, bool ctrl,
                         int frame) {
    std::lock_guard<std::mutex> guard(lock_);
    if (id != 40 && id != 48 && id != 52)
        throw InputError("parameter " + std::to_string(id) + " has no panel control");
    // isfinite is needed as well as the bounds, because every comparison with NaN is false and
    // would let it through. The bounds keep the rounded positions well within 32 bits.
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e5 || std::abs(y) > 1e5)
        throw InputError("the pointer position is out of range");
    checkSessionFrame(scene_, frame);
    const PF_Rect f = host::controlFrame(*host_, id);
    // x and y are pixels of the enlarged panel, measured from the control's corner. With a zoom of
    // 2 and a left edge at 10, x = 30 becomes 10 + 15 = 25.
    const auto h = static_cast<int32_t>(std::lround(f.left + x / panelZoom()));
    const auto v = static_cast<int32_t>(std::lround(f.top + y / panelZoom()));
    const double compFrame = frame - scene_.firstFrame;
    host::PanelEventResult r;
    // Click counts outside 1 to 2 are clamped: 0 acts as a single click and 3 as a double.
    if (kind == "click")
        r = host::clickControl(*panel_, id, h, v, std::clamp(clicks, 1, 2),
                               ctrl ? PF_Mod_CMD_CTRL_KEY : PF_Mod_NONE, compFrame);
    else if (kind == "drag")
        r = host::dragControl(*panel_, id, h, v, compFrame);
    else
        throw InputError("pointer event must be click or drag");
    if (r.err != PF_Err_NONE) throw InputError(kind + " failed with error " + std::to_string(r.err));
    const ParamInfo& p = paramLocked(id);
    json value = valueLocked(p);
    const auto set = values_.find(id);
    // A parameter with keys keeps them: a pointer edit is not recorded over an animation.
    const bool keyed = set != values_.end() && set->second.is_object() && set->second.contains("keys");
    // The effect changed its own value in the host. Without this entry the change would be missing
    // from later reloads and saves.
    if (r.changed && !keyed) values_[id] = value;
    return {{"value", value},
            {"changed", r.changed},
            {"message",
             (r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) ? std::string(r.out.return_msg) : ""}};
}

std::string Session::setBuiltinSource(const json& source) {
    std::lock_guard<std::mutex> guard(lock_);
    scene::SceneLayer layer;
    // This first reading checks the request and tells its kind, which is needed to look for a
    // layer to replace.
    scene::readBuiltinSource(source, "source", scene_, layer);
    // One layer of each kind: a new choice redraws it, at its size unless the request names one.
    auto same = std::find_if(scene_.layers.begin(), scene_.layers.end(), [&](const scene::SceneLayer& l) {
        return l.kind == scene::SourceKind::Builtin && l.builtin.kind == layer.builtin.kind;
    });
    if (same != scene_.layers.end() && (!source.contains("width") || !source.contains("height"))) {
        // The request is read again with the missing size filled in. If the present layer is 800
        // by 200 and the request gives only a width of 400, the result is 400 by 200.
        json sized = source;
        if (!sized.contains("width")) sized["width"] = same->width;
        if (!sized.contains("height")) sized["height"] = same->height;
        scene::readBuiltinSource(sized, "source", scene_, layer);
    }
    // The whole list is copied before the edit, since either branch below may have to be undone.
    const std::vector<scene::SceneLayer> before = scene_.layers;
    if (same != scene_.layers.end()) {
        // The old name stays, so effectLayer and layer values that refer to it still find the
        // layer.
        layer.name = same->name;
        *same = layer;
    } else {
        if (scene_.layers.size() >= 100) throw InputError("a scene holds at most 100 layers");
        const std::string base = builtinName(layer.builtin.kind);
        layer.name = base;
        // Numbers from 2 until no layer has the name: "Disc", then "Disc 2", "Disc 3".
        for (int n = 2; std::any_of(scene_.layers.begin(), scene_.layers.end(),
                                    [&](const scene::SceneLayer& l) { return l.name == layer.name; });
             ++n)
            layer.name = base + " " + std::to_string(n);
        scene_.layers.push_back(layer);
    }
    try {
        // If the reload fails, the layers are put back and the host is loaded again from them
        // before the error is passed on.
        reloadLocked();
    } catch (...) {
        scene_.layers = before;
        reloadLocked();
        throw;
    }
    return layer.name;
}

// The upload as a file of the session's own, under a name made of its safe characters.
std::string Session::storeUploadLocked(const std::string& fileName, const std::string& bytes,
                                       const std::string& kind) {
    if (bytes.size() > options_.uploadLimit) throw InputError("the upload is larger than the limit");
    std::string safe;
    for (char c : fs::path(fileName).filename().string())
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    if (safe.empty() || safe[0] == '.') safe = kind + safe;
    const std::string path = private_ + "/" + kind + "-" + std::to_string(++uploads_) + "-" + safe;
    scene::writeAtomically(path, [&](const std::string& temp) { scene::writeBytes(temp, bytes); });
    return path;
}

namespace {

// Runs `check` over an upload stored at `path`; a refusal names the file as the user named it, not
// by the session's folder, and the file goes.
template <typename Check>
auto checkUpload(const std::string& path, const std::string& fileName, Check check) {
    try {
        try {
            return check();
        } catch (const InputError& e) {
            std::string text = e.what();
            for (size_t at = text.find(path); at != std::string::npos;
                 at = text.find(path, at + fileName.size()))
                text.replace(at, path.size(), fileName);
            throw InputError(text);
        }
    } catch (...) {
        std::error_code ec;
        fs::remove(path, ec);
        throw;
    }
}

// The layer of an uploaded image, checked as `vorlen render` checks an input image.
scene::SceneLayer uploadedImageLayer(const std::string& name, const std::string& path,
                                     const std::string& fileName) {
    checkUpload(path, fileName, [&] {
        const scene::ImageInfo info = scene::readImageInfo(path);
        scene::checkImageSize(fileName + " declares", info.width, info.height);
    });
    scene::SceneLayer layer;
    layer.name = name;
    layer.kind = scene::SourceKind::Image;
    layer.path = path;
    return layer;
}

}  // namespace

std::string Session::addUpload(const std::string& fileName, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string path = storeUploadLocked(fileName, bytes, "image");
    const scene::SceneLayer layer = uploadedImageLayer("Upload " + std::to_string(uploads_), path, fileName);
    scene_.layers.push_back(layer);
    reloadLocked();
    return layer.name;
}

std::string Session::addSprite(const std::string& fileName, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string path = storeUploadLocked(fileName, bytes, "sprite");
    const scene::SceneLayer layer = uploadedImageLayer("Sprite", path, fileName);
    const std::vector<scene::SceneLayer> layersBefore = scene_.layers;
    const std::map<int32_t, json> valuesBefore = values_;
    auto same = std::find_if(scene_.layers.begin(), scene_.layers.end(),
                             [&](const scene::SceneLayer& l) { return l.name == layer.name; });
    std::string replaced;
    if (same != scene_.layers.end()) {
        replaced = same->path;
        *same = layer;
    } else {
        if (scene_.layers.size() >= 100) throw InputError("a scene holds at most 100 layers");
        scene_.layers.push_back(layer);
    }
    values_[scene::resolveParamKey(catalog_, "Custom Layer").id] = layer.name;
    values_[scene::resolveParamKey(catalog_, "Shape").id] = "Layer";
    try {
        reloadLocked();
    } catch (...) {
        scene_.layers = layersBefore;
        values_ = valuesBefore;
        std::error_code ec;
        fs::remove(path, ec);
        reloadLocked();
        throw;
    }
    std::error_code ec;
    if (replaced.rfind(private_ + "/", 0) == 0) fs::remove(replaced, ec);  // no longer any layer's
    return layer.name;
}

json Session::audioLocked() const {
    if (!scene_.audio) return {{"file", nullptr}, {"levels", json::array()}};
    const scene::SceneAudio& a = *scene_.audio;
    json drives = json::object();
    for (const scene::AudioDrive& d : a.drives) drives[d.param] = {d.min, d.max};
    json levels = json::array();
    // One level a frame, enough digits for a drawing; past the measured list its last value holds.
    if (!envelope_.empty())
        for (size_t k = 0; k < static_cast<size_t>(std::max<A_long>(scene_.durationFrames, 0)); ++k)
            levels.push_back(std::round(envelope_[std::min(k, envelope_.size() - 1)] * 1e4) / 1e4);
    return {{"file", audioName_.empty() ? fs::path(a.file).filename().string() : audioName_},
            {"drive", drives},
            {"band", scene::audioBandName(a.band)},
            {"attack", a.attack},
            {"release", a.release},
            {"levels", levels}};
}

json Session::audio() {
    std::lock_guard<std::mutex> guard(lock_);
    return audioLocked();
}

// The scene's sound and its level together; restored as they were when the reload fails.
void Session::replaceAudioLocked(const std::optional<scene::SceneAudio>& audio,
                                 std::vector<double> envelope) {
    std::optional<scene::SceneAudio> audioBefore = scene_.audio;
    std::vector<double> envelopeBefore = std::move(envelope_);
    scene_.audio = audio;
    envelope_ = std::move(envelope);
    try {
        reloadLocked();
    } catch (...) {
        scene_.audio = std::move(audioBefore);
        envelope_ = std::move(envelopeBefore);
        reloadLocked();
        throw;
    }
    if (audioBefore && audioBefore->file.rfind(private_ + "/", 0) == 0 &&
        (!scene_.audio || scene_.audio->file != audioBefore->file)) {
        std::error_code ec;
        fs::remove(audioBefore->file, ec);  // an upload no longer used
    }
}

json Session::setAudioFile(const std::string& fileName, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string path = storeUploadLocked(fileName, bytes, "audio");
    scene::SceneAudio next = scene_.audio ? *scene_.audio : scene::SceneAudio{};
    next.file = path;
    scene::Scene measured = scene_;
    measured.audio = next;
    std::vector<double> envelope =
        checkUpload(path, fileName, [&] { return scene::sceneAudioEnvelope(measured); });
    try {
        replaceAudioLocked(next, std::move(envelope));
    } catch (...) {
        std::error_code ec;
        fs::remove(path, ec);
        throw;
    }
    audioName_ = fs::path(fileName).filename().string();  // shown as the user named it
    return audioLocked();
}

json Session::setAudio(const json& settings) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!scene_.audio) throw InputError("choose an audio file first");
    if (!settings.is_object()) throw InputError("audio must be an object: {\"drive\": {...}, \"band\": ...}");
    if (settings.contains("file"))
        throw InputError("audio.file: a sound is chosen by uploading it, not by naming a path");
    scene::SceneAudio next = scene::readSceneAudio(settings, {}, false, false);
    next.file = scene_.audio->file;
    // Each drive by the parameter's own key, checked before anything changes.
    for (scene::AudioDrive& d : next.drives) {
        try {
            d.param = paramKey(scene::resolveParamKey(catalog_, d.param));
        } catch (const InputError& e) {
            throw InputError("audio.drive: " + std::string(e.what()));
        }
    }
    const scene::SceneAudio& now = *scene_.audio;
    std::vector<double> envelope = envelope_;
    if (next.band != now.band || next.attack != now.attack || next.release != now.release) {
        scene::Scene measured = scene_;
        measured.audio = next;
        envelope = scene::sceneAudioEnvelope(measured);
    }
    replaceAudioLocked(next, std::move(envelope));
    return audioLocked();
}

json Session::removeAudio() {
    std::lock_guard<std::mutex> guard(lock_);
    replaceAudioLocked(std::nullopt, {});
    audioName_.clear();
    return audioLocked();
}

scene::Scene Session::sceneSnapshot() {
    // Scene and values are copied under one lock, so they belong to the same moment, and the
    // caller can use the copy without holding up the session.
    std::lock_guard<std::mutex> guard(lock_);
    scene::Scene s = scene_;
    s.params = settingsLocked();
    return s;
}

std::string Session::sceneText(const std::string& sceneFolder) {
    std::lock_guard<std::mutex> guard(lock_);
    nlohmann::ordered_json out;
    if (sceneFile_) out = *sceneFile_;
    if (!sceneFile_) {
        out["comp"] = {
            {"width", scene_.width},
            {"height", scene_.height},
            {"timeScale", scene_.timeScale},
            {"timeStep", scene_.timeStep},
            {"duration", static_cast<double>(scene_.durationFrames) * scene_.timeStep / scene_.timeScale}};
        out["layers"] = nlohmann::ordered_json::array();
    }
    // Layer files keep pointing at the same files from the new scene's folder.
    nlohmann::ordered_json& layers = out["layers"];
    for (size_t i = 0; i < scene_.layers.size(); ++i) {
        const scene::SceneLayer& l = scene_.layers[i];
        if (l.kind == scene::SourceKind::Code)
            throw InputError("layer '" + l.name + "' is drawn by code no scene file can describe");
        if (i >= layers.size()) layers.push_back({{"name", l.name}});
        if (l.kind == scene::SourceKind::Image || l.kind == scene::SourceKind::Sequence ||
            l.kind == scene::SourceKind::Video) {
            const fs::path abs = fs::absolute(l.path).lexically_normal();
            layers[i]["source"] = abs.lexically_relative(sceneFolder).string();
        } else if (l.kind == scene::SourceKind::Builtin) {
            layers[i]["source"] = scene::builtinSourceJson(l);
        } else if (l.kind == scene::SourceKind::Solid && !layers[i].contains("source")) {
            layers[i]["source"] = {{"solid", {l.color.r, l.color.g, l.color.b, l.color.a}},
                                   {"width", l.width},
                                   {"height", l.height}};
        }
    }
    if (!sceneFile_ && scene_.camera) out["camera"] = cameraJson(*scene_.camera);
    if (!sceneFile_ && scene_.firstFrame != 0)
        out["render"]["frames"] = std::to_string(scene_.firstFrame) + "-" +
                                  std::to_string(scene_.firstFrame + scene_.durationFrames - 1);
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const auto& [id, value] : values_) params[paramKey(paramLocked(id))] = value;
    // The values already hold the preset's (and any applied since): the file names them all.
    if (out.contains("effect")) out["effect"].erase("preset");
    out["effect"]["layer"] = scene_.effectLayer;
    out["effect"]["params"] = params;
    // A scene file's audio names at least one drive: a sound that drives nothing is left out.
    if (scene_.audio && !scene_.audio->drives.empty())
        out["audio"] = scene::sceneAudioJson(
            *scene_.audio,
            fs::absolute(scene_.audio->file).lexically_normal().lexically_relative(sceneFolder).string());
    else
        out.erase("audio");
    return out.dump(2) + "\n";
}

std::string Session::saveScene(const std::string& name) {
    const std::string path = pathUnderRoot(root_, name, "save");
    if (!endsWithJson(path)) throw InputError("save '" + name + "': a scene file name ends in .json");
    const std::string folderPath = fs::path(path).parent_path().string();
    // Every file is made through the folder's handle, reached without following links: a link
    // swapped in after the check above cannot send the save elsewhere.
    const OpenFolder folder = openFolderUnderRoot(rootFd_, root_, name, "save", true);
    const auto write = [&](const std::string& fileName, const std::string& bytes) {
        try {
            scene::writeAtomically(folder.pathFor(fileName),
                                   [&](const std::string& temp) { scene::writeBytes(temp, bytes); });
        } catch (const InputError& e) {
            throw InputError(folder.shown(e.what()));
        }
    };
    // Uploaded images and sounds live in the private folder, which goes when the session ends:
    // they are copied beside the scene first.
    std::vector<std::pair<std::string, std::string>> copies;  // from, file name
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> files;
        for (const scene::SceneLayer& l : scene_.layers) files.push_back(l.path);
        if (scene_.audio) files.push_back(scene_.audio->file);
        for (const std::string& file : files)
            if (file.rfind(private_ + "/", 0) == 0)
                copies.emplace_back(
                    file, fs::path(path).stem().string() + "." + fs::path(file).filename().string());
    }
    for (const auto& [from, fileName] : copies) {
        write(fileName, readFileBytes(from));
        std::lock_guard<std::mutex> guard(lock_);
        for (scene::SceneLayer& l : scene_.layers)
            if (l.path == from) l.path = folderPath + "/" + fileName;
        if (scene_.audio && scene_.audio->file == from) scene_.audio->file = folderPath + "/" + fileName;
    }
    write(fs::path(path).filename().string(), sceneText(folderPath));
    return path;
}

std::string Session::savePreset(const std::string& name, const std::string& category,
                                const std::string& description, bool replace) {
    // The name becomes a file name below, so it is checked before any path is built from it.
    if (!scene::isValidPresetName(name))
        throw InputError("the preset name '" + name +
                         "' must be 1 to 40 of a-z, 0-9 and '-', starting with a letter");
    for (const scene::Preset& p : scene::loadPresets())
        if (p.name == name && !p.user)
            throw InputError("'" + name + "' is a shipped preset; choose another name");
    const fs::path file = scene::userPresetFolder() / (name + ".json");
    std::error_code ec;
    if (fs::exists(file, ec) && !replace) throw InputError(file.string() + " already exists");
    scene::Preset preset;
    preset.name = name;
    preset.category = category.empty() ? "My presets" : category;
    preset.description = description.empty() ? "Saved from Vorlen Designer" : description;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [id, value] : values_) {
            const ParamInfo& p = paramLocked(id);
            if (p.definition->def.param_type == PF_Param_LAYER) continue;  // a preset sets the look only
            preset.params.push_back({paramKey(p), value, "preset " + name});
        }
    }
    // Layer choices were skipped above, so a session that has set nothing else is refused too.
    if (preset.params.empty()) throw InputError("no effect values are set: nothing to save as a preset");
    const std::string text = scene::presetJson(preset).dump(2) + "\n";
    // Reading the text back comes before any write, so a failure leaves an existing preset file as
    // it was.
    scene::readPresetText(text, file.string(), true);  // a saved file always loads
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw InputError("cannot make " + file.parent_path().string() + ": " + ec.message());
    scene::writeAtomically(file.string(), [&](const std::string& temp) { scene::writeBytes(temp, text); });
    {
        // Thumbnails are kept by name alone, so a replaced preset would go on showing its old
        // picture. lock_ has been released by now: presetThumbnail takes thumbnailLock_ and then
        // lock_, and holding both here in the opposite order could deadlock.
        std::lock_guard<std::mutex> guard(thumbnailLock_);
        thumbnails_.erase(name);
    }
    return file.string();
}

std::string Session::presetThumbnail(const scene::Preset& preset) {
    std::lock_guard<std::mutex> guard(thumbnailLock_);
    const auto kept = thumbnails_.find(preset.name);
    if (kept != thumbnails_.end()) return kept->second;
    scene::Scene s;
    {
        std::lock_guard<std::mutex> sessionGuard(lock_);
        s = scene_;
        s.audio.reset();  // the preset's look alone
        s.params.clear();
        for (const auto& [id, value] : values_)
            if (paramLocked(id).definition->def.param_type == PF_Param_LAYER)
                s.params.push_back({paramKey(paramLocked(id)), value, "effect.params"});
    }
    s.params.insert(s.params.end(), preset.params.begin(), preset.params.end());
    host::HostPtr host = scene::openModule(options_.modulePath);
    scene::loadSceneIntoHost(*host, s);
    // About 160 pixels wide, a second into the scene (or its last frame).
    host::RenderRequest r;
    r.frame = std::min<double>(s.durationFrames - 1, std::round(scene::framesPerSecond(s)));
    const auto ds = static_cast<A_u_long>(std::clamp((s.width + 159) / 160, 1, 64));
    r.downsampleX = r.downsampleY = {1, ds};
    r.readBack = false;
    const host::RenderResult result = host::render(*host, r);
    if (result.err != PF_Err_NONE)
        throw InputError("the effect failed the thumbnail of " + preset.name + " (error " +
                         std::to_string(result.err) + ")");
    const std::string path =
        private_ + "/thumbnail-" + std::to_string(thumbnails_.size()) + "-" + preset.name + ".png";
    scene::writeImage(path, host::outputRows(result), 8);
    std::string bytes = readFileBytes(path);
    std::error_code ec;
    fs::remove(path, ec);
    return thumbnails_[preset.name] = bytes;
}

}  // namespace vorlen::designer
