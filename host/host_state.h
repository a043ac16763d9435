// Inside the reference host: the Host record, the per-command context the
// module sees as its effect_ref, and the helpers the host's files share.
// Not part of the public API (host/reference_host.h).
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <deque>
#include <exception>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/reference_host.h"
#include "host/render_threads.h"
#include "host/sealed_pixels.h"
#include "src/pipeline/frame_capture.h"

namespace vorlen::host {

// One keyframe of an arbitrary-data value: a handle the host owns.
struct ArbKey {
    double frame = 0;
    PF_Handle handle = nullptr;
    Interp interp = Interp::Linear;
};

// The effect instance's value of one parameter.
struct ParamValue {
    Track track;                  // scalar parameters
    std::vector<ArbKey> arbKeys;  // arbitrary data
    bool keyframed = false;       // false: one constant value (the first key)
};

struct SuiteEntry {
    int32_t version = 0;
    const void* table = nullptr;
};

// Tokens the AEGP suites hand out for layers, items and the composition.
enum class TokenKind : uint32_t { Layer = 0x4C415952, Item = 0x4954454D, Comp = 0x434F4D50 };
struct Token {
    TokenKind kind;
    Host* host;
    int32_t layerId;
};

// A layer's pixels in a world's depth and downsample. A still's conversion is kept and shared:
// every world that shows it (checkouts, the params array) points into the same read-only pages.
// A frame of a moving layer is converted for the one world that shows it, on the heap, whose
// pages are reused from checkout to checkout.
struct ConvertedLayer {
    int32_t width = 0, height = 0;
    SealedPixels shared;
    std::vector<uint8_t> own;
    std::shared_ptr<const SealedPixels> lent;  // a World8 or World still's own pages, as they are
    const uint8_t* data() const {
        if (lent) return lent->data();
        return shared.data() ? shared.data() : own.data();
    }
};

// Still layers converted once per depth and downsample and kept across commands, so frames
// rendered at once share one conversion. An entry lives while its layer's pixels do.
struct StillConversion {
    std::weak_ptr<const StillPixels> source;
    std::shared_ptr<const ConvertedLayer> pixels;
};
using StillKey = std::tuple<const StillPixels*, int32_t, A_long, A_u_long, A_long, A_u_long>;

// Conversions of frames of layers whose frames are fixed (Layer::fixedFrames) or come from a
// source (Layer::source), kept for later commands: a render checks out the emitter at every birth
// slice that can still hold a live particle, and the next frame's render asks for nearly the same
// frames. One cache serves every command on every thread; the least recently used go first once
// the conversions pass `budget` bytes.
struct FrameKey {
    const void* frames;  // Layer::fixedFrames or Layer::source
    double position;     // fixed frames: seconds; a source: the frame's index
    int32_t depth;
    A_long dsxNum;
    A_u_long dsxDen;
    A_long dsyNum;
    A_u_long dsyDen;
    auto operator<=>(const FrameKey&) const = default;
};
// Frames rendered at once ask for the same times together: the first asker converts, the others
// wait for its result instead of converting again.
struct KeptFrame {
    std::weak_ptr<const void> source;  // the entry is good while this is still the layer's frames
    std::shared_future<std::shared_ptr<const ConvertedLayer>> pixels;
    size_t bytes = 0;                   // 0 until converted: only converted frames count and can be dropped
    uint64_t ticket = 0;                // which asker's conversion the entry waits for
    std::list<FrameKey>::iterator use;  // its place in the order of use
};
struct FrameCache {
    std::mutex mutex;
    uint64_t budget = kDefaultFrameCacheBytes;
    std::map<FrameKey, KeptFrame> frames;
    std::list<FrameKey> uses;  // least recently used first
    uint64_t tickets = 0;
    size_t bytes = 0;
    // Frames of layers that are gone are swept out once the frames added since the last sweep
    // outnumber those it kept.
    size_t insertsSinceSweep = 0;
    size_t keptAtSweep = 0;
};

struct Host {
    void* library = nullptr;
    PF_EffectMainFunc effectMain = nullptr;
    PF_PluginDataEntryFunc pluginDataEntry = nullptr;
    VorlenRenderCaptureFunc renderCapture = nullptr;
    void (*setDebugSink)(void (*)(const char*, void*), void*) = nullptr;

