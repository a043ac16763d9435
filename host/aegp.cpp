// The AEGP suites the module uses, answered from the composition model:
// effect layer and effect references, streams of effect parameters and of the
// camera layer, layers by id, source items, and the composition camera.
#include <cmath>
#include <unordered_set>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

// Every refusal in these suites returns this one code, whether the cause is a null output, a dead
// handle, a foreign plug-in id, an unmodelled stream or a failure asked for through failThisCall.
constexpr A_Err kBadParam = PF_Err_BAD_CALLBACK_PARAM;

// Effect references and streams live on the heap between make and dispose;
// a registry refuses pointers that are not live.
enum class ObjectKind : uint32_t { EffectRef = 0x45464652, Stream = 0x5354524D };
// One struct serves both kinds. An effect reference fills only kind and host. An effect
// parameter's stream adds effectParam and paramIndex, and a camera stream adds layerId and which.
struct Object {
    ObjectKind kind;
    Host* host;
    bool effectParam = false;  // streams: an effect parameter's stream, else a layer stream
    PF_ParamIndex paramIndex = 0;
    int32_t layerId = 0;
    AEGP_LayerStream which = AEGP_LayerStream_NONE;
};

// Guards the set below, which all hosts in the process share. That sharing is why each Object
// carries its host and why disposeAegpObjectsOf has to filter by it.
std::mutex objectMutex;
std::unordered_set<Object*>& liveObjects() {
    static std::unordered_set<Object*> objects;
    return objects;
}

// The handle given out is the Object's own address cast to the suite's type, so it can be looked
// up in the set later. Callers count the creation themselves.
template <typename H>
H makeObject(const Object& o) {
    auto* p = new Object(o);
    std::lock_guard lock(objectMutex);
    liveObjects().insert(p);
    return reinterpret_cast<H>(p);
}

// Looks the address up in the set before reading kind, so a pointer that is not live is compared
// but not dereferenced. Keep that order in the condition. A live object of the other kind also
// gives null.
Object* objectFrom(const void* h, ObjectKind kind) {
    auto* p = static_cast<Object*>(const_cast<void*>(h));
    std::lock_guard lock(objectMutex);
    return h && liveObjects().count(p) && p->kind == kind ? p : nullptr;
}

// Check and erase happen under one lock, so of two calls with the same handle only one finds it
// and reaches the delete. The other returns false.
bool disposeObject(const void* h, ObjectKind kind) {
    auto* p = static_cast<Object*>(const_cast<void*>(h));
    {
        std::lock_guard lock(objectMutex);
        if (!h || !liveObjects().count(p) || p->kind != kind) return false;
        liveObjects().erase(p);
    }
    delete p;
    return true;
}

Host* commandHost(PF_ProgPtr effect_ref) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    return ctx ? ctx->host : nullptr;
}

// Id 0 is refused even while host.pluginId is itself still 0, so a module that has no id yet
// cannot match by accident.
bool validPluginId(const Host& host, AEGP_PluginID id) { return id != 0 && id == host.pluginId; }

double frameOfCompTime(const Host& host, const A_Time* t) {
    return t ? frameOfTime(host.comp, t->value, t->scale) : 0.0;
}

// tokenFor returns the existing token for an id it has seen, so one layer keeps one handle and
// handles can be compared. The const_cast only serves the suite's non-const handle type.
AEGP_LayerH layerToken(Host& host, int32_t id) {
    return static_cast<AEGP_LayerH>(const_cast<void*>(tokenFor(host, TokenKind::Layer, id)));
}

// ---- PF Interface ----

A_Err getEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
    Host* host = commandHost(effect_ref);
    if (!host || !layer) return kBadParam;
    *layer = nullptr;
    // The output is already null here, so a composition without the effect's layer gives an error
    // and a null handle, not a stale one.
    if (!findLayer(host->comp, host->comp.effectLayerId)) return kBadParam;
    *layer = layerToken(*host, host->comp.effectLayerId);
    return PF_Err_NONE;
}

