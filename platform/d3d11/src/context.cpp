// The immediate context: bindings, Dispatch, CopyResource, Map and Unmap. Every
// command is recorded, submitted and waited for within its call, so results are
// visible to the next call and to the host without further synchronisation.
#include <cstring>
#include <new>
#include <vector>

#include "objects.h"
#include "switches.h"

namespace d3d11standin {
namespace {

// Binds objects[i] to slot start + i. Slots past the end are skipped without an error: with four
// slots, start 2 and count 4 touch only slots 2 and 3. A null array changes nothing, whereas a
// null entry empties its slot.
template <typename Impl, typename Interface>
void bindRange(Impl* (&slots)[kSlotsPerKind], UINT start, UINT count, Interface* const* objects) {
    if (!objects) return;
    for (UINT i = 0; i < count && start + i < kSlotsPerKind; ++i)
        holdReference(slots[start + i], static_cast<Impl*>(objects[i]));
}

// A barrier that orders this submission after everything submitted before it.
void fullBarrier(VkCommandBuffer cb) {
    // The source side covers all earlier commands and the host. The destination includes writes as
    // well as reads, since a command may overwrite earlier results. Without it a CopyResource
    // could read a buffer before the writes of the preceding Dispatch are visible.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Makes the commands' writes visible to the host once the fence has signalled.
void hostBarrier(VkCommandBuffer cb) {
    // A signalled fence tells the host that the work is finished, but does not by itself make
    // device writes visible to host reads. The pointer Map returns is read directly, so this
    // barrier has to be in the same submission as the writes.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                         0, nullptr, 0, nullptr);
}

// Starts recording into the context's single command buffer, which is reused for every command.
// That works because submitAndWait has waited for the previous submission. On false nothing may be
// recorded or submitted.
bool begin(DeviceContext& c) {
    if (vkResetCommandBuffer(c.commands, 0) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(c.commands, &info) != VK_SUCCESS) return false;
    fullBarrier(c.commands);
    return true;
}

// Ends the recording that begin started and blocks until the device has finished it. Errors are
// not reported to the caller.
void submitAndWait(DeviceContext& c) {
    hostBarrier(c.commands);
    if (vkEndCommandBuffer(c.commands) != VK_SUCCESS) return;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &c.commands;
    VkResult result;
    {
        // Vulkan requires that a queue is used by one thread at a time, and this queue belongs to
        // the shared runtime. The lock covers just the submit, so others can use the queue during
        // the wait.
        std::lock_guard<std::mutex> lock(c.rt->queueMutex);
        result = vkQueueSubmit(c.rt->queue, 1, &submit, c.fence);
    }
    // After a failed submit the fence would never signal, and the wait below has no practical
    // timeout.
    if (result != VK_SUCCESS) return;
    vkWaitForFences(c.rt->device, 1, &c.fence, VK_TRUE, UINT64_MAX);
    // The next submit needs the fence unsignalled.
    vkResetFences(c.rt->device, 1, &c.fence);
}

// Builds the descriptor set for one Dispatch from the current bindings, or returns null if none
// can be allocated. The pool holds a single set, so the caller must reset the pool before the next
// call.
VkDescriptorSet writeDescriptors(DeviceContext& c) {
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = c.descriptors;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &c.rt->setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(c.rt->device, &alloc, &set) != VK_SUCCESS) return VK_NULL_HANDLE;

    // Sized for the worst case, every slot of all three kinds filled. Each write points into
    // `infos`, so that array must stay in place until vkUpdateDescriptorSets has run.
    VkDescriptorBufferInfo infos[3 * kSlotsPerKind];
    VkWriteDescriptorSet writes[3 * kSlotsPerKind];
    uint32_t n = 0;
    auto add = [&](uint32_t binding, VkDescriptorType type, VkBuffer buffer, VkDeviceSize offset,
                   VkDeviceSize size) {
        infos[n] = {buffer, offset, size};
        writes[n] = {};
        writes[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[n].dstSet = set;
        writes[n].dstBinding = binding;
        writes[n].descriptorCount = 1;
        writes[n].descriptorType = type;
        writes[n].pBufferInfo = &infos[n];
        ++n;
    };
    // Empty slots get no write, so a shader must not use a register that has nothing bound.
    // Constant buffers are bound over their whole ByteWidth, views only over their own offset and
    // size.
    for (uint32_t slot = 0; slot < kSlotsPerKind; ++slot) {
        if (Buffer* b = c.constantBuffers[slot])
            add(kConstantBufferBinding + slot, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b->buffer, 0,
                b->desc.ByteWidth);
        if (ShaderResourceView* v = c.shaderResources[slot])
            add(kShaderResourceBinding + slot, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, v->range.buffer->buffer,
                v->range.offset, v->range.size);
        if (UnorderedAccessView* v = c.unorderedAccess[slot])
            add(kUnorderedAccessBinding + slot, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, v->range.buffer->buffer,
                v->range.offset, v->range.size);
    }
    vkUpdateDescriptorSets(c.rt->device, n, writes, 0, nullptr);
    return set;
}

}  // namespace

// Creates the context and its Vulkan objects for `rt`, which must outlive it because the
// destructor uses its device. Returns null on failure.
DeviceContext* makeDeviceContext(VulkanRuntime* rt) {
    auto* c = new (std::nothrow) DeviceContext;
    if (!c) return nullptr;
    c->rt = rt;
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets begin reset the command buffer on its own, without resetting the pool.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = rt->queueFamily;
    VkCommandBufferAllocateInfo cbInfo{};
    cbInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cbInfo.commandBufferCount = 1;
    cbInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Shader resources and unordered-access views are both storage buffers, hence twice the slots
    // for that type.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kSlotsPerKind},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * kSlotsPerKind}};
    VkDescriptorPoolCreateInfo descInfo{};
    descInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // One set is enough, because Dispatch finishes its work and resets the pool before it returns.
    descInfo.maxSets = 1;
    descInfo.poolSizeCount = 2;
    descInfo.pPoolSizes = sizes;
    // Each step runs only if those before it succeeded, so no command buffer is requested from a
    // pool that was not created.
    bool ok = vkCreateCommandPool(rt->device, &poolInfo, nullptr, &c->pool) == VK_SUCCESS;
    cbInfo.commandPool = c->pool;
    ok = ok && vkAllocateCommandBuffers(rt->device, &cbInfo, &c->commands) == VK_SUCCESS;
    ok = ok && vkCreateFence(rt->device, &fenceInfo, nullptr, &c->fence) == VK_SUCCESS;
    ok = ok && vkCreateDescriptorPool(rt->device, &descInfo, nullptr, &c->descriptors) == VK_SUCCESS;
    if (!ok) {
        // The destructor skips handles that are still null, so it can clean up a context that is
        // only partly built.
        c->Release();
        return nullptr;
    }
    return c;
}

// Gives up the bound objects, then destroys the handles. No wait is needed here, as commands are
// waited for in the call that submits them.
DeviceContext::~DeviceContext() {
    holdReference(shader, static_cast<ComputeShader*>(nullptr));
    for (uint32_t slot = 0; slot < kSlotsPerKind; ++slot) {
        holdReference(constantBuffers[slot], static_cast<Buffer*>(nullptr));
        holdReference(shaderResources[slot], static_cast<ShaderResourceView*>(nullptr));
        holdReference(unorderedAccess[slot], static_cast<UnorderedAccessView*>(nullptr));
    }
    VkDevice device = rt->device;
    if (descriptors != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptors, nullptr);
    if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);  // frees `commands`
}

}  // namespace d3d11standin

