// What each stand-in interface holds on the Vulkan side.
#pragma once

#include <d3d11.h>
#include <vulkan/vulkan.h>

#include <string>

#include "vulkan_runtime.h"

namespace d3d11standin {

struct Buffer final : ID3D11Buffer {
    VulkanRuntime* rt = nullptr;
    D3D11_BUFFER_DESC desc{};
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;  // host-visible memory stays mapped for the buffer's life
    ~Buffer() override;
};

// A range of a structured buffer seen by the kernel (t# or u# register).
struct BufferRange {
    Buffer* buffer = nullptr;  // holds a reference
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
};

struct ShaderResourceView final : ID3D11ShaderResourceView {
    BufferRange range;
    ~ShaderResourceView() override;
};

struct UnorderedAccessView final : ID3D11UnorderedAccessView {
    BufferRange range;
    ~UnorderedAccessView() override;
};

struct ComputeShader final : ID3D11ComputeShader {
    VulkanRuntime* rt = nullptr;
    VkShaderModule module = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ~ComputeShader() override;
};

struct DeviceContext final : ID3D11DeviceContext {
    VulkanRuntime* rt = nullptr;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkDescriptorPool descriptors = VK_NULL_HANDLE;
    // Bound state; each holds a reference, as Direct3D does.
    ComputeShader* shader = nullptr;
    Buffer* constantBuffers[kSlotsPerKind] = {};
    ShaderResourceView* shaderResources[kSlotsPerKind] = {};
    UnorderedAccessView* unorderedAccess[kSlotsPerKind] = {};
    ~DeviceContext() override;
};

struct Device final : ID3D11Device {
    VulkanRuntime* rt = nullptr;
};

// Makes an immediate context on rt, or nullptr when Vulkan refuses.
DeviceContext* makeDeviceContext(VulkanRuntime* rt);

// Replaces a held reference: AddRef the new object, Release the old one.
template <typename T>
void holdReference(T*& slot, T* object) {
    if (object) object->AddRef();
    if (slot) slot->Release();
    slot = object;
}

}  // namespace d3d11standin
