#include "raster/gpu/compute_backend.h"

// The same Direct3D 11 source builds on Windows against the system headers and on
// Linux against the Vulkan stand-in in platform/d3d11.
#include <d3d11.h>
#include <d3dcompiler.h>
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_data/pixel_format.h"

namespace vorlen {
namespace {

// Renders may arrive on several threads; the immediate context and the flags are
// not safe to share, so initialisation and kernel runs take this lock.
std::mutex gpuMutex;
// Together with gpuReady this encodes the state: not attempted is fresh, attempted and ready is
// ready, attempted but not ready is failed.
bool gpuInitAttempted = false;
bool gpuReady = false;
ID3D11Device* gpuDevice = nullptr;
ID3D11DeviceContext* gpuContext = nullptr;
ID3DBlob* gpuKernelCode = nullptr;
ID3D11ComputeShader* gpuKernel = nullptr;

// The system's compiler gives one answer for the one kernel text for the whole process, so its
// outcome outlives global setdown: a module set up again (each instance a front end opens) neither
// compiles again nor, where the compiler rejects the kernel, pays for that again and logs it again.
// The compiled bytes are kept as plain memory, freed with the module, not as the compiler's object.
enum class KernelCompile { notYet, compiled, rejected };
KernelCompile kernelCompile = KernelCompile::notYet;
std::vector<unsigned char> compiledKernel;

// Must equal both the x and y values of numthreads in the kernel, since the dispatch counts are
// derived from it.
constexpr UINT kThreadGroupSize = 16;
constexpr size_t kOutputElementBytes = 16;  // float4

// Takes the pointer by reference so that it can be nulled after the release. A second call on the
// same pointer then does nothing, which lets the failure paths and the destructor pass pointers
// that were never filled.
template <typename T>
void releaseAndClear(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Asks for feature level 11_0 alone, which the cs_5_0 kernel needs, and for a hardware driver, so
// there is no fallback to a software device. The probe and the real initialisation share this call
// and therefore accept the same machines.
HRESULT createHardwareDevice(ID3D11Device** device, ID3D11DeviceContext** context) {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                             device, nullptr, context);
}

bool initLocked() {
    if (gpuInitAttempted) return gpuReady;
    gpuInitAttempted = true;
    gpuReady = false;
    if (kernelCompile == KernelCompile::rejected) return false;

    const HRESULT created = createHardwareDevice(&gpuDevice, &gpuContext);
    if (FAILED(created) || !gpuDevice || !gpuContext) {
        gpuLog("[Vorlen GPU] Failed to create D3D11 device: 0x%08X\n", static_cast<unsigned>(created));
        releaseAndClear(gpuContext);
        releaseAndClear(gpuDevice);
        return false;
    }

    if (kernelCompile == KernelCompile::notYet) {
        ID3DBlob* errors = nullptr;
        const HRESULT compiled =
            D3DCompile(kernelSource, kernelSourceSize, "VorlenKernel", nullptr, nullptr, "CSMain", "cs_5_0",
                       D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &gpuKernelCode, &errors);
        if (FAILED(compiled)) {
            if (errors) {
                gpuLog("[Vorlen GPU] HLSL compile error: %s\n",
                       static_cast<const char*>(errors->GetBufferPointer()));
                errors->Release();
            }
            kernelCompile = KernelCompile::rejected;
            releaseAndClear(gpuKernelCode);
            releaseAndClear(gpuContext);
            releaseAndClear(gpuDevice);
            return false;
        }
        releaseAndClear(errors);
        const auto* code = static_cast<const unsigned char*>(gpuKernelCode->GetBufferPointer());
        compiledKernel.assign(code, code + gpuKernelCode->GetBufferSize());
        releaseAndClear(gpuKernelCode);
        kernelCompile = KernelCompile::compiled;
    }

    const HRESULT made =
        gpuDevice->CreateComputeShader(compiledKernel.data(), compiledKernel.size(), nullptr, &gpuKernel);
    if (FAILED(made)) {
        gpuLog("[Vorlen GPU] Failed to create compute shader: 0x%08X\n", static_cast<unsigned>(made));
        releaseAndClear(gpuKernel);
        releaseAndClear(gpuContext);
        releaseAndClear(gpuDevice);
        return false;
    }

    gpuReady = true;
    gpuLog("[Vorlen GPU] DirectCompute initialized\n");
    return true;
}

// The six per-frame resources, released in reverse order of creation.
struct FrameResources {
    ID3D11Buffer* constants = nullptr;
    ID3D11Buffer* particles = nullptr;
    ID3D11ShaderResourceView* particleView = nullptr;
    ID3D11Buffer* output = nullptr;
    ID3D11UnorderedAccessView* outputView = nullptr;
    // A default-usage buffer like output is not readable by the CPU here, so the result is copied
    // into this staging buffer, which can be mapped.
    ID3D11Buffer* readBack = nullptr;