using namespace d3d11standin;

// A null shader unbinds the current one, after which Dispatch does nothing. Class instances are
// ignored.
void ID3D11DeviceContext::CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT) {
    holdReference(static_cast<DeviceContext*>(this)->shader, static_cast<ComputeShader*>(shader));
}

void ID3D11DeviceContext::CSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                               ID3D11Buffer* const* buffers) {
    auto* c = static_cast<DeviceContext*>(this);
    if (!buffers) return;
    for (UINT i = 0; i < numBuffers && startSlot + i < kSlotsPerKind; ++i) {
        auto* b = static_cast<Buffer*>(buffers[i]);
        // A buffer made without the constant-buffer flag empties the slot; the earlier binding
        // does not stay. This check is why the loop is written out here and bindRange is not used.
        if (b && !(b->desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER))
            b = nullptr;  // Direct3D ignores a wrong binding
        holdReference(c->constantBuffers[startSlot + i], b);
    }
}

void ID3D11DeviceContext::CSSetShaderResources(UINT startSlot, UINT numViews,
                                               ID3D11ShaderResourceView* const* views) {
    auto* c = static_cast<DeviceContext*>(this);
    bindRange(c->shaderResources, startSlot, numViews, views);
}

// The initial counts are ignored.
void ID3D11DeviceContext::CSSetUnorderedAccessViews(UINT startSlot, UINT numUAVs,
                                                    ID3D11UnorderedAccessView* const* views, const UINT*) {
    auto* c = static_cast<DeviceContext*>(this);
    bindRange(c->unorderedAccess, startSlot, numUAVs, views);
}

