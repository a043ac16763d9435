/*
 * Finds the machine's compute-capable Vulkan devices, picks the best one and builds the single
 * runtime that later callers share. acquireRuntime drives it all under one mutex: discovery fills
 * the candidate list once, ranking chooses from it, and makeRuntime opens the winner. The runtime
 * is never freed, so pointers to it stay valid for the life of the process. The CPU switch is read
 * on each call and can withhold a runtime that already exists.
 */
#include "vulkan_runtime.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "switches.h"

namespace d3d11standin {
namespace {

// A physical device together with the queue family its work will run on.
struct Candidate {
    VkPhysicalDevice device;
    VkPhysicalDeviceType type;
    uint32_t computeFamily;
};

// Guards the four variables below; the helpers that touch them rely on acquireRuntime holding it.
std::mutex g_mutex;
bool g_instanceTried = false;
VkInstance g_instance = VK_NULL_HANDLE;
std::vector<Candidate> g_candidates;
VulkanRuntime* g_runtime = nullptr;

// The objects below outlive any dlclose of the library that holds this code:
// keep that library loaded once it owns a Vulkan instance, so they stay reachable.
void pinContainingLibrary() {
    // The function's own address tells dladdr which file holds this code. RTLD_NOLOAD opens only
    // the copy already in memory, and RTLD_NODELETE then keeps it there.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinContainingLibrary), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// A hardware Vulkan device on Linux is reached through a DRM render node or NVIDIA's device files.
// Without one, only a CPU device could be found, and loading every installed driver to learn that
// costs about 100 ms at a process's first frame.
bool machineHasGpuNode() {
    // With an error code, a missing /dev/dri gives an empty loop instead of an exception. The
    // rfind at position 0 is a prefix test: renderD128 matches, card0 does not.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    return std::filesystem::exists("/dev/nvidiactl", ec);
}

void discoverDevices() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Vorlen";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    // A failure here is final, since acquireRuntime has already marked the attempt: the candidate
    // list stays empty and later calls return nullptr.
    if (vkCreateInstance(&info, nullptr, &g_instance) != VK_SUCCESS) {
        g_instance = VK_NULL_HANDLE;
        return;
    }
    pinContainingLibrary();
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(g_instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count) vkEnumeratePhysicalDevices(g_instance, &count, devices.data());
    // The second call may report fewer devices than the first, so the unused tail is cut off.
    devices.resize(count);
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(device, &props);
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
        // Takes the first family that can compute and stops, so a device is listed at most once. A
        // device without such a family is left out.
        for (uint32_t f = 0; f < familyCount; ++f) {
            if (families[f].queueFlags & VK_QUEUE_COMPUTE_BIT) {
                g_candidates.push_back({device, props.deviceType, f});
                break;
            }
        }
    }
}

// Higher is better; 0 is not acceptable as "hardware".
int rank(VkPhysicalDeviceType type, bool cpuAllowed) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return 4;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 3;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            // Even when allowed, a CPU device ranks below the three GPU kinds and wins only in
            // their absence.
            return cpuAllowed ? 1 : 0;
        default:
            return 0;
    }
}

// Declares 3 * 4 = 12 bindings: uniform buffers at 0 to 3, storage buffers at 16 to 19 for shader
// resources and at 32 to 35 for unordered access.
VkDescriptorSetLayout makeSetLayout(VkDevice device) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    auto add = [&](uint32_t base, VkDescriptorType type) {
        for (uint32_t slot = 0; slot < kSlotsPerKind; ++slot)
            bindings.push_back({base + slot, type, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
    };
    add(kConstantBufferBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    add(kShaderResourceBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    add(kUnorderedAccessBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
    return layout;
}

// Returns a complete runtime or nullptr, undoing its own steps on failure; the instance belongs to
// the globals and is left alone.
VulkanRuntime* makeRuntime(const Candidate& c) {
    auto* rt = new VulkanRuntime;
    rt->instance = g_instance;
    rt->physicalDevice = c.device;
    rt->cpuDevice = c.type == VK_PHYSICAL_DEVICE_TYPE_CPU;
    rt->queueFamily = c.computeFamily;
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(c.device, &props);
    // Kept because buffer and view creation check sizes and offsets against these limits.
    rt->limits = props.limits;
    vkGetPhysicalDeviceMemoryProperties(c.device, &rt->memory);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = c.computeFamily;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    if (vkCreateDevice(c.device, &info, nullptr, &rt->device) != VK_SUCCESS) {
        delete rt;
        return nullptr;
    }
    vkGetDeviceQueue(rt->device, c.computeFamily, 0, &rt->queue);
    rt->setLayout = makeSetLayout(rt->device);
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &rt->setLayout;
    // The null test comes first so that no pipeline layout is attempted on a missing set layout.
    // Whatever was made is destroyed before the device that owns it.
    if (rt->setLayout == VK_NULL_HANDLE ||
        vkCreatePipelineLayout(rt->device, &layout, nullptr, &rt->pipelineLayout) != VK_SUCCESS) {
        if (rt->setLayout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(rt->device, rt->setLayout, nullptr);
        vkDestroyDevice(rt->device, nullptr);
        delete rt;
        return nullptr;
    }
    return rt;
}

}  // namespace

VulkanRuntime* acquireRuntime() {
    const bool cpuAllowed = cpuDeviceAllowed();
    // Held through discovery and device creation, so threads arriving together wait for one
    // runtime instead of making two.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_instanceTried) {
        // Not marked as tried: a GPU that appears later, or a CPU device allowed later, is still found.
        if (!cpuAllowed && !machineHasGpuNode()) return nullptr;
        g_instanceTried = true;
        discoverDevices();
    }
    // A CPU runtime made while the switch was on is withheld, not destroyed, when it is off, and
    // is returned again once it is back on.
    if (g_runtime) return (g_runtime->cpuDevice && !cpuAllowed) ? nullptr : g_runtime;
    const Candidate* best = nullptr;
    // Starting from 0 shuts out unacceptable devices, and the strict comparison keeps the first of
    // equals: ranks 3, 4, 4 choose the second.
    for (const Candidate& c : g_candidates)
        if (rank(c.type, cpuAllowed) > (best ? rank(best->type, cpuAllowed) : 0)) best = &c;
    if (!best) return nullptr;
    // If this fails, g_runtime stays null and the next call tries again from the same candidates.
    g_runtime = makeRuntime(*best);
    return g_runtime;
}

// Bit i of typeBits permits type i: 0b0110 allows types 1 and 2. The lowest index that has all the
// flags wins, so the driver's order decides between several.
int32_t findMemoryType(const VulkanRuntime& rt, uint32_t typeBits, VkMemoryPropertyFlags flags) {
    for (uint32_t i = 0; i < rt.memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) && (rt.memory.memoryTypes[i].propertyFlags & flags) == flags)
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace d3d11standin