// Each call makes a fresh reference, which the module must give back through disposeEffect. The
// two counters, EffectRefMade and EffectRefDisposed, match only when it does.
A_Err getNewEffectForEffect(AEGP_PluginID id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
    Host* host = commandHost(effect_ref);
    if (!host || !effect || !validPluginId(*host, id)) return kBadParam;
    // The simulated failure comes after the argument checks and before makeObject, so a failed
    // call leaves no live object and raises no counter.
    if (failThisCall(host, HostCall::NewAegpObject)) return kBadParam;
    *effect = makeObject<AEGP_EffectRefH>(Object{ObjectKind::EffectRef, host});
    count(*host, Counted::EffectRefMade);
    return PF_Err_NONE;
}

A_Err convertEffectToCompTime(PF_ProgPtr effect_ref, A_long time, A_u_long scale, A_Time* comp) {
    // The effect's layer starts at composition time 0.
    if (!commandHost(effect_ref) || !comp) return kBadParam;
    *comp = A_Time{time, scale};
    return PF_Err_NONE;
}

// A composition without a camera is a normal answer here: no error and a null layer. The time is
// ignored because the model has one camera for the whole composition.
A_Err getEffectCamera(PF_ProgPtr effect_ref, const A_Time*, AEGP_LayerH* camera) {
    Host* host = commandHost(effect_ref);
    if (!host || !camera) return kBadParam;
    *camera = host->comp.camera ? layerToken(*host, host->comp.camera->layerId) : nullptr;
    return PF_Err_NONE;
}

A_Err getEffectCameraMatrix(PF_ProgPtr effect_ref, const A_Time* time, A_Matrix4* matrix,
                            A_FpLong* planeDistance, A_short* planeWidth, A_short* planeHeight) {
    Host* host = commandHost(effect_ref);
    if (!host || !time || !matrix || !planeDistance || !planeWidth || !planeHeight) return kBadParam;
    // Unlike getEffectCamera, this has nothing to return without a camera, so it refuses. A module
    // should ask for the camera first and skip this call on null.
    if (!host->comp.camera) return kBadParam;
    const CameraFrame f =
        cameraFrameAt(*host->comp.camera, host->comp.width, host->comp.height, frameOfCompTime(*host, time));
    *matrix = f.matrix;
    *planeDistance = f.planeDistance;
    *planeWidth = f.planeWidth;
    *planeHeight = f.planeHeight;
    return PF_Err_NONE;
}

const AEGP_PFInterfaceSuite1 kPFInterfaceSuite = {
    getEffectLayer, getNewEffectForEffect, convertEffectToCompTime, getEffectCamera, getEffectCameraMatrix};

// ---- Streams ----

A_Err getNewLayerStream(AEGP_PluginID id, AEGP_LayerH layer, AEGP_LayerStream which,
                        AEGP_StreamRefH* stream) {
    const Token* t = tokenFrom(layer, TokenKind::Layer);
    if (!t || !stream || !validPluginId(*t->host, id)) return kBadParam;
    *stream = nullptr;
    // A layer token can name a picture layer or the camera, and only the id tells them apart.
    const bool isCamera = t->host->comp.camera && t->host->comp.camera->layerId == t->layerId;
    // These four streams match the tracks chosen in getNewStreamValue. A fifth one added here also
    // needs a branch there, or it would be read as the aperture.
    const bool lensStream = which == AEGP_LayerStream_ZOOM || which == AEGP_LayerStream_DEPTH_OF_FIELD ||
                            which == AEGP_LayerStream_FOCUS_DISTANCE || which == AEGP_LayerStream_APERTURE;
    if (!isCamera || !lensStream) return kBadParam;  // only the camera's lens streams are modelled
    if (failThisCall(t->host, HostCall::NewAegpObject)) return kBadParam;
    Object o{ObjectKind::Stream, t->host};
    o.layerId = t->layerId;
    o.which = which;
    *stream = makeObject<AEGP_StreamRefH>(o);
    count(*t->host, Counted::StreamMade);
    return PF_Err_NONE;
}

