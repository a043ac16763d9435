// Loading a module file and the commands of its life: registration, PiPL,
// global setup, parameter setup (add_param, register_ui), global setdown.
#include "host/module_library.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

// A null pointer becomes an empty string, because constructing std::string from null is undefined.
std::string text(const A_u_char* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// The module calls this from its PluginDataEntryFunction while loadModule runs; inPtr is the
// host's Registration that was passed in there. The strings are copied, so the module need not
// keep them. A second call overwrites the fields, and only the calls counter shows that it
// happened.
A_Err registrationCallback(void* inPtr, const A_u_char* name, const A_u_char* matchName,
                           const A_u_char* category, const A_u_char* entryPoint, A_long kind, A_long apiMajor,
                           A_long apiMinor, A_long reserved) {
    auto* reg = static_cast<Registration*>(inPtr);
    if (!reg) return PF_Err_BAD_CALLBACK_PARAM;
    ++reg->calls;
    reg->name = text(name);
    reg->matchName = text(matchName);
    reg->category = text(category);
    reg->entryPoint = text(entryPoint);
    reg->kind = kind;
    reg->apiMajor = apiMajor;
    reg->apiMinor = apiMinor;
    reg->reservedInfo = reserved;
    return PF_Err_NONE;
}

// user is the Host that loadModule passed along with this function, so the sink has to be removed
// before that host is deleted.
void debugSink(const char* line, void* user) {
    auto* host = static_cast<Host*>(user);
    if (!host || !line) return;
    std::lock_guard lock(host->debugMutex);
    host->debugLines.emplace_back(line);
}

void readPipl(Host& host) {
    using Resource = const unsigned char* (*)(uint32_t*);
    auto resource = reinterpret_cast<Resource>(moduleSymbol(host.library, "VorlenPiPLResource"));
    PiplInfo& p = host.pipl;
    if (!resource) return;
    uint32_t size = 0;
    const unsigned char* bytes = resource(&size);
    if (!pipl::parse(bytes, size, p.properties)) return;
    p.present = true;
    pipl::readLong(p.properties, pipl::PIKindProperty, p.kind);
    pipl::readPascalString(p.properties, pipl::PINameProperty, p.name);
    pipl::readPascalString(p.properties, pipl::PICategoryProperty, p.category);
    pipl::readCString(p.properties, pipl::PICodeWin64X86Property, p.entryPoint);
    pipl::readLong(p.properties, pipl::PIAE_Effect_Version, p.version);
    pipl::readLong(p.properties, pipl::PIAE_Effect_Global_OutFlags, p.outFlags);
    pipl::readLong(p.properties, pipl::PIAE_Effect_Global_OutFlags_2, p.outFlags2);
    pipl::readPascalString(p.properties, pipl::PIAE_Effect_Match_Name, p.matchName);
    pipl::readLong(p.properties, pipl::PIAE_Reserved_Info, p.reservedInfo);
}

// Both values share the type T, so callers cast the registration's and global setup's signed
// fields to the PiPL's unsigned type before comparing.
template <typename T>
void compare(std::vector<std::string>& out, const char* what, const T& pipl, const T& other,
             const char* source) {
    if (pipl == other) return;
    std::ostringstream s;
    s << what << ": PiPL " << pipl << ", " << source << ' ' << other;
    out.push_back(s.str());
}

// Registration is known at load; global setup adds the version and flags.
void checkPiplAgreement(Host& host) {
    PiplInfo& p = host.pipl;
    // The check runs at load and again after each global setup, so the earlier findings are
    // cleared rather than listed twice.
    p.disagreements.clear();
    if (!p.present) {
        p.disagreements.push_back("the module exports no readable PiPL");
        return;
    }
    const Registration& r = host.registration;
    compare(p.disagreements, "name", p.name, r.name, "registration");
    compare(p.disagreements, "match name", p.matchName, r.matchName, "registration");
    compare(p.disagreements, "category", p.category, r.category, "registration");
    compare(p.disagreements, "entry point", p.entryPoint, r.entryPoint, "registration");
    compare(p.disagreements, "kind", p.kind, static_cast<uint32_t>(r.kind), "registration");
    compare(p.disagreements, "reserved info", p.reservedInfo, static_cast<uint32_t>(r.reservedInfo),
            "registration");
    int16_t major = 0, minor = 0;
    if (pipl::readVersion(p.properties, pipl::PIAE_Effect_Spec_Version, major, minor)) {
        // The PiPL's 16-bit version numbers are widened to A_long to match the type the
        // registration uses.
        compare(p.disagreements, "spec version major", static_cast<A_long>(major), r.apiMajor,
                "registration");
        compare(p.disagreements, "spec version minor", static_cast<A_long>(minor), r.apiMinor,
                "registration");
    } else {
        p.disagreements.push_back("PiPL has no AE_Effect_Spec_Version");
    }
    // At load this is still false and the version and flags are skipped, since the module reports
    // them only in answer to global setup.
    if (host.globallySetUp) {
        const GlobalSetupResult& g = host.globalSetup;
        compare(p.disagreements, "version", p.version, static_cast<uint32_t>(g.version), "global setup");
        compare(p.disagreements, "out flags", p.outFlags, static_cast<uint32_t>(g.outFlags), "global setup");
        compare(p.disagreements, "out flags 2", p.outFlags2, static_cast<uint32_t>(g.outFlags2),
                "global setup");
    }
}

// Parameters are numbered from 1 in the order they are added. An index of -1 appends; an explicit
// index must be the next number: with two definitions stored, 3 is accepted and 2 or 4 gives
// PF_Err_INVALID_INDEX.
PF_Err addParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    if (!ctx || !def) return PF_Err_BAD_CALLBACK_PARAM;
    Host& host = *ctx->host;
    const auto next = static_cast<PF_ParamIndex>(host.definitions.size() + 1);
    if (index != -1 && index != next) return PF_Err_INVALID_INDEX;
    ParamDefinition d;
    d.def = *def;
    if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr) {
        // The names belong to the module; keep our own copy.
        d.choices = def->u.pd.u.namesptr;
        std::string item;
        // Splits at each bar: "A|B|C" gives three choices. A bar at the very end adds no empty
        // choice, though one between two bars does.
        std::istringstream in(d.choices);
        while (std::getline(in, item, '|')) d.choiceList.push_back(item);
    }
    host.definitions.push_back(std::move(d));
    ParamDefinition& stored = host.definitions.back();
    if (stored.def.param_type == PF_Param_POPUP) stored.def.u.pd.u.namesptr = stored.choices.c_str();
    if (stored.def.param_type == PF_Param_CHECKBOX) stored.def.u.bd.u.nameptr = "";
    return PF_Err_NONE;
}

