// D3D11CreateDevice and the device's resource, view and shader creation.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "switches.h"

// Checks requests against Direct3D's rules and the Vulkan limits, then builds the Vulkan objects
// that back them. The shared runtime enters through D3D11CreateDevice, is kept by the device and
// handed as a pointer to buffers and shaders, whose destructors need it to free their handles.
// Lifetime rests on the reference count: dropping the last reference deletes the object, and a
// creation that fails halfway releases it so that the same destructor clears up. A view holds a
// reference on its buffer, which therefore outlives it.
ULONG IUnknown::AddRef() { return ++refs_; }

// The new count goes into a local because delete destroys refs_ along with the object. Once this
// returns 0 the pointer is dead.
ULONG IUnknown::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

namespace d3d11standin {
namespace {

// One entry at or below 11_0 is enough: a list of just 11_1 is refused, while 11_1 followed by
// 11_0 passes on its second entry.
bool featureLevelOffered(const D3D_FEATURE_LEVEL* levels, UINT count) {
    if (!levels || count == 0) return true;  // the default list includes 11_0
    for (UINT i = 0; i < count; ++i)
        if (levels[i] <= D3D_FEATURE_LEVEL_11_0) return true;
    return false;
}

// Bind flags outside this mask, such as a vertex buffer's, make validateBufferDesc fail with
// E_INVALIDARG.
constexpr UINT kKnownBindFlags =
    D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;

// The rules of Direct3D that the backend could break, checked before Vulkan sees anything.
HRESULT validateBufferDesc(const VulkanRuntime& rt, const D3D11_BUFFER_DESC& d,
                           const D3D11_SUBRESOURCE_DATA* init) {
    if (d.ByteWidth == 0 || (d.BindFlags & ~kKnownBindFlags)) return E_INVALIDARG;
    const bool structured = (d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0;
    // The zero test must come first, since the remainder would otherwise divide by zero. With a
    // stride of 16, a width of 48 passes and 40 leaves 8 over and is refused.
    if (structured && (d.StructureByteStride == 0 || d.ByteWidth % d.StructureByteStride != 0))
        return E_INVALIDARG;
    // A constant buffer may carry no other bind flag, hence the comparison of the whole field. Its
    // width must be a multiple of 16: 32 passes, 20 does not.
    if ((d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) &&
        (d.BindFlags != D3D11_BIND_CONSTANT_BUFFER || d.ByteWidth % 16 != 0 ||
         d.ByteWidth > rt.limits.maxUniformBufferRange))
        return E_INVALIDARG;
    switch (d.Usage) {
        case D3D11_USAGE_IMMUTABLE:
            // Immutable contents cannot be written later, so the initial data is mandatory here,
            // while for the other usages it is optional.
            if (!init || !init->pSysMem || d.CPUAccessFlags) return E_INVALIDARG;
            break;
        case D3D11_USAGE_STAGING:
            // Staging buffers exist only for CPU access and copies: they need at least one access
            // flag and can never be bound.
            if (d.BindFlags || !d.CPUAccessFlags) return E_INVALIDARG;
            break;
        case D3D11_USAGE_DEFAULT:
            if (d.CPUAccessFlags) return E_INVALIDARG;
            break;
        default:
            return E_NOTIMPL;  // dynamic buffers are outside the slice
    }
    // A buffer the kernel sees as a whole must fit one storage-buffer descriptor.
    if ((d.BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS)) &&
        d.ByteWidth > rt.limits.maxStorageBufferRange)
        return E_OUTOFMEMORY;
    return S_OK;
}

VkBufferUsageFlags usageFor(const D3D11_BUFFER_DESC& d) {
    // Every buffer can be either end of a copy. Shader resources and unordered access both become
    // storage buffers, matching the descriptor types that makeSetLayout declares for them.
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (d.BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS))
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    return usage;
}

// Host-visible, coherent memory for every buffer keeps uploads and read-back to a
// memcpy; device-local is preferred for what the kernel reads and writes.
int32_t chooseMemoryType(const VulkanRuntime& rt, uint32_t typeBits, bool staging) {
    const VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // A staging buffer skips the device-local attempt. For the rest a miss is no error, as the
    // plain host-visible search below still follows; -1 comes back only when that fails too.
    if (!staging) {
        const int32_t local = findMemoryType(rt, typeBits, host | VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        if (local >= 0) return local;
    }
    return findMemoryType(rt, typeBits, host);
}

// Fills b one handle at a time and frees nothing on failure: whatever was made stays in b for
// ~Buffer, so the caller must release b when this fails.
HRESULT allocateBuffer(Buffer& b) {
    VkDevice device = b.rt->device;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = b.desc.ByteWidth;
    info.usage = usageFor(b.desc);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &b.buffer) != VK_SUCCESS) return E_OUTOFMEMORY;
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device, b.buffer, &req);
    // The allowed memory types are known only once the buffer exists, so the choice cannot be made
    // any earlier.
    const int32_t type = chooseMemoryType(*b.rt, req.memoryTypeBits, b.desc.Usage == D3D11_USAGE_STAGING);
    if (type < 0) return E_OUTOFMEMORY;
    const uint32_t heap = b.rt->memory.memoryTypes[type].heapIndex;
    // Vulkan does not allow an allocation larger than its heap, so this must be caught before
    // vkAllocateMemory. The size compared is the driver's requirement, which can exceed ByteWidth.
    if (req.size > b.rt->memory.memoryHeaps[heap].size) return E_OUTOFMEMORY;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
    if (vkAllocateMemory(device, &alloc, nullptr, &b.memory) != VK_SUCCESS) return E_OUTOFMEMORY;
    if (vkBindBufferMemory(device, b.buffer, b.memory, 0) != VK_SUCCESS) return E_OUTOFMEMORY;
    if (vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped) != VK_SUCCESS) return E_OUTOFMEMORY;
    return S_OK;
}