A_Err getNewEffectStreamByIndex(AEGP_PluginID id, AEGP_EffectRefH effect, PF_ParamIndex index,
                                AEGP_StreamRefH* stream) {
    Object* e = objectFrom(effect, ObjectKind::EffectRef);
    if (!e || !stream || !validPluginId(*e->host, id)) return kBadParam;
    *stream = nullptr;
    const ParamDefinition* def = paramDefinition(*e->host, index);
    if (!def) return kBadParam;
    const PF_ParamType type = def->def.param_type;
    // Group markers and arbitrary data are turned away here, so getNewStreamValue only has to deal
    // with layer ids and single numbers.
    if (type == PF_Param_GROUP_START || type == PF_Param_GROUP_END || type == PF_Param_ARBITRARY_DATA)
        return kBadParam;  // no stream value the module reads
    if (failThisCall(e->host, HostCall::NewAegpObject)) return kBadParam;
    Object o{ObjectKind::Stream, e->host};
    o.effectParam = true;
    o.paramIndex = index;
    *stream = makeObject<AEGP_StreamRefH>(o);
    count(*e->host, Counted::StreamMade);
    return PF_Err_NONE;
}

A_Err disposeStream(AEGP_StreamRefH stream) {
    Object* s = objectFrom(stream, ObjectKind::Stream);
    if (!s) return kBadParam;
    // Take the host out first: disposeObject frees s, and the counter still has to be raised
    // afterwards.
    Host* host = s->host;
    disposeObject(stream, ObjectKind::Stream);
    count(*host, Counted::StreamDisposed);
    return PF_Err_NONE;
}

// The value owns no memory. It carries its stream's handle and is counted, so that each successful
// call can be matched with one disposeStreamValue. The time mode and the A_Boolean are ignored.
A_Err getNewStreamValue(AEGP_PluginID id, AEGP_StreamRefH stream, AEGP_LTimeMode, const A_Time* time,
                        A_Boolean, AEGP_StreamValue2* value) {
    Object* s = objectFrom(stream, ObjectKind::Stream);
    if (!s || !time || !value || !validPluginId(*s->host, id)) return kBadParam;
    Host& host = *s->host;
    // A failure set for NewAegpObject covers reading a value too, although no Object is made. The
    // caller's value stays untouched and nothing is counted.
    if (failThisCall(&host, HostCall::NewAegpObject)) return kBadParam;
    const double frame = frameOfCompTime(host, time);  // the effect layer starts at comp time 0
    // disposeStreamValue finds the host through this handle.
    value->streamH = stream;
    value->val = AEGP_StreamVal2{};
    if (s->effectParam) {
        const ParamDefinition* def = paramDefinition(host, s->paramIndex);
        // A layer parameter answers with the id of the layer chosen at that frame. Every other
        // accepted type, popups and checkboxes included, answers as one number.
        if (def && def->def.param_type == PF_Param_LAYER)
            value->val.layer_id = layerIdAt(host, s->paramIndex, frame);
        else
            value->val.one_d = valueAt(host, s->paramIndex, frame);
    } else {
        // getNewLayerStream makes streams only for the camera, so the camera must stay in the
        // composition for as long as such a stream is live.
        const Camera& cam = *host.comp.camera;
        const Track& track = s->which == AEGP_LayerStream_ZOOM             ? cam.zoom
                             : s->which == AEGP_LayerStream_DEPTH_OF_FIELD ? cam.depthOfField
                             : s->which == AEGP_LayerStream_FOCUS_DISTANCE ? cam.focusDistance
                                                                           : cam.aperture;
        value->val.one_d = trackValue(track, frame);
    }
    count(host, Counted::ValueMade);
    return PF_Err_NONE;
}

// Frees nothing, since the struct is the caller's. It counts the disposal and clears the handle. A
// second call on the same value is counted again if a host is found, so a double disposal shows up
// in the counters.
A_Err disposeStreamValue(AEGP_StreamValue2* value) {
    if (!value) return kBadParam;
    Object* s = objectFrom(value->streamH, ObjectKind::Stream);
    // The stream may have been disposed before its value, or streamH may be null. The host then
    // comes from the running callback.
    Host* host = s ? s->host : hostForCallback();
    if (!host) return kBadParam;
    count(*host, Counted::ValueDisposed);
    value->streamH = nullptr;
    return PF_Err_NONE;
}

// The composition model has no expressions.
A_Err getExpressionState(AEGP_PluginID id, AEGP_StreamRefH stream, A_Boolean* enabled) {
    Object* s = objectFrom(stream, ObjectKind::Stream);
    if (!s || !enabled || !validPluginId(*s->host, id)) return kBadParam;
    *enabled = 0;
    return PF_Err_NONE;
}

