// The basic suite and the PF suites the host answers itself: ANSI, World and
// the AEGP Utility Suite. Other host files add suites with registerSuite().
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

SPErr acquireSuite(const char* name, int32_t version, const void** suite) {
    // Cleared first, so a refused request leaves the caller with null rather than a stale pointer.
    if (suite) *suite = nullptr;
    Host* host = hostForCallback();
    if (!host || !name || !suite) return kSPSuiteNotFoundError;
    // Premiere offers no AEGP suites.
    const bool refused = host->faults.missingSuites.count(name) ||
                         (host->faults.premiere && std::strncmp(name, "AEGP ", 5) == 0) ||
                         failThisCall(host, HostCall::AcquireSuite);
    const auto it = host->suites.find(name);
    // The version must match exactly: a suite registered as version 2 is not handed out for a
    // request for version 1. Refusals are counted by name, whether injected or genuine.
    if (refused || it == host->suites.end() || it->second.version != version || !it->second.table) {
        countSuiteRefused(*host, name);
        return kSPSuiteNotFoundError;
    }
    *suite = it->second.table;
    countSuite(*host, name, true);
    return kSPNoError;
}

SPErr releaseSuite(const char* name, int32_t version) {
    Host* host = hostForCallback();
    if (!host || !name) return kSPSuiteNotFoundError;
    const auto it = host->suites.find(name);
    if (it == host->suites.end() || it->second.version != version) return kSPSuiteNotFoundError;
    // The false here is the counterpart of the true that acquireSuite() passes, so both sides of a
    // suite's use are counted under its name.
    countSuite(*host, name, false);
    return kSPNoError;
}

// Null equals nothing, not even another null.
int32_t isEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0 ? 1 : 0; }

// A size of 0 still asks for one byte, because malloc(0) may return null and would then read as a
// failure. The block is not cleared.
SPErr allocateBlock(size_t size, void** block) {
    if (!block) return kSPSuiteNotFoundError;
    *block = std::malloc(size ? size : 1);
    return *block ? kSPNoError : kSPSuiteNotFoundError;
}

SPErr freeBlock(void* block) {
    std::free(block);
    return kSPNoError;
}

// A null block makes this a plain allocation. Size 0 is raised to 1, since realloc with 0 may free
// the block. On failure the out pointer is null, while the old block stays valid and still belongs
// to the caller.
SPErr reallocateBlock(void* block, size_t size, void** out) {
    if (!out) return kSPSuiteNotFoundError;
    *out = std::realloc(block, size ? size : 1);
    return *out ? kSPNoError : kSPSuiteNotFoundError;
}

SPErr undefinedCall() { return kSPNoError; }

// ---- PF ANSI Suite ----

int ansiSprintf(A_char* buffer, const A_char* format, ...) {
    va_list args;
    va_start(args, format);
    // Returns the characters written without the terminating zero, or a negative number on an
    // encoding error.
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

// Filled by position, so the order must follow the struct's fields. Many entries share one
// signature, and swapping two of them would still compile. Angles are in radians, as in the C
// library.
const PF_ANSICallbacksSuite1 kAnsiSuite = {
    [](A_FpLong x) { return std::atan(x); },
    [](A_FpLong y, A_FpLong x) { return std::atan2(y, x); },
    [](A_FpLong x) { return std::ceil(x); },
    [](A_FpLong x) { return std::cos(x); },
    [](A_FpLong x) { return std::exp(x); },
    [](A_FpLong x) { return std::fabs(x); },
    [](A_FpLong x) { return std::floor(x); },
    [](A_FpLong x, A_FpLong y) { return std::fmod(x, y); },
    [](A_FpLong x, A_FpLong y) { return std::hypot(x, y); },
    [](A_FpLong x) { return std::log(x); },
    [](A_FpLong x) { return std::log10(x); },
    [](A_FpLong x, A_FpLong y) { return std::pow(x, y); },
    [](A_FpLong x) { return std::sin(x); },
    [](A_FpLong x) { return std::sqrt(x); },
    [](A_FpLong x) { return std::tan(x); },
    ansiSprintf,
    [](A_char* d, const A_char* s) { return std::strcpy(d, s); },
    [](A_FpLong x) { return std::asin(x); },
    [](A_FpLong x) { return std::acos(x); },
};

// ---- PF World Suite ----

PF_Err newWorld(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean, PF_PixelFormat format,
                PF_EffectWorld* world) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    if (!ctx || !world || width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    // Formats other than the 32-bit and 16-bit ones named here are treated as 8 bits per channel.
    const int32_t depth = format == PF_PixelFormat_ARGB128 ? 32 : format == PF_PixelFormat_ARGB64 ? 16 : 8;
    std::memset(world, 0, sizeof *world);
    world->width = width;
    world->height = height;
    // Rows are packed without padding, so the row stride is exactly the width times the pixel
    // size.
    world->rowbytes = width * bytesPerPixel(depth);
    // The extra byte gives a world of zero width or height a non-null data pointer too, which is
    // needed as its key in layerBuffers. The buffer is zeroed whatever the caller's clear flag
    // says.
    auto buffer =
        std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(world->rowbytes) * height + 1, 0);
    world->data = buffer->data();
    world->platform_ref = const_cast<void*>(formatTag(depth));
    world->world_flags = PF_WorldFlag_WRITEABLE | (depth > 8 ? PF_WorldFlag_DEEP : 0);
    std::lock_guard lock(ctx->mutex);
    // Moving the unique_ptr leaves the vector's storage where it is, so world->data stays valid
    // until disposeWorld() erases the entry.
    ctx->layerBuffers[world->data] = std::move(buffer);
    return PF_Err_NONE;
}