// The byte range of a structured buffer's elements [first, first + count).
HRESULT structuredRange(ID3D11Resource* resource, UINT first, UINT count, const VulkanRuntime& rt,
                        BufferRange& out) {
    // The cast relies on resources being Buffer objects, the one resource type objects.h defines.
    auto* buffer = static_cast<Buffer*>(resource);
    const D3D11_BUFFER_DESC& d = buffer->desc;
    if (!(d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) || count == 0) return E_INVALIDARG;
    const uint64_t stride = d.StructureByteStride;
    // Widening to 64 bits keeps the sum from wrapping: first 0xffffffff with count 1 would be 0 in
    // 32 bits and pass as a tiny range. With a width of 64 and a stride of 16, first 2 and count 2
    // end at 64 and fit; count 3 ends at 80 and is refused.
    const uint64_t end = (uint64_t{first} + count) * stride;
    if (end > d.ByteWidth || count * stride > rt.limits.maxStorageBufferRange) return E_INVALIDARG;
    // The offset goes to a descriptor, which must start on the device's alignment. With a stride
    // of 16 and an alignment of 64, first 4 gives offset 64 and passes, first 2 gives 32 and
    // fails.
    if ((uint64_t{first} * stride) % rt.limits.minStorageBufferOffsetAlignment != 0) return E_INVALIDARG;
    out.buffer = buffer;
    out.offset = uint64_t{first} * stride;
    out.size = uint64_t{count} * stride;
    // The reference is taken after the last check, so a failed call leaves the caller nothing to
    // release.
    buffer->AddRef();
    return S_OK;
}

// The name of the first OpEntryPoint in a SPIR-V module, or empty when malformed.
std::string spirvEntryPoint(const uint32_t* words, size_t count) {
    constexpr uint32_t kMagic = 0x07230203u, kOpEntryPoint = 15;
    // A module starts with a five-word header, so instructions begin at index 5. A module in the
    // opposite byte order fails the magic test.
    if (count < 5 || words[0] != kMagic) return {};
    for (size_t i = 5; i < count;) {
        // The high half of an instruction's first word is its length in words, the low half its
        // opcode: 0x0005000f is five words of opcode 15.
        const uint32_t wordCount = words[i] >> 16, opcode = words[i] & 0xffffu;
        // A length of zero would keep the loop in place forever, and one past the end would let
        // the name be read outside the module.
        if (wordCount == 0 || i + wordCount > count) return {};
        if (opcode == kOpEntryPoint && wordCount > 3) {
            const char* name = reinterpret_cast<const char*>(&words[i + 3]);
            // The name starts at the fourth word, and strnlen stops at the instruction's end if no
            // terminator is found. Five words leave (5 - 3) * 4 = 8 bytes, enough for "main" and
            // its padding.
            return std::string(name, strnlen(name, (wordCount - 3) * 4));
        }
        i += wordCount;
    }
    return {};
}

}  // namespace