    Registration registration;
    GlobalSetupResult globalSetup;
    PiplInfo pipl;
    bool globallySetUp = false;
    bool paramsSetUp = false;

    std::vector<ParamDefinition> definitions;  // entry i: parameter i + 1
    A_long numParams = 0;
    std::optional<PF_CustomUIInfo> customUi;

    Composition comp;
    Faults faults;
    std::vector<ParamValue> values;  // index = parameter id (0 unused)

    std::map<std::string, SuiteEntry> suites;      // by name
    std::unique_ptr<RenderThreads> renderThreads;  // lent to renders through "AEGP Iterate Suite"
    AEGP_PluginID pluginId = 0;

    // Calls counted for Faults::failCall / failNth since the faults were set.
    std::array<std::atomic<int64_t>, kHostCallKinds> callCounts{};
    std::atomic<bool> nthCallFailed{false};

    mutable std::mutex ledgerMutex;
    LedgerCounts counts;

    mutable std::mutex debugMutex;
    std::vector<std::string> debugLines;

    mutable std::mutex tokenMutex;
    std::deque<Token> tokens;

    std::mutex stillMutex;  // held while a conversion is made, so it is made once
    std::map<StillKey, StillConversion> stills;
    FrameCache movingFrames;

    // Output buffers handed back after their render (recycleOutput), for the next render of that
    // size: a front end renders one frame after another, and fresh pages would be faulted in and
    // cleared each time.
    std::mutex outputMutex;
    std::vector<std::vector<uint8_t>> spareOutputs;

    PF_UtilCallbacks utils{};
    SPBasicSuite basic{};
};

// What the module's effect_ref points at during one command.
struct CommandContext {
    uint32_t magic = kMagic;
    Host* host = nullptr;
    double frame = 0;
    A_long time = 0;
    int32_t depth = 8;
    PF_RationalScale dsx{1, 1}, dsy{1, 1};
    std::mutex mutex;
    std::map<const void*, std::unique_ptr<std::vector<uint8_t>>> layerBuffers;  // new_world worlds by data
    // Layer pixels lent to checked-out worlds, by data; a layer checked out twice is there twice.
    std::multimap<const void*, std::shared_ptr<const ConvertedLayer>> checkedOut;
    std::vector<std::shared_ptr<const ConvertedLayer>> paramPixels;  // params array worlds
    // The first layer frame that could not be had (a source's decode failed): the module sees an
    // empty world, and the command fails with this once the module returns.
    std::exception_ptr layerFailure;