PF_Err disposeWorld(PF_ProgPtr effect_ref, PF_EffectWorld* world) {
    CommandContext* ctx = contextFromEffectRef(effect_ref);
    if (!ctx || !world) return PF_Err_BAD_CALLBACK_PARAM;
    std::lock_guard lock(ctx->mutex);
    // Erasing the entry frees the pixels. Data that is not a key in this context's layerBuffers is
    // refused, and nulling the pointer below keeps the world from naming freed memory.
    if (!ctx->layerBuffers.erase(world->data)) return PF_Err_BAD_CALLBACK_PARAM;
    world->data = nullptr;
    return PF_Err_NONE;
}

PF_Err getPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    if (!world || !format) return PF_Err_BAD_CALLBACK_PARAM;
    // The depth comes from the tag in platform_ref, not from the world's flags; a world without
    // one of the host's tags is refused.
    const int32_t depth = depthOfTag(world->platform_ref);
    if (depth == 0) return PF_Err_BAD_CALLBACK_PARAM;
    *format = pixelFormatForDepth(depth);
    return PF_Err_NONE;
}

const PF_WorldSuite2 kWorldSuite = {newWorld, disposeWorld, getPixelFormat};

// ---- AEGP Utility Suite ----

A_Err registerWithAegp(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
    Host* host = hostForCallback();
    if (!host || !name || !id) return PF_Err_BAD_CALLBACK_PARAM;
    *id = host->pluginId;
    // The id is also noted in the host's global setup state, not just returned to the caller.
    host->globalSetup.pluginId = host->pluginId;
    return PF_Err_NONE;
}

const AEGP_UtilitySuite13 kUtilitySuite = {registerWithAegp};

// The address of each element is the tag and its value is the depth, so a world can carry its
// depth in a plain pointer.
const int kFormatTags[3] = {8, 16, 32};

}  // namespace

const void* formatTag(int32_t depth) {
    return depth == 32 ? &kFormatTags[2] : depth == 16 ? &kFormatTags[1] : &kFormatTags[0];
}

int32_t depthOfTag(const void* tag) {
    // Compares addresses and never reads through the tag, so null or a foreign pointer simply
    // gives 0.
    for (const int& t : kFormatTags)
        if (tag == &t) return t;
    return 0;
}

void installBasicSuite(Host& host) {
    host.basic.AcquireSuite = acquireSuite;
    host.basic.ReleaseSuite = releaseSuite;
    host.basic.IsEqual = isEqual;
    host.basic.AllocateBlock = allocateBlock;
    host.basic.FreeBlock = freeBlock;
    host.basic.ReallocateBlock = reallocateBlock;
    host.basic.Undefined = undefinedCall;
}

void registerBuiltInSuites(Host& host) {
    registerSuite(host, kPFANSISuite, kPFANSISuiteVersion1, &kAnsiSuite);
    registerSuite(host, kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite);
    registerSuite(host, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13, &kUtilitySuite);
    registerAegpSuites(host);
    registerIterateSuite(host);
}

void registerSuite(Host& host, const std::string& name, int32_t version, const void* table) {
    // Keyed by name alone: registering a name again replaces its earlier version. Only the table's
    // address is stored, so the table must outlive the host's use of it, as the constants here do.
    host.suites[name] = SuiteEntry{version, table};
}

}  // namespace vorlen::host