// The info is copied, and a later call replaces an earlier one; paramsSetup resets it before
// asking the module again.
PF_Err registerUi(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    if (!ctx || !info) return PF_Err_BAD_CALLBACK_PARAM;
    ctx->host->customUi = *info;
    return PF_Err_NONE;
}

}  // namespace

PF_Err addParamCallback(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    return addParam(effect_ref, index, def);
}
PF_Err registerUiCallback(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
    return registerUi(effect_ref, info);
}

namespace {

// The id the host gives the module at AEGP_RegisterWithAEGP, one per loaded module file. A module
// keeps that id process-wide, as a real host loads a plug-in once and gives every instance the one
// id; two hosts over the same loaded file must therefore agree on it, or the id the module kept
// from the later host would be refused by the earlier one (its camera and layer look-ups failing).
AEGP_PluginID pluginIdFor(void* library) {
    static std::mutex lock;
    static std::map<void*, AEGP_PluginID> ids;
    static AEGP_PluginID next = 7;
    std::lock_guard<std::mutex> guard(lock);
    // emplace leaves an existing entry alone, so a known library keeps its id and next does not
    // move. The first library gets 7, a second one 8, and the first opened again gets 7, since
    // dlopen returns the same handle for a file that is still loaded.
    const auto [it, fresh] = ids.emplace(library, next);
    if (fresh) ++next;
    return it->second;
}

}  // namespace

HostPtr loadModule(const std::string& path, const HostOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return HostPtr();
    };
    std::string why;
    void* library = openModuleLibrary(path, &why);
    if (!library) return fail("cannot load " + path + ": " + why);
    HostPtr host(new Host);
    host->library = library;
    host->faults = options.faults;
    host->renderThreads = std::make_unique<RenderThreads>(renderThreadCount(options.renderThreads));
    host->effectMain = reinterpret_cast<PF_EffectMainFunc>(moduleSymbol(library, "EffectMain"));
    host->pluginDataEntry =
        reinterpret_cast<PF_PluginDataEntryFunc>(moduleSymbol(library, "PluginDataEntryFunction"));
    host->renderCapture =
        reinterpret_cast<VorlenRenderCaptureFunc>(moduleSymbol(library, "VorlenRenderCapture"));
    host->setDebugSink = reinterpret_cast<void (*)(void (*)(const char*, void*), void*)>(
        moduleSymbol(library, "VorlenSetDebugOutputSink"));
    if (!host->effectMain || !host->pluginDataEntry)
        return fail(path + " does not export PluginDataEntryFunction and EffectMain");

    host->pluginId = pluginIdFor(library);
    installHandleCallbacks(host->utils);
    applyCallbackFaults(*host);
    installBasicSuite(*host);
    registerBuiltInSuites(*host);
    registerLiveHost(host.get(), true);
    if (host->setDebugSink) host->setDebugSink(debugSink, host.get());

    {
        CurrentHostScope scope(host.get());
        host->registration.result = host->pluginDataEntry(&host->registration, registrationCallback,
                                                          &host->basic, "Vorlen Reference Host", "1.0");
    }
    readPipl(*host);
    checkPiplAgreement(*host);
    return host;
}

// Load, global setup and parameter setup in that order, stopping at the first failure with an
// empty result. A load failure has already filled error; the later steps add their error number.
HostPtr openHost(const std::string& path, const HostOptions& options, std::string* error) {
    HostPtr host = loadModule(path, options, error);
    if (!host) return host;
    const GlobalSetupResult g = globalSetup(*host);
    if (g.err != PF_Err_NONE) {
        if (error) *error = "global setup failed with error " + std::to_string(g.err);
        return HostPtr();
    }
    const PF_Err err = paramsSetup(*host);
    if (err != PF_Err_NONE) {
        if (error) *error = "params setup failed with error " + std::to_string(err);
        return HostPtr();
    }
    return host;
}