    // Runs on every return from runLocked, including after a partly failed createFrameResources;
    // members that were never created are still null and are skipped.
    ~FrameResources() {
        releaseAndClear(readBack);
        releaseAndClear(outputView);
        releaseAndClear(output);
        releaseAndClear(particleView);
        releaseAndClear(particles);
        releaseAndClear(constants);
    }
};

// Needs a ready device and the lock held. On failure it returns at once and leaves the resources
// already made in r, whose destructor frees them.
bool createFrameResources(const RenderParamsCB& cb, const Particle* particles, UINT pixels,
                          FrameResources& r) {
    // Direct3D rejects a zero-byte buffer, so an empty list still uploads one zeroed record. The
    // kernel loops up to g_numParticles, which stays 0, and never reads it.
    const UINT count = static_cast<UINT>(std::max(cb.g_numParticles, 1));
    const Particle zero{};
    // Cannot overflow, because framePixels has already checked this product against the UINT
    // range.
    const UINT outputBytes = pixels * static_cast<UINT>(kOutputElementBytes);

    D3D11_BUFFER_DESC desc{};
    // Direct3D requires a constant buffer size that is a multiple of 16; the kernel's cbuffer
    // holds eight 4-byte scalars, 32 bytes.
    desc.ByteWidth = sizeof(RenderParamsCB);
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    D3D11_SUBRESOURCE_DATA init{};
    init.pSysMem = &cb;
    if (FAILED(gpuDevice->CreateBuffer(&desc, &init, &r.constants))) return false;

    desc = D3D11_BUFFER_DESC{};
    desc.ByteWidth = count * static_cast<UINT>(sizeof(Particle));
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    // Has to match the size of the kernel's Particle, 14 floats or 56 bytes; otherwise records
    // would be read at the wrong offsets.
    desc.StructureByteStride = sizeof(Particle);
    init.pSysMem = (cb.g_numParticles > 0 && particles) ? static_cast<const void*>(particles) : &zero;
    if (FAILED(gpuDevice->CreateBuffer(&desc, &init, &r.particles))) return false;

    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    // Views of structured buffers must use the unknown format, as the element layout comes from
    // the stride. The same holds for the output view below.
    srv.Format = DXGI_FORMAT_UNKNOWN;
    srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    srv.Buffer.FirstElement = 0;
    srv.Buffer.NumElements = count;
    if (FAILED(gpuDevice->CreateShaderResourceView(r.particles, &srv, &r.particleView))) return false;

    desc = D3D11_BUFFER_DESC{};
    desc.ByteWidth = outputBytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    desc.StructureByteStride = static_cast<UINT>(kOutputElementBytes);
    if (FAILED(gpuDevice->CreateBuffer(&desc, nullptr, &r.output))) return false;

    D3D11_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.Format = DXGI_FORMAT_UNKNOWN;
    uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    uav.Buffer.FirstElement = 0;
    uav.Buffer.NumElements = pixels;
    uav.Buffer.Flags = 0;
    if (FAILED(gpuDevice->CreateUnorderedAccessView(r.output, &uav, &r.outputView))) return false;

    desc = D3D11_BUFFER_DESC{};
    // CopyResource needs source and destination of identical size, so this repeats the output
    // buffer's byte width.
    desc.ByteWidth = outputBytes;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    return SUCCEEDED(gpuDevice->CreateBuffer(&desc, nullptr, &r.readBack));
}

// Pixel count of the frame when its output buffer can be described at all: a
// zero-sized or oversized frame cannot have one, so it goes to the CPU.
bool framePixels(const RenderParamsCB& cb, UINT& pixels) {
    // Tested before the casts to unsigned, where a negative size would turn into a huge one.
    if (cb.g_width <= 0 || cb.g_height <= 0) return false;
    const uint64_t count = uint64_t(uint32_t(cb.g_width)) * uint64_t(uint32_t(cb.g_height));
    // The multiplication is done in 64 bits. A 16384 x 16384 frame has 268435456 pixels and needs
    // 4294967296 bytes, one more than a UINT holds, so it is refused.
    if (count * kOutputElementBytes > std::numeric_limits<UINT>::max()) return false;
    pixels = static_cast<UINT>(count);
    return true;
}

// The caller must hold gpuMutex from start to end, since the bindings, the dispatch and the map
// all go through the one immediate context. Each failure returns before the first write to dst, so
// a false result leaves the destination untouched.
bool runLocked(void* dst, size_t rowBytes, const RenderParamsCB& cb, const Particle* particles) {
    // Initialises on demand, which also covers a release that happened between the caller's check
    // and this run.
    if (!gpuReady && !initLocked()) return false;
    UINT pixels = 0;
    if (!dst || !framePixels(cb, pixels)) return false;
    FrameResources r;
    if (!createFrameResources(cb, particles, pixels, r)) return false;

    gpuContext->CSSetShader(gpuKernel, nullptr, 0);
    gpuContext->CSSetConstantBuffers(0, 1, &r.constants);
    gpuContext->CSSetShaderResources(0, 1, &r.particleView);
    gpuContext->CSSetUnorderedAccessViews(0, 1, &r.outputView, nullptr);
    const UINT width = static_cast<UINT>(cb.g_width), height = static_cast<UINT>(cb.g_height);
    // Rounds up so that partial groups at the right and bottom edges are still run. For 1920 x
    // 1080 this gives 120 x 68 groups; 68 groups span 1088 rows, and the kernel returns early for
    // the 8 surplus ones.
    gpuContext->Dispatch((width + kThreadGroupSize - 1) / kThreadGroupSize,
                         (height + kThreadGroupSize - 1) / kThreadGroupSize, 1);

    // Unbinds the views before the copy, so the output is no longer bound for writing and the
    // context keeps no reference to views that are released at the end of this run.
    ID3D11UnorderedAccessView* noUav = nullptr;
    ID3D11ShaderResourceView* noSrv = nullptr;
    gpuContext->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
    gpuContext->CSSetShaderResources(0, 1, &noSrv);
    gpuContext->CopyResource(r.readBack, r.output);

    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, Map blocks until the GPU has finished the dispatch and the
    // copy, so no separate fence is needed.
    if (FAILED(gpuContext->Map(r.readBack, 0, D3D11_MAP_READ, 0, &mapped))) return false;
    const size_t rowLength = size_t(width) * kOutputElementBytes;
    const auto* from = static_cast<const unsigned char*>(mapped.pData);
    auto* to = static_cast<unsigned char*>(dst);
    // Equal strides allow one block copy. Otherwise rows are copied singly and the destination's
    // padding is left alone: at width 100 a row is 1600 bytes, so with rowBytes 1632 the last 32
    // of each row stay as they were.
    if (rowBytes == rowLength) {
        std::memcpy(to, from, rowLength * height);
    } else {
        for (UINT y = 0; y < height; ++y)
            std::memcpy(to + size_t(y) * rowBytes, from + size_t(y) * rowLength, rowLength);
    }
    gpuContext->Unmap(r.readBack, 0);
    return true;
}

// Usable for this frame: ready, or fresh, the kernel not known to be rejected, and a device can be
// made (then initialised by the run).
// The probe runs outside the lock: it touches no shared state, and on a machine without a device
// every eligible frame probes, which must not queue other renders' kernel runs behind it.
bool usableForFrame() {
    {
        std::lock_guard<std::mutex> lock(gpuMutex);
        if (gpuInitAttempted) return gpuReady;
        if (kernelCompile == KernelCompile::rejected) return false;
    }
    return probeComputeDevice();
}

// One float component of the kernel's image into an integer channel: clamped to
// 0..1 (NaN counts as 0), scaled and truncated.
template <typename Channel>
Channel quantize(float v, float scale) {
    // Written as a negated comparison because every comparison with NaN is false, so NaN lands
    // here as well as negatives and zero.
    if (!(v > 0.0f)) v = 0.0f;
    v = std::min(v, 1.0f);
    // The cast drops the fraction: 0.5 at scale 255 is 127.5 and becomes 127, while 1.0 gives
    // exactly 255.
    return static_cast<Channel>(v * scale);
}

// Expects a tightly packed image of four floats per pixel, in the order alpha, red, green, blue,
// with the same width and height as output. The output rows are stepped in bytes by rowbytes,
// since they may be padded.
template <typename Pixel, typename Channel>
void convertImage(const float* image, PF_EffectWorld& output, float scale) {
    for (A_long y = 0; y < output.height; ++y) {
        const float* from = image + size_t(y) * size_t(output.width) * 4;
        auto* row =
            reinterpret_cast<Pixel*>(static_cast<char*>(output.data) + ptrdiff_t(y) * output.rowbytes);
        for (A_long x = 0; x < output.width; ++x, from += 4) {
            row[x].alpha = quantize<Channel>(from[0], scale);
            row[x].red = quantize<Channel>(from[1], scale);
            row[x].green = quantize<Channel>(from[2], scale);
            row[x].blue = quantize<Channel>(from[3], scale);
        }
    }
}

// The world can be written pixel by pixel: zero-sized worlds are left to the CPU.
bool worldWritable(const PF_EffectWorld& w, PF_PixelFormat format) {
    // The signs are checked before the casts to size_t, which would turn negative values into
    // large ones. Worlds with a negative row stride are refused too.
    return w.data && w.width > 0 && w.height > 0 && w.rowbytes > 0 &&
           size_t(w.rowbytes) >= size_t(w.width) * bytesPerPixel(format);
}

}  // namespace

// vsnprintf never writes past the buffer and always ends it with a zero, so a long message is cut
// rather than overflowing.
void gpuLog(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

// Makes a throwaway device in local variables and releases it again, so it needs no lock and does
// not touch the globals.
bool probeComputeDevice() {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const HRESULT hr = createHardwareDevice(&device, &context);
    const bool made = SUCCEEDED(hr) && device;
    releaseAndClear(context);
    releaseAndClear(device);
    return made;
}

bool initComputeDevice() {
    std::lock_guard<std::mutex> lock(gpuMutex);
    return initLocked();
}

bool runParticleKernel(void* dst, size_t rowBytes, const RenderParamsCB& cb, const Particle* particles) {
    std::lock_guard<std::mutex> lock(gpuMutex);
    return runLocked(dst, rowBytes, cb, particles);
}

void releaseComputeDevice() {
    std::lock_guard<std::mutex> lock(gpuMutex);
    releaseAndClear(gpuKernel);
    releaseAndClear(gpuContext);
    releaseAndClear(gpuDevice);
    gpuReady = false;
    gpuInitAttempted = false;
}

void forgetKernelCompile() {
    std::lock_guard<std::mutex> lock(gpuMutex);
    compiledKernel.clear();
    kernelCompile = KernelCompile::notYet;
}

GpuState computeBackendState() {
    std::lock_guard<std::mutex> lock(gpuMutex);
    if (!gpuInitAttempted) return GpuState::fresh;
    return gpuReady ? GpuState::ready : GpuState::failed;
}

// The values are matched to the record by position, so this order must follow the field order of
// Particle. List order must be kept as well, because the kernel composites the records in
// sequence.
std::vector<Particle> packParticles(const std::vector<DrawItem>& items) {
    std::vector<Particle> packed;
    packed.reserve(items.size());
    for (const DrawItem& d : items)
        packed.push_back(Particle{d.sx, d.sy, d.size, d.lineWidth, d.r, d.g, d.b, d.alpha, d.rotX, d.rotY,
                                  d.rotZ, d.cocRadius, d.mbDx, d.mbDy});
    return packed;
}

bool tryRenderOnGpu(const std::vector<DrawItem>& items, const EffectParams& p, PF_EffectWorld& output,
                    PF_PixelFormat format) {
    // The item count has to fit the signed 32-bit g_numParticles that the kernel loops over.
    if (!worldWritable(output, format) || items.size() > size_t(std::numeric_limits<int32_t>::max()))
        return false;
    // Decide before packing: a frame the GPU will not draw pays for nothing but the check. Should the
    // state change in between (a setdown, another render's failed initialisation), the run below
    // initialises again or declines, exactly as it would for a frame that found it so.
    if (!usableForFrame()) return false;
    const std::vector<Particle> packed = packParticles(items);
    // Value-initialised, so members not assigned below reach the kernel as zero.
    RenderParamsCB cb{};
    cb.g_width = output.width;
    cb.g_height = output.height;
    cb.g_numParticles = static_cast<int32_t>(packed.size());
    cb.g_partShape = p.shape;
    cb.g_blendMode = p.transferMode;
    cb.g_renderMotionBlur = p.motionBlur ? 1 : 0;
    cb.g_roundCap = p.roundCap ? 1 : 0;

    // The kernel's float image already has this format's layout, so it is copied straight into the
    // world using the world's own row stride.
    if (format == PF_PixelFormat_ARGB128) {
        std::lock_guard<std::mutex> lock(gpuMutex);
        return runLocked(output.data, size_t(output.rowbytes), cb, packed.data());
    }
    // Smaller formats need a float image in between. Its stride equals the row length, so
    // runLocked can fill it with a single copy.
    auto image = std::make_unique<float[]>(size_t(output.width) * size_t(output.height) * 4);  // zero-filled
    {
        // Held for the run alone; the conversion below works on this frame's own memory and need
        // not keep other renders waiting.
        std::lock_guard<std::mutex> lock(gpuMutex);
        if (!runLocked(image.get(), size_t(output.width) * kOutputElementBytes, cb, packed.data()))
            return false;
    }
    // Full scale for this 16-bit format is 32768, not 65535, so 1.0 becomes 32768 and 0.5 becomes
    // 16384.
    if (format == PF_PixelFormat_ARGB64)
        convertImage<PF_Pixel16, A_u_short>(image.get(), output, 32768.0f);
    else
        convertImage<PF_Pixel8, A_u_char>(image.get(), output, 255.0f);
    return true;
}

}  // namespace vorlen