// Runs the bound shader over the given groups and returns when it has finished. With no shader, a
// zero count, a count above the device's limit on its axis or a Vulkan failure, it returns without
// a report.
void ID3D11DeviceContext::Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) {
    auto& c = *static_cast<DeviceContext*>(this);
    const uint32_t* maxGroups = c.rt->limits.maxComputeWorkGroupCount;
    if (!c.shader || groupsX == 0 || groupsY == 0 || groupsZ == 0) return;
    if (groupsX > maxGroups[0] || groupsY > maxGroups[1] || groupsZ > maxGroups[2]) return;
    const VkDescriptorSet set = writeDescriptors(c);
    if (set == VK_NULL_HANDLE) return;
    // The set is written before recording starts, since it must not be updated once it is bound in
    // a command buffer.
    if (begin(c)) {
        vkCmdBindPipeline(c.commands, VK_PIPELINE_BIND_POINT_COMPUTE, c.shader->pipeline);
        vkCmdBindDescriptorSets(c.commands, VK_PIPELINE_BIND_POINT_COMPUTE, c.rt->pipelineLayout, 0, 1, &set,
                                0, nullptr);
        vkCmdDispatch(c.commands, groupsX, groupsY, groupsZ);
        submitAndWait(c);
    }
    // Also needed when begin failed: the set would otherwise keep the pool's only place and the
    // next Dispatch could not allocate one. After the wait the device no longer uses it.
    vkResetDescriptorPool(c.rt->device, c.descriptors, 0);
}

void ID3D11DeviceContext::CopyResource(ID3D11Resource* dst, ID3D11Resource* src) {
    auto& c = *static_cast<DeviceContext*>(this);
    auto* to = static_cast<Buffer*>(dst);
    auto* from = static_cast<Buffer*>(src);
    // A call that breaks a rule is dropped silently. Sizes must match exactly, so copying 256
    // bytes into a 512-byte buffer does nothing, and a buffer cannot be copied onto itself because
    // Vulkan forbids overlapping regions.
    if (!to || !from || to == from || to->desc.ByteWidth != from->desc.ByteWidth ||
        to->desc.Usage == D3D11_USAGE_IMMUTABLE)
        return;
    if (!begin(c)) return;
    const VkBufferCopy region{0, 0, to->desc.ByteWidth};
    vkCmdCopyBuffer(c.commands, from->buffer, to->buffer, 1, &region);
    submitAndWait(c);
}

// Hands out the staging buffer's lasting host pointer. It need not wait, as earlier commands
// finished within their own calls.
HRESULT ID3D11DeviceContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT,
                                 D3D11_MAPPED_SUBRESOURCE* mapped) {
    auto* b = static_cast<Buffer*>(resource);
    if (!b || !mapped || subresource != 0) return E_INVALIDARG;
    *mapped = {};
    // Reading needs the read flag, writing the write flag, and every other map type needs both.
    const UINT needed = mapType == D3D11_MAP_READ    ? UINT{D3D11_CPU_ACCESS_READ}
                        : mapType == D3D11_MAP_WRITE ? UINT{D3D11_CPU_ACCESS_WRITE}
                                                     : UINT{D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE};
    // All needed bits must be present. A buffer with only read access (0x20000) mapped for
    // D3D11_MAP_READ_WRITE needs 0x30000, so it is refused.
    if (b->desc.Usage != D3D11_USAGE_STAGING || (b->desc.CPUAccessFlags & needed) != needed)
        return E_INVALIDARG;
    if (failureForced("map")) return E_OUTOFMEMORY;
    mapped->pData = b->mapped;
    mapped->RowPitch = b->desc.ByteWidth;
    mapped->DepthPitch = b->desc.ByteWidth;
    return S_OK;
}

void ID3D11DeviceContext::Unmap(ID3D11Resource*, UINT) {
    // Staging memory is coherent and stays mapped: nothing to flush.
}
