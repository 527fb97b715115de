#pragma once

// Render passes (with the standard colour-plus-depth pass), framebuffers, shader modules,
// descriptor layouts, pools and sets, and the graphics pipeline every renderer builds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/owned_handle.hpp"

namespace my_vulkan {

class render_pass_t {
public:
    render_pass_t(VkDevice device, const VkRenderPassCreateInfo& create);
    // One colour attachment ending in the given layout and, unless the depth format is
    // VK_FORMAT_UNDEFINED, a depth attachment; both use the load operation. With LOAD the
    // attachments start in those final layouts, so that their contents are kept.
    render_pass_t(VkDevice device, VkFormat colour_format, VkFormat depth_format,
                  VkImageLayout final_colour_layout, VkAttachmentLoadOp load_op);

    VkRenderPass get() const { return _render_pass.get(); }

private:
    owned_handle_t<VkRenderPass, VkDevice, vkDestroyRenderPass> _render_pass;
};

class framebuffer_t {
public:
    framebuffer_t(VkDevice device, VkRenderPass render_pass, std::span<const VkImageView> attachments,
                  VkExtent2D extent);

    VkFramebuffer get() const { return _framebuffer.get(); }
    VkExtent2D extent() const { return _extent; }

private:
    VkExtent2D _extent{};
    owned_handle_t<VkFramebuffer, VkDevice, vkDestroyFramebuffer> _framebuffer;
};

VkShaderModule createShaderModule(VkDevice device, const void* bytes, std::size_t byte_count);

class shader_module_t {
public:
    shader_module_t(VkDevice device, std::span<const std::byte> spirv);
    shader_module_t(const shader_module_t&) = delete;
    shader_module_t& operator=(const shader_module_t&) = delete;

    VkShaderModule get() const { return _module.get(); }

private:
    owned_handle_t<VkShaderModule, VkDevice, vkDestroyShaderModule> _module;
};

class descriptor_set_layout_t {
public:
    descriptor_set_layout_t(VkDevice device, std::span<const VkDescriptorSetLayoutBinding> bindings);
    descriptor_set_layout_t(const descriptor_set_layout_t&) = delete;
    descriptor_set_layout_t& operator=(const descriptor_set_layout_t&) = delete;

    VkDescriptorSetLayout get() const { return _layout.get(); }

private:
    owned_handle_t<VkDescriptorSetLayout, VkDevice, vkDestroyDescriptorSetLayout> _layout;
};

// The sizes with a descriptor count, in their order.
std::vector<VkDescriptorPoolSize> without_empty_sizes(std::span<const VkDescriptorPoolSize> sizes);

class descriptor_pool_t {
public:
    // Sets are freed one by one; sizes of no descriptors are left out.
    descriptor_pool_t(VkDevice device, std::span<const VkDescriptorPoolSize> sizes, uint32_t max_sets);
    descriptor_pool_t(const descriptor_pool_t&) = delete;
    descriptor_pool_t& operator=(const descriptor_pool_t&) = delete;

    VkDescriptorPool get() const { return _pool.get(); }

private:
    owned_handle_t<VkDescriptorPool, VkDevice, vkDestroyDescriptorPool> _pool;
};

// The write of a run of descriptors into one binding of a set, from an array element on; the
// infos must outlive the update that takes it.
VkWriteDescriptorSet descriptor_write(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                      std::span<const VkDescriptorImageInfo> images,
                                      uint32_t first_element = 0);
VkWriteDescriptorSet descriptor_write(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                      std::span<const VkDescriptorBufferInfo> buffers,
                                      uint32_t first_element = 0);

class descriptor_set_t {
public:
    struct image_info_t {
        VkImageView view = VK_NULL_HANDLE;
        VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    };

    descriptor_set_t(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout);
    descriptor_set_t(const descriptor_set_t&) = delete;
    descriptor_set_t& operator=(const descriptor_set_t&) = delete;

    VkDescriptorSet get() const { return _set.get(); }

    void update_image_write(uint32_t binding, VkDescriptorType type, std::span<const image_info_t> images,
                            uint32_t first_element = 0);
    void update_combined_image_sampler_write(uint32_t binding, std::span<const VkDescriptorImageInfo> images,
                                             uint32_t first_element = 0);
    void update_buffer_write(uint32_t binding, VkDescriptorType type,
                             std::span<const VkDescriptorBufferInfo> buffers, uint32_t first_element = 0);
    void update(const VkWriteDescriptorSet& write);

private:
    static void free_to_pool(pooled_t<VkDescriptorPool> pool, VkDescriptorSet set,
                             const VkAllocationCallbacks*);
    owned_handle_t<VkDescriptorSet, pooled_t<VkDescriptorPool>, free_to_pool> _set;
};

struct vertex_layout_t {
    VkVertexInputBindingDescription binding{};
    std::vector<VkVertexInputAttributeDescription> attributes;
};

enum class blending_t : int { none = 0, alpha = 1, under = 2, additive = 3 };

struct render_settings_t {
    bool depth_test = false; // depth test and depth write, compare LESS
    blending_t blending = blending_t::none;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
};

class graphics_pipeline_t {
public:
    graphics_pipeline_t(VkDevice device, VkExtent2D extent, VkRenderPass render_pass, uint32_t subpass,
                        std::span<const VkDescriptorSetLayoutBinding> bindings,
                        const vertex_layout_t& vertices, const shader_module_t& vertex_shader,
                        const shader_module_t& fragment_shader, render_settings_t settings,
                        bool dynamic_viewport, const VkSpecializationInfo* specialization = nullptr);

    VkPipeline get() const { return _pipeline.get(); }
    VkPipelineLayout layout() const { return _layout.get(); }
    // Null for a pipeline built without bindings.
    VkDescriptorSetLayout uniform_layout() const {
        return _uniform_layout ? _uniform_layout->get() : VK_NULL_HANDLE;
    }

private:
    // Made in this order and destroyed in the reverse.
    std::unique_ptr<descriptor_set_layout_t> _uniform_layout;
    owned_handle_t<VkPipelineLayout, VkDevice, vkDestroyPipelineLayout> _layout;
    owned_handle_t<VkPipeline, VkDevice, vkDestroyPipeline> _pipeline;
};

} // namespace my_vulkan
