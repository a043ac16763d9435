// The reference host: loads a module file and drives it as the compositing
// host does, only through its exported entries (PluginDataEntryFunction,
// EffectMain, and when present VorlenRenderCapture, VorlenPiPLResource,
// VorlenSetDebugOutputSink).
//
//   std::string error;
//   auto host = vorlen::host::openHost(modulePath, {}, &error);  // register, global + params setup
//   if (!host) { ...error... }
//   Composition& comp = vorlen::host::composition(*host);
//   comp.layers.push_back(solidLayer(1, "Emitter", 160, 120, {1, 1, 1, 1}));
//   setValue(*host, 17, 200.0);                          // "Birth Rate"
//   setKey(*host, 87, 0, 1.0); setKey(*host, 87, 30, 0.5); // keyframed "Sim Scale"
//   RenderResult r = render(*host, {.frame = 10, .depth = 16});
//   std::string open; EXPECT_TRUE(ledgerBalanced(*host, &open)) << open;
//
// Threads: render() and sendCommand() may run on several threads at once. Change
// the composition, values and faults only while no command runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aesdk/PiPL.h"
#include "aesdk/aesdk.h"
#include "host/composition.h"
#include "host/faults.h"
#include "host/images.h"
#include "host/ledger.h"

extern "C" struct VorlenFrameCapture;