const AEGP_StreamSuite11 kStreamSuite = {getNewLayerStream, getNewEffectStreamByIndex, disposeStream,
                                         getNewStreamValue, disposeStreamValue,        getExpressionState};

// ---- Keyframes (of effect parameters; a constant value has none) ----

const ParamValue* keyedValue(const Object& s) {
    // Index 0 and indices past the stored values have no key data, and neither do camera streams.
    // Null means that, not an error.
    if (!s.effectParam || s.paramIndex < 1 || static_cast<size_t>(s.paramIndex) >= s.host->values.size())
        return nullptr;
    return &s.host->values[static_cast<size_t>(s.paramIndex)];
}

// Gives three kinds of answer: AEGP_NumKF_NO_DATA for a stream without a stored value, 0 for a
// constant value even if its track holds keys, and otherwise the number of keys.
A_Err getStreamNumKFs(AEGP_StreamRefH stream, A_long* count) {
    Object* s = objectFrom(stream, ObjectKind::Stream);
    if (!s || !count) return kBadParam;
    const ParamValue* v = keyedValue(*s);
    if (!v) {
        *count = AEGP_NumKF_NO_DATA;
        return PF_Err_NONE;
    }
    *count = v->keyframed ? static_cast<A_long>(v->track.keys.size()) : 0;
    return PF_Err_NONE;
}

// A key between two ticks reports the later one, so a time at or after the answer is at or after
// the key itself.
A_Err getKeyframeTime(AEGP_StreamRefH stream, AEGP_KeyframeIndex index, AEGP_LTimeMode, A_Time* time) {
    Object* s = objectFrom(stream, ObjectKind::Stream);
    if (!s || !time) return kBadParam;
    const ParamValue* v = keyedValue(*s);
    if (!v || !v->keyframed || index < 0 || static_cast<size_t>(index) >= v->track.keys.size())
        return kBadParam;
    const Composition& comp = s->host->comp;
    // With a timeStep of 1001, a key at frame 2.5 lies at tick 2502.5 and is reported as 2503.
    // Rounding down would give 2502, a time just before the key.
    const double ticks = std::ceil(v->track.keys[static_cast<size_t>(index)].frame * comp.timeStep);
    // Written as a negated range so that NaN fails it as well. The test must come before the cast,
    // because converting a double that does not fit is undefined.
    if (!(ticks >= INT32_MIN && ticks <= INT32_MAX)) return kBadParam;
    *time = A_Time{static_cast<A_long>(ticks), comp.timeScale};
    return PF_Err_NONE;
}

const AEGP_KeyframeSuite4 kKeyframeSuite = {getStreamNumKFs, getKeyframeTime};

// ---- Layers and items ----

A_Err getLayerParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
    const Token* t = tokenFrom(layer, TokenKind::Layer);
    if (!t || !comp) return kBadParam;
    *comp = static_cast<AEGP_CompH>(const_cast<void*>(tokenFor(*t->host, TokenKind::Comp, 0)));
    return PF_Err_NONE;
}

A_Err getLayerFromLayerId(AEGP_CompH comp, AEGP_LayerIDVal id, AEGP_LayerH* layer) {
    const Token* t = tokenFrom(comp, TokenKind::Comp);
    if (!t || !layer) return kBadParam;
    *layer = nullptr;
    // The camera is held apart from the layers, so its id is checked on its own. Without this, a
    // module could not turn the camera's id back into a handle.
    const bool isCamera = t->host->comp.camera && t->host->comp.camera->layerId == id;
    if (!isCamera && !findLayer(t->host->comp, id)) return kBadParam;
    *layer = layerToken(*t->host, id);
    return PF_Err_NONE;
}

// The item token reuses the layer's id, and the item calls below find the layer again through it.
// Each layer therefore has an item of its own.
A_Err getLayerSourceItem(AEGP_LayerH layer, AEGP_ItemH* item) {
    const Token* t = tokenFrom(layer, TokenKind::Layer);
    if (!t || !item) return kBadParam;
    *item = nullptr;
    if (!findLayer(t->host->comp, t->layerId)) return kBadParam;  // a camera has no source
    *item = static_cast<AEGP_ItemH>(const_cast<void*>(tokenFor(*t->host, TokenKind::Item, t->layerId)));
    return PF_Err_NONE;
}