// Also runs for a buffer that allocateBuffer left half built, hence the test on each handle. rt
// must be set by then; the runtime itself is never destroyed, so its device is still there.
Buffer::~Buffer() {
    VkDevice device = rt->device;
    if (mapped) vkUnmapMemory(device, memory);
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer, nullptr);
    if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
}

// Gives back the reference structuredRange took. A view must have its range before it is released,
// as the pointer is not tested.
ShaderResourceView::~ShaderResourceView() { range.buffer->Release(); }
UnorderedAccessView::~UnorderedAccessView() { range.buffer->Release(); }

// The null tests cover a shader released after its module or pipeline could not be created.
ComputeShader::~ComputeShader() {
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(rt->device, pipeline, nullptr);
    if (module != VK_NULL_HANDLE) vkDestroyShaderModule(rt->device, module, nullptr);
}

}  // namespace d3d11standin

using namespace d3d11standin;

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT,
                                 const D3D_FEATURE_LEVEL* featureLevels, UINT numFeatureLevels,
                                 UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                 ID3D11DeviceContext** immediateContext) {
    // Both results are cleared before any check, so a caller sees null after every failure.
    if (device) *device = nullptr;
    if (immediateContext) *immediateContext = nullptr;
    if (adapter || software || sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    if (driverType != D3D_DRIVER_TYPE_HARDWARE) return DXGI_ERROR_UNSUPPORTED;
    if (!featureLevelOffered(featureLevels, numFeatureLevels)) return E_INVALIDARG;
    if (failureForced("device")) return DXGI_ERROR_UNSUPPORTED;
    VulkanRuntime* rt = acquireRuntime();
    if (!rt) return DXGI_ERROR_UNSUPPORTED;
    if (featureLevel) *featureLevel = D3D_FEATURE_LEVEL_11_0;
    if (!device && !immediateContext) return S_FALSE;  // a device could be made
    DeviceContext* context = nullptr;
    if (immediateContext) {
        context = makeDeviceContext(rt);
        if (!context) return E_OUTOFMEMORY;
        *immediateContext = context;
    }
    if (device) {
        auto* d = new (std::nothrow) Device;
        if (!d) {
            // The context was already handed out above, so it is released and the caller's pointer
            // cleared: the call yields both objects or neither.
            if (context) context->Release();
            if (immediateContext) *immediateContext = nullptr;
            return E_OUTOFMEMORY;
        }
        d->rt = rt;
        *device = d;
    }
    return S_OK;
}

HRESULT ID3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                   ID3D11Buffer** out) {
    if (!desc || !out) return E_INVALIDARG;
    *out = nullptr;
    VulkanRuntime* rt = static_cast<Device*>(this)->rt;
    if (const HRESULT hr = validateBufferDesc(*rt, *desc, initialData); FAILED(hr)) return hr;
    // Comes after validation, so a forced failure strikes only descriptions that would otherwise
    // have been accepted.
    if (failureForced("buffer")) return E_OUTOFMEMORY;
    auto* b = new (std::nothrow) Buffer;
    if (!b) return E_OUTOFMEMORY;
    // Must precede any Release, because the destructor reads the Vulkan device through rt.
    b->rt = rt;
    b->desc = *desc;
    if (const HRESULT hr = allocateBuffer(*b); FAILED(hr)) {
        b->Release();
        return hr;
    }
    // Reads ByteWidth bytes, so the caller's data must be at least that long. The memory is
    // coherent, so no flush follows.
    if (initialData && initialData->pSysMem) std::memcpy(b->mapped, initialData->pSysMem, desc->ByteWidth);
    *out = b;
    return S_OK;
}