GlobalSetupResult globalSetup(Host& host) {
    CommandContext ctx;
    ctx.host = &host;
    PF_OutData out{};
    // Old results are dropped first, so a failed setup does not show values from an earlier run.
    host.globalSetup = GlobalSetupResult{};
    const PF_Err err = callEffect(host, ctx, PF_Cmd_GLOBAL_SETUP, out, nullptr, nullptr, nullptr);
    host.globalSetup.err = err;
    host.globalSetup.version = out.my_version;
    host.globalSetup.outFlags = out.out_flags;
    host.globalSetup.outFlags2 = out.out_flags2;
    // Has to be set before the check below, which compares version and flags only when it is true.
    if (err == PF_Err_NONE) host.globallySetUp = true;
    checkPiplAgreement(host);
    return host.globalSetup;
}

// May be run again on the same host: everything the previous run built is released before the
// module adds its parameters anew.
PF_Err paramsSetup(Host& host) {
    disposeAllArbValues(host);
    // The definitions hold arbitrary-data defaults as plain handles, which clearing the vector
    // would not free.
    for (ParamDefinition& d : host.definitions)
        if (d.def.param_type == PF_Param_ARBITRARY_DATA) disposeHostHandle(d.def.u.arb_d.dephault);
    host.definitions.clear();
    host.customUi.reset();
    CommandContext ctx;
    ctx.host = &host;
    PF_OutData out{};
    const PF_Err err = callEffect(host, ctx, PF_Cmd_PARAMS_SETUP, out, nullptr, nullptr, nullptr);
    // This is the module's own figure, kept apart from the number of definitions it really added;
    // declaredParamCount returns it.
    host.numParams = out.num_params;
    host.paramsSetUp = err == PF_Err_NONE;
    // Runs after a failed setup too, with whatever definitions were added before the error.
    initialiseValues(host);
    return err;
}

PF_Err globalSetdown(Host& host) {
    CommandContext ctx;
    ctx.host = &host;
    PF_OutData out{};
    const PF_Err err = callEffect(host, ctx, PF_Cmd_GLOBAL_SETDOWN, out, nullptr, nullptr, nullptr);
    // Cleared whatever the module answered, so closeHost does not send a second setdown.
    host.globallySetUp = false;
    return err;
}

void closeHost(Host* host) {
    if (!host) return;
    disposeAllArbValues(*host);
    if (host->globallySetUp) globalSetdown(*host);
    if (host->setDebugSink) host->setDebugSink(nullptr, nullptr);
    registerLiveHost(host, false);
    disposeHandlesOwnedBy(host);
    disposeAegpObjectsOf(host);
    if (host->library) closeModuleLibrary(host->library);
    delete host;
}

const Registration& registration(const Host& host) { return host.registration; }
const GlobalSetupResult& globalSetupResult(const Host& host) { return host.globalSetup; }
const PiplInfo& piplInfo(const Host& host) { return host.pipl; }
const std::vector<ParamDefinition>& paramDefinitions(const Host& host) { return host.definitions; }
// Ids count from 1, so id 1 is definitions[0]; 0, negative ids and ids past the end give null. The
// pointer is good only until paramsSetup rebuilds the definitions.
const ParamDefinition* paramDefinition(const Host& host, int32_t paramId) {
    if (paramId < 1 || static_cast<size_t>(paramId) > host.definitions.size()) return nullptr;
    return &host.definitions[static_cast<size_t>(paramId) - 1];
}
A_long declaredParamCount(const Host& host) { return host.numParams; }
// Null until the module has registered a custom UI; otherwise it points into the host and is not
// the caller's to free.
const PF_CustomUIInfo* registeredUi(const Host& host) { return host.customUi ? &*host.customUi : nullptr; }

Composition& composition(Host& host) { return host.comp; }
const Composition& composition(const Host& host) { return host.comp; }
// Call counts restart so that they are measured from the new faults on, and the callbacks are
// adjusted again because loadModule applied the old faults to them.
void setFaults(Host& host, const Faults& faults) {
    host.faults = faults;
    resetCallCounts(host);
    applyCallbackFaults(host);
}
const Faults& faults(const Host& host) { return host.faults; }

bool captureAvailable(const Host& host) { return host.renderCapture != nullptr; }
int64_t liveHandleCount(const Host& host) { return handlesOwnedBy(&host); }

bool debugSinkInstalled(const Host& host) { return host.setDebugSink != nullptr; }
// Returns a copy made under the lock, so the caller can read it while debugSink goes on adding
// lines.
std::vector<std::string> debugLines(const Host& host) {
    std::lock_guard lock(host.debugMutex);
    return host.debugLines;
}
void clearDebugLines(Host& host) {
    std::lock_guard lock(host.debugMutex);
    host.debugLines.clear();
}

}  // namespace vorlen::host
