// The process-wide Vulkan instance and device behind every stand-in D3D11 device.
// Made on first demand and kept for the life of the process: lavapipe devices are
// slow to make, and a backend that probes on every frame must stay cheap.
#pragma once

#include <vulkan/vulkan.h>

#include <mutex>

namespace d3d11standin {

// Bindings the HLSL registers land on (b0.., t0.., u0..), four slots of each.
constexpr uint32_t kSlotsPerKind = 4;
constexpr uint32_t kConstantBufferBinding = 0;
constexpr uint32_t kShaderResourceBinding = 16;
constexpr uint32_t kUnorderedAccessBinding = 32;

struct VulkanRuntime {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    bool cpuDevice = false;
    VkPhysicalDeviceLimits limits{};
    VkPhysicalDeviceMemoryProperties memory{};
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkQueue queue = VK_NULL_HANDLE;
    std::mutex queueMutex;  // vkQueueSubmit needs the queue to itself
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
};

// The runtime when an acceptable device exists (under the current switches), else nullptr.
VulkanRuntime* acquireRuntime();

// A memory type index for the given requirements with all of `flags`, or -1.
int32_t findMemoryType(const VulkanRuntime& rt, uint32_t typeBits, VkMemoryPropertyFlags flags);

}  // namespace d3d11standin