// Both view kinds are a checked range of a structured buffer.
template <typename View, typename Interface>
HRESULT makeBufferView(ID3D11Resource* resource, UINT first, UINT count, const VulkanRuntime& rt,
                       Interface** out) {
    // From a successful structuredRange on, range owns a buffer reference. It has no destructor,
    // so it must reach a view or be released by hand.
    BufferRange range;
    if (const HRESULT hr = structuredRange(resource, first, count, rt, range); FAILED(hr)) return hr;
    auto* view = new (std::nothrow) View;
    if (!view) {
        range.buffer->Release();
        return E_OUTOFMEMORY;
    }
    // A plain copy that passes the reference to the view without counting it again.
    view->range = range;
    *out = view;
    return S_OK;
}

HRESULT ID3D11Device::CreateShaderResourceView(ID3D11Resource* resource,
                                               const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                               ID3D11ShaderResourceView** out) {
    if (!resource || !desc || !out) return E_INVALIDARG;
    *out = nullptr;
    if (desc->Format != DXGI_FORMAT_UNKNOWN || desc->ViewDimension != D3D11_SRV_DIMENSION_BUFFER)
        return E_NOTIMPL;
    // The buffer must have been created for this kind of view; the element range is checked
    // afterwards in makeBufferView.
    if (!(static_cast<Buffer*>(resource)->desc.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    return makeBufferView<ShaderResourceView>(resource, desc->Buffer.FirstElement, desc->Buffer.NumElements,
                                              *static_cast<Device*>(this)->rt, out);
}

HRESULT ID3D11Device::CreateUnorderedAccessView(ID3D11Resource* resource,
                                                const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                ID3D11UnorderedAccessView** out) {
    if (!resource || !desc || !out) return E_INVALIDARG;
    *out = nullptr;
    // Any flag, such as one asking for a raw view or a hidden counter, is turned down as not
    // implemented.
    if (desc->Format != DXGI_FORMAT_UNKNOWN || desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER ||
        desc->Buffer.Flags != 0)
        return E_NOTIMPL;
    if (!(static_cast<Buffer*>(resource)->desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS)) return E_INVALIDARG;
    return makeBufferView<UnorderedAccessView>(resource, desc->Buffer.FirstElement, desc->Buffer.NumElements,
                                               *static_cast<Device*>(this)->rt, out);
}

HRESULT ID3D11Device::CreateComputeShader(const void* bytecode, SIZE_T length,
                                          ID3D11ClassLinkage* classLinkage, ID3D11ComputeShader** out) {
    if (!bytecode || !out || classLinkage || length % 4 != 0) return E_INVALIDARG;
    *out = nullptr;
    if (failureForced("shader")) return E_FAIL;
    // Copy to aligned words: a blob pointer from elsewhere need not be aligned.
    std::vector<uint32_t> words(length / 4);
    std::memcpy(words.data(), bytecode, length);
    // The Direct3D call carries no entry point name, but Vulkan needs one, so it is taken from the
    // module. The string must live until the pipeline is made, as pName points into it.
    const std::string entry = spirvEntryPoint(words.data(), words.size());
    if (entry.empty()) return E_INVALIDARG;

    VulkanRuntime* rt = static_cast<Device*>(this)->rt;
    auto* shader = new (std::nothrow) ComputeShader;
    if (!shader) return E_OUTOFMEMORY;
    shader->rt = rt;
    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize counts bytes although pCode points to words.
    moduleInfo.codeSize = length;
    moduleInfo.pCode = words.data();
    if (vkCreateShaderModule(rt->device, &moduleInfo, nullptr, &shader->module) != VK_SUCCESS) {
        shader->Release();
        return E_INVALIDARG;
    }
    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = shader->module;
    pipelineInfo.stage.pName = entry.c_str();
    // Compute pipelines share the runtime's one layout, so the same descriptor set layout fits
    // every shader.
    pipelineInfo.layout = rt->pipelineLayout;
    if (vkCreateComputePipelines(rt->device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &shader->pipeline) !=
        VK_SUCCESS) {
        shader->Release();
        return E_INVALIDARG;
    }
    *out = shader;
    return S_OK;
}
