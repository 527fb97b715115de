/*
 * Builds the Vulkan objects a draw depends on, from render pass and framebuffer through shaders
 * and descriptors to the graphics pipeline. Constructors fill a creation record on the stack, pass
 * it to Vulkan and keep the resulting handle in an owning member, so a failed step leaves earlier
 * members to clean up. Descriptor sets are allocated from a pool and a layout, then filled through
 * write records that end in one update call. The pipeline makes its own descriptor set layout and
 * pipeline layout before the pipeline itself, and takes the render pass and shader modules from
 * the caller.
 */
#include "my_vulkan/pipeline.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "my_vulkan/results.hpp"

namespace my_vulkan {

render_pass_t::render_pass_t(VkDevice device, const VkRenderPassCreateInfo& create) : _render_pass(device) {
    vk_require(vkCreateRenderPass(device, &create, nullptr, _render_pass.out()), "creating render pass");
}

// Describes a single subpass that draws into attachment 0 for colour and, when there is one,
// attachment 1 for depth. A framebuffer used with this pass must list its views in that same
// order.
render_pass_t::render_pass_t(VkDevice device, VkFormat colour_format, VkFormat depth_format,
                             VkImageLayout final_colour_layout, VkAttachmentLoadOp load_op)
    : _render_pass(device) {
    const bool depth = depth_format != VK_FORMAT_UNDEFINED;
    const bool load = load_op == VK_ATTACHMENT_LOAD_OP_LOAD;
    // Both entries are filled in either case; attachmentCount below decides whether Vulkan reads
    // the second one. With VK_FORMAT_UNDEFINED the count is 1 and the depth entry is ignored.
    std::array<VkAttachmentDescription, 2> attachments{};
    auto& colour = attachments[0];
    colour.format = colour_format;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = load_op;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Starting from UNDEFINED lets the driver discard the old contents, which is fine when they
    // are cleared or not needed but would defeat a load. With LOAD the image must therefore
    // already be in the final layout when the pass begins.
    colour.initialLayout = load ? final_colour_layout : VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = final_colour_layout;
    auto& depth_attachment = attachments[1];
    depth_attachment.format = depth_format;
    depth_attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    depth_attachment.loadOp = load_op;
    depth_attachment.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth_attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    depth_attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth_attachment.initialLayout =
        load ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    depth_attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

    // The first number is an index into the attachment array. The layout is the one used during
    // the subpass; the render pass itself moves the image to it from the initial layout and on to
    // the final one.
    const VkAttachmentReference colour_reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth_reference{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_reference;
    subpass.pDepthStencilAttachment = depth ? &depth_reference : nullptr;

    // Earlier work on the attachments (a swap-chain image's acquisition waits at colour output)
    // and earlier fragment shading (buffers shared by frames in flight) finish before this pass
    // writes the attachments.
    constexpr VkPipelineStageFlags attachment_stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    constexpr VkAccessFlags attachment_writes =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    constexpr VkAccessFlags attachment_reads =
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    // The fragment shader stage is waited for without an access bit of its own in srcAccessMask:
    // earlier shader reads need only to have finished, whereas attachment writes must also be made
    // available to this pass.
    dependency.srcStageMask = attachment_stages | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    dependency.dstStageMask = attachment_stages;
    dependency.srcAccessMask = attachment_writes;
    // Loading reads the attachments, and blending reads colour.
    dependency.dstAccessMask = attachment_writes | attachment_reads;

    VkRenderPassCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    create.attachmentCount = depth ? 2 : 1;
    create.pAttachments = attachments.data();
    create.subpassCount = 1;
    create.pSubpasses = &subpass;
    create.dependencyCount = 1;
    create.pDependencies = &dependency;
    vk_require(vkCreateRenderPass(device, &create, nullptr, _render_pass.out()), "creating render pass");
}

// The number of views must equal the attachment count of the render pass, and each must be at
// least as large as the extent. The views are not owned here and must outlive the framebuffer's
// use.
framebuffer_t::framebuffer_t(VkDevice device, VkRenderPass render_pass,
                             std::span<const VkImageView> attachments, VkExtent2D extent)
    : _extent(extent), _framebuffer(device) {
    VkFramebufferCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    create.renderPass = render_pass;
    create.attachmentCount = static_cast<uint32_t>(attachments.size());
    create.pAttachments = attachments.data();
    create.width = extent.width;
    create.height = extent.height;
    create.layers = 1;
    vk_require(vkCreateFramebuffer(device, &create, nullptr, _framebuffer.out()), "creating framebuffer");
}

// Returns a bare handle that the caller must destroy; shader_module_t does so by taking it
// straight into its owning member.
VkShaderModule createShaderModule(VkDevice device, const void* bytes, std::size_t byte_count) {
    // The code pointer must be 4-byte aligned; embedded bytes need not be.
    std::vector<uint32_t> words((byte_count + 3) / 4);
    // The word count is rounded up so that the copy fits: 10 bytes give (10 + 3) / 4 = 3 words, or
    // 12 bytes. codeSize still gets the original byte count, which Vulkan requires to be a
    // multiple of 4, as whole SPIR-V code is.
    std::memcpy(words.data(), bytes, byte_count);
    VkShaderModuleCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    create.codeSize = byte_count;
    create.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    vk_require(vkCreateShaderModule(device, &create, nullptr, &module), "creating shader module");
    return module;
}

// The code is copied for the call, so the span need only stay valid until the constructor returns.
shader_module_t::shader_module_t(VkDevice device, std::span<const std::byte> spirv)
    : _module(device, createShaderModule(device, spirv.data(), spirv.size())) {}

descriptor_set_layout_t::descriptor_set_layout_t(VkDevice device,
                                                 std::span<const VkDescriptorSetLayoutBinding> bindings)
    : _layout(device) {
    VkDescriptorSetLayoutCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    create.bindingCount = static_cast<uint32_t>(bindings.size());
    create.pBindings = bindings.data();
    vk_require(vkCreateDescriptorSetLayout(device, &create, nullptr, _layout.out()),
               "creating descriptor set layout");
}

// Vulkan rejects a pool size whose descriptorCount is 0, so callers may pass computed counts and
// let this drop the unused types. Counts of 2, 0 and 1 leave the entries with 2 and 1.
std::vector<VkDescriptorPoolSize> without_empty_sizes(std::span<const VkDescriptorPoolSize> sizes) {
    std::vector<VkDescriptorPoolSize> kept;
    for (const auto& size : sizes)
        if (size.descriptorCount > 0)
            kept.push_back(size);
    return kept;
}

descriptor_pool_t::descriptor_pool_t(VkDevice device, std::span<const VkDescriptorPoolSize> sizes,
                                     uint32_t max_sets)
    : _pool(device) {
    const auto kept = without_empty_sizes(sizes);
    VkDescriptorPoolCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Without this flag sets could only be returned by resetting or destroying the whole pool, and
    // the vkFreeDescriptorSets call in free_to_pool would be invalid.
    create.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    create.maxSets = max_sets;
    create.poolSizeCount = static_cast<uint32_t>(kept.size());
    create.pPoolSizes = kept.data();
    vk_require(vkCreateDescriptorPool(device, &create, nullptr, _pool.out()), "creating dexcriptor pool");
}

// The pool is stored with the device as the handle's parent, because freeing a set needs both. The
// pool must outlive the set, since the set's destructor goes back to it.
descriptor_set_t::descriptor_set_t(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout)
    : _set(pooled_t<VkDescriptorPool>{device, pool}) {
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout;
    vk_require(vkAllocateDescriptorSets(device, &allocate, _set.out()), "allocating descriptor set");
}

// The handle's destroy call has to take an allocator argument, which goes unused because
// vkFreeDescriptorSets has none. Vulkan requires that pending command buffers no longer use the
// set at this point.
void descriptor_set_t::free_to_pool(pooled_t<VkDescriptorPool> pool, VkDescriptorSet set,
                                    const VkAllocationCallbacks*) {
    vkFreeDescriptorSets(pool.device, pool.pool, 1, &set);
}

// The record only points at the image infos, and the span's size becomes the number of descriptors
// written. Three images with first_element 2 fill array elements 2, 3 and 4.
VkWriteDescriptorSet descriptor_write(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                      std::span<const VkDescriptorImageInfo> images, uint32_t first_element) {
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = binding;
    write.dstArrayElement = first_element;
    write.descriptorCount = static_cast<uint32_t>(images.size());
    write.descriptorType = type;
    write.pImageInfo = images.data();
    return write;
}

VkWriteDescriptorSet descriptor_write(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                                      std::span<const VkDescriptorBufferInfo> buffers,
                                      uint32_t first_element) {
    // The empty span is given its type so that the image overload is chosen and this function does
    // not call itself. That call fills the common fields with a count of 0, which is then replaced
    // by the number of buffers.
    auto write =
        descriptor_write(set, binding, type, std::span<const VkDescriptorImageInfo>{}, first_element);
    write.descriptorCount = static_cast<uint32_t>(buffers.size());
    write.pBufferInfo = buffers.data();
    return write;
}

void descriptor_set_t::update_image_write(uint32_t binding, VkDescriptorType type,
                                          std::span<const image_info_t> images, uint32_t first_element) {
    std::vector<VkDescriptorImageInfo> infos;
    infos.reserve(images.size());
    // The sampler stays null, so this suits descriptor types without one, such as sampled or
    // storage images; combined image samplers go through the next method. The vector lives until
    // update returns, as the write points into it.
    for (const auto& image : images)
        infos.push_back({VK_NULL_HANDLE, image.view, image.layout});
    update(descriptor_write(get(), binding, type, infos, first_element));
}

void descriptor_set_t::update_combined_image_sampler_write(uint32_t binding,
                                                           std::span<const VkDescriptorImageInfo> images,
                                                           uint32_t first_element) {
    update(
        descriptor_write(get(), binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, images, first_element));
}

void descriptor_set_t::update_buffer_write(uint32_t binding, VkDescriptorType type,
                                           std::span<const VkDescriptorBufferInfo> buffers,
                                           uint32_t first_element) {
    update(descriptor_write(get(), binding, type, buffers, first_element));
}

// Takes effect at once, with no command buffer involved. The set named in the write is the one
// updated, while this object supplies only the device. Without update-after-bind bindings, the set
// must not be in use by pending work.
void descriptor_set_t::update(const VkWriteDescriptorSet& write) {
    vkUpdateDescriptorSets(_set.parent().device, 1, &write, 0, nullptr);
}

namespace {

// Each blended mode computes source * source factor + destination * destination factor, with the
// same factors for colour and alpha.
VkPipelineColorBlendAttachmentState blend_state(blending_t blending) {
    VkPipelineColorBlendAttachmentState state{};
    state.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    VkBlendFactor source;
    VkBlendFactor destination;
    switch (blending) {
    case blending_t::alpha:
        // A source of 0.8 with alpha 0.25 over a stored 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5.
        // The colour is multiplied by alpha here, so the shader should not have done it already.
        source = VK_BLEND_FACTOR_SRC_ALPHA;
        destination = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        break;
    case blending_t::under:
        // Puts new fragments behind what is stored, for drawing front to back. With a stored alpha
        // of 0.6, a source alpha of 0.5 adds 0.5 * 0.4 and gives 0.8; once the stored alpha
        // reaches 1 nothing more is added. The target needs an alpha channel, and the source
        // colour must already be multiplied by its alpha.
        source = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        destination = VK_BLEND_FACTOR_ONE;
        break;
    case blending_t::additive:
        source = VK_BLEND_FACTOR_ONE;
        destination = VK_BLEND_FACTOR_ONE;
        break;
    default:
        // Taken for none and for values outside the enumeration. It returns before the two
        // factors, still unset here, are read; the colour mask set above lets the fragment
        // overwrite the target.
        state.blendEnable = VK_FALSE;
        return state;
    }
    state.blendEnable = VK_TRUE;
    state.srcColorBlendFactor = source;
    state.dstColorBlendFactor = destination;
    state.colorBlendOp = VK_BLEND_OP_ADD;
    state.srcAlphaBlendFactor = source;
    state.dstAlphaBlendFactor = destination;
    state.alphaBlendOp = VK_BLEND_OP_ADD;
    return state;
}

} // namespace

// The records below are locals that point at one another, so they must all stay in scope until
// vkCreateGraphicsPipelines returns. The shader modules and the render pass are only borrowed.
graphics_pipeline_t::graphics_pipeline_t(VkDevice device, VkExtent2D extent, VkRenderPass render_pass,
                                         uint32_t subpass,
                                         std::span<const VkDescriptorSetLayoutBinding> bindings,
                                         const vertex_layout_t& vertices,
                                         const shader_module_t& vertex_shader,
                                         const shader_module_t& fragment_shader, render_settings_t settings,
                                         bool dynamic_viewport, const VkSpecializationInfo* specialization)
    : _layout(device), _pipeline(device) {
    if (!bindings.empty())
        _uniform_layout = std::make_unique<descriptor_set_layout_t>(device, bindings);
    // A local copy is needed because the creation record takes the address of a handle. Without
    // bindings it is null and the layout is made with no sets; there are no push constant ranges
    // in either case.
    const VkDescriptorSetLayout set_layout = uniform_layout();
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = _uniform_layout ? 1 : 0;
    layout.pSetLayouts = _uniform_layout ? &set_layout : nullptr;
    vk_require(vkCreatePipelineLayout(device, &layout, nullptr, _layout.out()), "creating pipeline layout");

    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex_shader.get();
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment_shader.get();
    stages[1].pName = "main";
    // Both stages share one set of specialization constants, so a constant id used in both shaders
    // receives the same value in each.
    stages[0].pSpecializationInfo = stages[1].pSpecializationInfo = specialization;

    VkPipelineVertexInputStateCreateInfo input{};
    input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // One vertex buffer binding is described, so the attributes must all refer to that binding's
    // number. The vertices argument is read only during construction.
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &vertices.binding;
    input.vertexAttributeDescriptionCount = static_cast<uint32_t>(vertices.attributes.size());
    input.pVertexAttributeDescriptions = vertices.attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = settings.topology;

    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
                              0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, extent};
    VkPipelineViewportStateCreateInfo viewport_state{};
    viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts matter even with a dynamic viewport: Vulkan then ignores the two pointers but
    // still takes the counts from here. In that case the viewport and scissor must be set in the
    // command buffer before drawing, and extent has no effect.
    viewport_state.viewportCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.scissorCount = 1;
    viewport_state.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo rasterisation{};
    rasterisation.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterisation.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, triangles are drawn whichever way they wind, so frontFace does not decide
    // what is visible.
    rasterisation.cullMode = VK_CULL_MODE_NONE;
    rasterisation.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rasterisation.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // Must agree with the sample count of the subpass attachments, which is 1 in the standard
    // colour-plus-depth pass.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depth.depthTestEnable = settings.depth_test ? VK_TRUE : VK_FALSE;
    depth.depthWriteEnable = settings.depth_test ? VK_TRUE : VK_FALSE;
    // A fragment at exactly the stored depth fails, so of two equal surfaces the first one drawn
    // stays. Switching depth_test off also stops depth writes.
    depth.depthCompareOp = VK_COMPARE_OP_LESS;

    const auto attachment = blend_state(settings.blending);
    VkPipelineColorBlendStateCreateInfo blending{};
    blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // Has to match the subpass's number of colour attachments, so this pipeline fits only
    // subpasses with one.
    blending.attachmentCount = 1;
    blending.pAttachments = &attachment;

    const std::array<VkDynamicState, 2> dynamic_states{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = static_cast<uint32_t>(dynamic_states.size());
    dynamic.pDynamicStates = dynamic_states.data();

    VkGraphicsPipelineCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    create.stageCount = static_cast<uint32_t>(stages.size());
    create.pStages = stages.data();
    create.pVertexInputState = &input;
    create.pInputAssemblyState = &assembly;
    create.pViewportState = &viewport_state;
    create.pRasterizationState = &rasterisation;
    create.pMultisampleState = &multisample;
    create.pDepthStencilState = &depth;
    create.pColorBlendState = &blending;
    // A null pointer fixes the viewport and scissor to extent, so a change of target size then
    // needs a new pipeline.
    create.pDynamicState = dynamic_viewport ? &dynamic : nullptr;
    create.layout = _layout.get();
    create.renderPass = render_pass;
    create.subpass = subpass;
    // A failure leaves the layouts to their members.
    vk_require(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &create, nullptr, _pipeline.out()),
               "creating pipeline");
}

} // namespace my_vulkan