    CommandContext() = default;
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    static constexpr uint32_t kMagic = 0x56434D44;
};

// ---- Ledger (ledger.cpp) ----
enum class Counted {
    Checkout,
    Checkin,
    FailedCheckout,
    StreamMade,
    StreamDisposed,
    ValueMade,
    ValueDisposed,
    EffectRefMade,
    EffectRefDisposed,
    HandleLock,
    HandleUnlock,
    HandleAllocated,
    HandleDisposed,
    Command
};
void count(Host& host, Counted what, int32_t paramIndex = -1);
void countSuite(Host& host, const std::string& name, bool acquired);
void countSuiteRefused(Host& host, const std::string& name);

// ---- Faults by position (faults.cpp) ----
// Counts one call of `call` and tells whether it is the one Faults::failNth picks.
bool failThisCall(Host* host, HostCall call);
void resetCallCounts(Host& host);
// Takes out the callbacks the faults say the host lacks (after installHandleCallbacks).
void applyCallbackFaults(Host& host);

// ---- Which host a context-free callback belongs to (commands.cpp) ----
// The host of this thread's command, else the only live host, else null.
Host* hostForCallback();
void registerLiveHost(Host* host, bool live);
struct CurrentHostScope {
    explicit CurrentHostScope(Host* host);
    ~CurrentHostScope();
    Host* previous;
};
CommandContext* contextFromEffectRef(PF_ProgPtr ref);

// ---- Handles (handles.cpp) ----
void installHandleCallbacks(PF_UtilCallbacks& utils);
PF_Handle newHostHandle(Host* owner, size_t size);
void disposeHostHandle(PF_Handle h);
size_t hostHandleSize(PF_Handle h);
// Frees every handle `owner` still holds (at close).
void disposeHandlesOwnedBy(Host* owner);
int64_t handlesOwnedBy(const Host* owner);

// ---- Suites (suites.cpp, aegp.cpp) ----
void installBasicSuite(Host& host);
void registerBuiltInSuites(Host& host);
void registerAegpSuites(Host& host);
void registerIterateSuite(Host& host);  // render_threads.cpp
const void* tokenFor(Host& host, TokenKind kind, int32_t layerId);
const Token* tokenFrom(const void* handle, TokenKind kind);
// Frees the effect references and streams the module left undisposed (at close).
void disposeAegpObjectsOf(const Host* host);

// ---- Commands (commands.cpp) ----
// Fills in_data for a command at `frame` with the context as effect_ref.
void fillInData(Host& host, CommandContext& ctx, PF_InData& in);
PF_Err callEffect(Host& host, CommandContext& ctx, PF_Cmd cmd, PF_OutData& out, PF_ParamDef** params,
                  PF_LayerDef* output, void* extra);

// ---- Values (param_values.cpp, arb_values.cpp) ----
A_long ticksOfFrame(const Composition& comp, double frame);
// The layer a layer parameter names at a frame (the effect layer for "myself"), 0 for none.
int32_t layerIdAt(const Host& host, int32_t paramId, double frame);
PF_ParamDef scalarParamAt(const Host& host, int32_t paramId, double frame);
// A copy of the arbitrary-data value at a frame (COPY or INTERP), null when the module makes none.
PF_Handle arbCopyAt(Host& host, int32_t paramId, double frame);
void disposeArb(Host& host, int32_t paramId, PF_Handle h);
void disposeAllArbValues(Host& host);
// After params setup: every parameter gets its default; arbitrary data through NEW.
void initialiseValues(Host& host);
// Stores an edited value (from an event) at a frame.
void storeEditedValue(Host& host, int32_t paramId, const PF_ParamDef& def, double frame);
bool isArbParam(const Host& host, int32_t paramId);
// Sends PF_Cmd_ARBITRARY_CALLBACK with `extra`.
PF_Err callArbCallback(Host& host, PF_ArbParamsExtra& extra);
// Takes ownership of `h` as the value (keyframed: the key at `frame`, else the constant).
void storeArbHandle(Host& host, int32_t paramId, double frame, PF_Handle h, bool asKey);

// ---- Layer pixels (layer_pixels.cpp) ----
// The layer's pixels at a time in the command's depth and downsample; empty when it has none.
std::shared_ptr<const ConvertedLayer> convertLayer(CommandContext& ctx, const Layer& layer, A_long time,
                                                   A_u_long scale);

// ---- Layers in worlds (checkout.cpp) ----
// A world showing `layerId`'s pixels at a time in the context's depth and downsample, read-only;
// the pixels stay lent in the context until checked in or the command ends. No pixels: an
// empty world.
PF_LayerDef layerWorld(CommandContext& ctx, int32_t layerId, A_long time, A_u_long scale, bool keepInParams);
void installInteractCallbacks(PF_InteractCallbacks& inter);
PF_Err addParamCallback(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
PF_Err registerUiCallback(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);
const void* formatTag(int32_t depth);
int32_t depthOfTag(const void* tag);

}  // namespace vorlen::host