const AEGP_LayerSuite15 kLayerSuite = {getLayerParentComp, getLayerFromLayerId, getLayerSourceItem};

A_Err getItemDimensions(AEGP_ItemH item, A_long* width, A_long* height) {
    const Token* t = tokenFrom(item, TokenKind::Item);
    const Layer* layer = t ? findLayer(t->host->comp, t->layerId) : nullptr;
    if (!layer || !width || !height) return kBadParam;
    *width = layer->width;
    *height = layer->height;
    return PF_Err_NONE;
}

A_Err getItemDuration(AEGP_ItemH item, A_Time* duration) {
    const Token* t = tokenFrom(item, TokenKind::Item);
    const Layer* layer = t ? findLayer(t->host->comp, t->layerId) : nullptr;
    if (!layer || !duration) return kBadParam;
    // A scale of 0 marks a layer without a duration of its own, which then lasts as long as the
    // composition. For example, 300 frames with a timeStep of 1001 make 300300 ticks, or 10.01
    // seconds at a timeScale of 30000.
    const Composition& comp = t->host->comp;
    *duration = layer->duration.scale != 0 ? layer->duration
                                           : A_Time{comp.durationFrames * comp.timeStep, comp.timeScale};
    return PF_Err_NONE;
}

const AEGP_ItemSuite14 kItemSuite = {getItemDimensions, getItemDuration};

A_Err disposeEffect(AEGP_EffectRefH effect) {
    Object* e = objectFrom(effect, ObjectKind::EffectRef);
    if (!e) return kBadParam;
    Host* host = e->host;
    disposeObject(effect, ObjectKind::EffectRef);
    count(*host, Counted::EffectRefDisposed);
    return PF_Err_NONE;
}

const AEGP_EffectSuite4 kEffectSuite = {disposeEffect};

}  // namespace

// Finds or creates the token for a kind and id. Its address is the handle, so host.tokens must
// keep elements in place when it grows. Otherwise handles already given out would stop matching.
const void* tokenFor(Host& host, TokenKind kind, int32_t layerId) {
    std::lock_guard lock(host.tokenMutex);
    for (const Token& t : host.tokens)
        if (t.kind == kind && t.layerId == layerId) return &t;
    host.tokens.push_back(Token{kind, &host, layerId});
    return &host.tokens.back();
}

// Searches the calling host's tokens for this very address and does not dereference the handle
// itself. A token of another host, or one of the wrong kind, gives null.
const Token* tokenFrom(const void* handle, TokenKind kind) {
    Host* host = hostForCallback();
    if (!host || !handle) return nullptr;
    std::lock_guard lock(host->tokenMutex);
    for (const Token& t : host->tokens)
        if (&t == handle) return t.kind == kind ? &t : nullptr;
    return nullptr;
}

// Frees whatever the module left undisposed for this host. The disposal counters are not raised,
// so a leak still shows there. Pointers are collected first because erasing inside the range loop
// would invalidate its iterator.
void disposeAegpObjectsOf(const Host* host) {
    std::vector<Object*> mine;
    {
        std::lock_guard lock(objectMutex);
        for (Object* o : liveObjects())
            if (o->host == host) mine.push_back(o);
        for (Object* o : mine) liveObjects().erase(o);
    }
    for (Object* o : mine) delete o;
}

// The tables are constants without a host of their own, so all hosts can share them. Each function
// finds its host from the effect reference, object or token it is given, or from the running
// callback.
void registerAegpSuites(Host& host) {
    registerSuite(host, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &kPFInterfaceSuite);
    registerSuite(host, kAEGPStreamSuite, kAEGPStreamSuiteVersion11, &kStreamSuite);
    registerSuite(host, kAEGPKeyframeSuite, kAEGPKeyframeSuiteVersion4, &kKeyframeSuite);
    registerSuite(host, kAEGPLayerSuite, kAEGPLayerSuiteVersion15, &kLayerSuite);
    registerSuite(host, kAEGPItemSuite, kAEGPItemSuiteVersion14, &kItemSuite);
    registerSuite(host, kAEGPEffectSuite, kAEGPEffectSuiteVersion4, &kEffectSuite);
}

}  // namespace vorlen::host