namespace vorlen::host {

struct Host;  // one loaded module, its effect instance on one layer, and its composition

// ---- Loading ----

struct HostOptions {
    Faults faults;  // in force from the first command (e.g. premiere, a missing "AEGP Utility Suite")
    // Threads the host lends one render through "AEGP Iterate Suite" (renders at once share them):
    // 0 = one per core, 1 = none (the module runs the frame on the calling thread).
    int32_t renderThreads = 0;
};

// What the module told the registration callback.
struct Registration {
    int32_t calls = 0;  // how often the callback was called
    A_Err result = 0;   // PluginDataEntryFunction's result
    std::string name, matchName, category, entryPoint;
    A_long kind = 0, apiMajor = 0, apiMinor = 0, reservedInfo = 0;
};

struct GlobalSetupResult {
    PF_Err err = 0;
    A_u_long version = 0;
    A_long outFlags = 0, outFlags2 = 0;
    AEGP_PluginID pluginId = 0;  // the id the host gave AEGP_RegisterWithAEGP, 0 if not called
};

// The PiPL as read from the module, and whether it agrees with registration and global setup.
struct PiplInfo {
    bool present = false;  // the module exports its PiPL and it parses
    std::vector<pipl::Property> properties;
    std::string name, category, matchName, entryPoint;
    uint32_t kind = 0, version = 0, outFlags = 0, outFlags2 = 0, reservedInfo = 0;
    std::vector<std::string> disagreements;  // empty when PiPL, registration and global setup agree
};

// A parameter definition as the module declared it through add_param. Popup
// names are copied (def.u.pd.u.namesptr points into `choices`); the arbitrary-data
// default handle belongs to the host.
struct ParamDefinition {
    PF_ParamDef def{};
    std::string choices;                  // popups: "A|B|C"
    std::vector<std::string> choiceList;  // popups: {"A", "B", "C"}
};

void closeHost(Host* host);  // global setdown when due, values disposed, dlclose
struct HostDeleter {
    void operator()(Host* h) const { closeHost(h); }
};
using HostPtr = std::unique_ptr<Host, HostDeleter>;

// dlopen + registration + PiPL only; nothing sent to EffectMain yet. Null with
// `error` set when the file cannot be loaded or lacks an entry.
HostPtr loadModule(const std::string& path, const HostOptions& options = {}, std::string* error = nullptr);
// loadModule, then global setup and params setup; null when any step fails.
HostPtr openHost(const std::string& path, const HostOptions& options = {}, std::string* error = nullptr);
// Sends PF_Cmd_GLOBAL_SETUP / PF_Cmd_PARAMS_SETUP. Params setup keeps the
// definitions and gives the effect instance its default values (arbitrary data via NEW).
GlobalSetupResult globalSetup(Host& host);
PF_Err paramsSetup(Host& host);
// Sends PF_Cmd_GLOBAL_SETDOWN (also done on destruction when set up and not set down).
PF_Err globalSetdown(Host& host);

const Registration& registration(const Host& host);
const GlobalSetupResult& globalSetupResult(const Host& host);
const PiplInfo& piplInfo(const Host& host);
const std::vector<ParamDefinition>& paramDefinitions(const Host& host);  // entry i is parameter i + 1
const ParamDefinition* paramDefinition(const Host& host, int32_t paramId);
A_long declaredParamCount(const Host& host);            // out_data.num_params after params setup (90)
const PF_CustomUIInfo* registeredUi(const Host& host);  // null until register_ui is called

// ---- Composition and faults ----

Composition& composition(Host& host);
const Composition& composition(const Host& host);
// The threads lent to each render from now on (as HostOptions::renderThreads); call it between renders.
void setRenderThreads(Host& host, int32_t threads);
int32_t renderThreads(const Host& host);
// fn(i) for every i in [0, count) on the threads lent to renders, beside any render running on them
// (the caller works too); in order on the calling thread when there are none.
void forEachOnRenderThreads(Host& host, int32_t count, const std::function<void(int32_t)>& fn);
void setFaults(Host& host, const Faults& faults);  // also restarts the counts of failNth
const Faults& faults(const Host& host);
// Whether the call Faults::failNth picks was reached (and failed) since setFaults, and
// how many calls of a kind were made since then: a sweep fails positions 1, 2, ...
// until the picked call is no longer reached.
bool nthCallFailed(const Host& host);

// The bytes of layer frames the host keeps converted between commands (sequence and source frames,
// shared by commands on every thread; least recently used out past it). A frame a command holds
// stays until it is checked in, so a command may briefly hold more.
constexpr uint64_t kDefaultFrameCacheBytes = uint64_t{2} << 30;
void setFrameCacheBytes(Host& host, uint64_t bytes);
uint64_t frameCacheBytes(const Host& host);
int64_t hostCallCount(const Host& host, HostCall call);

// ---- Parameter values (host units) ----
// Sliders: the slider value; angles: degrees (sent as 16.16 fixed); popups: the
// 1-based choice; checkboxes: 0 or 1; layers: a layer id (0 none). Popups,
// checkboxes and layers never interpolate between keys.

void setValue(Host& host, int32_t paramId, double value);  // constant: removes keys
void setKey(Host& host, int32_t paramId, double frame, double value, Interp interp = Interp::Linear);
void setTrack(Host& host, int32_t paramId, Track track);
double valueAt(const Host& host, int32_t paramId, double frame);
// The layers the effect can see: the one it is applied to and every layer a layer parameter
// names at any of its keys. Layers outside this list are never checked out.
std::vector<int32_t> layersReferenced(const Host& host);
// The definition filled with the value at a frame, as a render's params array carries it
// (arbitrary data: value handle null; layers: no pixels).
PF_ParamDef paramAt(const Host& host, int32_t paramId, double frame);

// Arbitrary data ("Scale over Life" 40, "Color Gradient" 48, "Opacity over Life" 52),
// kept only through the module's PF_Cmd_ARBITRARY_CALLBACK answers.
// From raw record bytes through UNFLATTEN; false when the module makes no value.
bool setArbValue(Host& host, int32_t paramId, const void* bytes, size_t size);
bool setArbKey(Host& host, int32_t paramId, double frame, const void* bytes, size_t size,
               Interp interp = Interp::Linear);
// The flattened value at a frame (COPY or INTERP, then FLAT_SIZE and FLATTEN); empty on failure.
std::vector<uint8_t> arbBytesAt(Host& host, int32_t paramId, double frame);
// The keyframe text (PRINT_SIZE and PRINT).
std::string arbTextAt(Host& host, int32_t paramId, double frame);
// COMPARE of the values of two parameters (or one at two frames); PF_ArbCompare_*, or -1 on error.
A_long compareArb(Host& host, int32_t paramA, double frameA, int32_t paramB, double frameB);

// The effect instance's values (tracks and flattened arbitrary data) as bytes,
// and back: a reopened instance has every value in place. false on malformed bytes.
std::vector<uint8_t> saveEffect(Host& host);
bool loadEffect(Host& host, const std::vector<uint8_t>& bytes);

// ---- Commands ----

// The result the host reports when an exception escapes the module's entry
// (the module must never let one out).
constexpr PF_Err kExceptionEscaped = -1;

struct RenderRequest {
    double frame = 0;   // current_time = frame * time_step (rounded to a tick)
    int32_t depth = 8;  // 8, 16 or 32
    PF_RationalScale downsampleX{1, 1};
    PF_RationalScale downsampleY{1, 1};
    int32_t rowPaddingBytes = 0;                  // rowbytes = width * pixel size + this
    const VorlenFrameCapture* capture = nullptr;  // non-null: render through VorlenRenderCapture
    bool readBack = true;  // false: `image` stays empty; read the output with outputRows
    // false: a recycled output buffer keeps its old pixels instead of being cleared first, for a
    // module that writes every pixel of its output (ours clears every row before it draws).
    bool clearOutput = true;
};

struct RenderResult {
    PF_Err err = 0;
    int32_t depth = 8;
    int32_t width = 0, height = 0;  // the output at the downsampled size
    A_long rowbytes = 0;
    std::vector<uint8_t> raw;   // the output world's bytes, rowbytes * height, padding included
    Image image;                // the same pixels as straight floats 0..1
    bool paddingIntact = true;  // the module left the row padding bytes alone
    PF_OutData out{};
};
// A layer frame that cannot be had (a source's decode throws) fails the command: render,
// sendCommand and sendEvent rethrow that exception once the module has returned.
RenderResult render(Host& host, const RenderRequest& request);
// Hands `result`'s output buffer back to the host for a later render (its `raw` is left empty).
void recycleOutput(Host& host, RenderResult& result);
// The output's rows as straight floats, read from `raw` (the same floats as `image`); refers to
// the result, which must outlive the rows.
PixelRows outputRows(const RenderResult& result);
// The size of the effect's output (the effect layer's, else the composition's) at a downsample.
void outputSize(const Host& host, PF_RationalScale dsx, PF_RationalScale dsy, int32_t& width,
                int32_t& height);
bool captureAvailable(const Host& host);  // the module exports VorlenRenderCapture

// Any command with a host-built in_data/out_data/params at a frame. `withOutput`
// gives an output world of the request's size and depth.
struct CommandRequest {
    PF_Cmd cmd = PF_Cmd_ABOUT;
    void* extra = nullptr;
    double frame = 0;
    int32_t depth = 8;
    PF_RationalScale downsampleX{1, 1};
    PF_RationalScale downsampleY{1, 1};
    bool withParams = true;
    bool withOutput = false;
};
struct CommandResult {
    PF_Err err = 0;
    PF_OutData out{};
    std::vector<int32_t> changedParams;  // params whose change_flags the module set (values stored)
};
CommandResult sendCommand(Host& host, const CommandRequest& request);

// Runs `body` with the in_data, params array and output world a command of
// `request` would get, as though the module ran it: callbacks, suites and the
// ledger behave as during a command (arbitrary-data copies are disposed after).
// For testing the host's callbacks, and module stages linked statically.
using CommandBody = std::function<void(PF_InData& in, PF_ParamDef** params, PF_LayerDef* output)>;
void withCommandData(Host& host, const CommandRequest& request, const CommandBody& body);

// PF_Cmd_EVENT: the params array holds the values at `frame` (arbitrary data as
// host-owned copies the module may edit in place). Every parameter the module marks
// PF_ChangeFlag_CHANGED_VALUE is stored back: as a new key at `frame` when the
// parameter is keyframed, else as its constant value. Read it back with
// arbBytesAt / valueAt.
CommandResult sendEvent(Host& host, PF_EventExtra& extra, double frame = 0);

// Suites other host files add (Drawbot on cairo, the custom-UI and app suites).
// `table` must outlive the host. Acquisition is ledger-counted and a
// Faults::missingSuites name applies to it too. Replaces an earlier table of that name.
void registerSuite(Host& host, const std::string& name, int32_t version, const void* table);

// The host running the command on this thread (null outside a command), and the
// one whose command context `effect_ref` is: for suite callbacks that need their host.
Host* currentHost();
Host* hostFromEffectRef(PF_ProgPtr effect_ref);

// ---- Ledger, debug output ----

LedgerCounts ledger(const Host& host);
void resetLedger(Host& host);  // counts back to 0 (open resources stay counted as open)
// True when nothing taken is open; `description` lists what is open.
bool ledgerBalanced(const Host& host, std::string* description = nullptr);
// Handles the host holds now (values, defaults) and handles locked now.
int64_t liveHandleCount(const Host& host);

// Lines the module's debug-output sink delivered (when it exports VorlenSetDebugOutputSink).
bool debugSinkInstalled(const Host& host);
std::vector<std::string> debugLines(const Host& host);
void clearDebugLines(Host& host);

}  // namespace vorlen::host
