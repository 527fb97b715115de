/*
 * Renders into a 4x4 image with a real device and compares one pixel with blend results worked out
 * by hand. The fixture owns the targets, shaders and readback buffer; run() records one render
 * pass per draw_t into a one-shot command buffer, adds a copy to the buffer, submits, waits and
 * returns four bytes. Objects made while recording have to outlive the submission, so
 * record_pass() hands them to a list that run() empties after the wait. The remaining tests check
 * the filter for pool sizes and what moving a pipeline or render pass leaves behind.
 */
#include "my_vulkan/pipeline.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "my_vulkan/formats.hpp"
#include "my_vulkan/image.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using my_vulkan::blending_t;

TEST(DescriptorPool, SizesWithoutDescriptorsAreLeftOut) {
    // The empty entry sits in the middle, so the result also shows that the others keep their
    // order: 10 uniform buffers first, then 2 input attachments.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 10},
                                          {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 0},
                                          {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 2}};
    const auto kept = my_vulkan::without_empty_sizes(sizes);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(kept[1].descriptorCount, 2u);
}

// Four packed floats, 16 bytes. The same struct is a vertex attribute, the content of the uniform
// buffer and an expected colour, so its layout has to stay as the GPU reads it.
struct rgba_t {
    float r, g, b, a;
};

// Read by the GPU through the formats and offsets in vertex_layout(); a change of members here
// needs the matching change there.
struct vertex_t {
    float x, y, z;
    rgba_t colour;
};

// The tests fill this by position, as in {none, blue, half_red, true, 0.25f, 0.5f}, so reordering
// or inserting members changes what the cases mean.
struct draw_t {
    blending_t blending = blending_t::none;
    rgba_t clear{0, 0, 0, 0};
    std::optional<rgba_t> quad; // nothing drawn without one
    bool depth = false;
    // The defaults let a quad pass a less-than depth test: 0.5 is nearer than the cleared 1.0. The
    // clear depth matters just for a pass that clears and has a depth attachment.
    float quad_depth = 0.5f;
    float clear_depth = 1.0f;
};

using pixel_t = std::array<int, 4>;

// Draws into a small colour target (and depth target) through the standard render pass and reads
// the top-left pixel back.
class pipeline_test : public vulkan_test::device_test {
protected:
    static constexpr VkExtent2D extent{4, 4};
    static constexpr VkFormat colour_format = VK_FORMAT_R8G8B8A8_UNORM;

    my_vulkan::command_pool_t pool{device().get(), device().graphics_queue()};
    // Transfer source usage is needed besides colour attachment because run() copies this image
    // into the readback buffer.
    my_vulkan::image_t colour{device(),
                              {extent.width, extent.height, 1},
                              colour_format,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT};
    my_vulkan::image_view_t colour_view = colour.view(VK_IMAGE_ASPECT_COLOR_BIT);
    // Has to stay above depth_image, which is created with it: members are initialised in
    // declaration order. For the same reason each view follows its image, and is destroyed before
    // it.
    VkFormat depth_format = my_vulkan::find_depth_format(device().physical_device());
    my_vulkan::image_t depth_image{device(),
                                   {extent.width, extent.height, 1},
                                   depth_format,
                                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT};
    my_vulkan::image_view_t depth_view = depth_image.view(VK_IMAGE_ASPECT_DEPTH_BIT);
    my_vulkan::shader_module_t vertex_shader{device().get(), vulkan_test::test_shader("colour.vert")};
    my_vulkan::shader_module_t tinted_shader{device().get(), vulkan_test::test_shader("colour.frag")};
    my_vulkan::shader_module_t plain_shader{device().get(), vulkan_test::test_shader("plain.frag")};
    // 4 * 4 pixels of 4 bytes make 64 bytes. Host-coherent memory lets the CPU read the copied
    // pixels after the wait without invalidating the mapping.
    my_vulkan::buffer_t readback{device(), extent.width* extent.height * 4u, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};

    static my_vulkan::vertex_layout_t vertex_layout() {
        // One binding with a stride of 28 bytes: location 0 takes the position at offset 0,
        // location 1 the colour at offset 12.
        return {{0, sizeof(vertex_t), VK_VERTEX_INPUT_RATE_VERTEX},
                {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(vertex_t, x)},
                 {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(vertex_t, colour)}}};
    }

    my_vulkan::buffer_t host_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
        return my_vulkan::buffer_t(device(), size, usage,
                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                       VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    }

    // Records one pass into the scope; with LOAD the targets must already be in the pass's layouts.
    void record_pass(const draw_t& draw, VkAttachmentLoadOp load, my_vulkan::command_buffer_t::scope_t& scope,
                     std::vector<std::shared_ptr<void>>& keep) {
        // VK_FORMAT_UNDEFINED asks for a pass without a depth attachment. The list of views and
        // the number of clear values below depend on the same flag and must agree with it.
        const VkFormat depth = draw.depth ? depth_format : VK_FORMAT_UNDEFINED;
        auto pass = std::make_shared<my_vulkan::render_pass_t>(device().get(), colour_format, depth,
                                                               VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, load);
        std::vector<VkImageView> views{colour_view.get()};
        // A framebuffer needs as many views as its render pass has attachments, in the same order:
        // colour first, then depth.
        if (draw.depth)
            views.push_back(depth_view.get());
        auto framebuffer =
            std::make_shared<my_vulkan::framebuffer_t>(device().get(), pass->get(), views, extent);
        // Clear values are matched to attachments by index, colour 0 and depth 1, so a pass
        // without depth passes the first one alone. Vulkan ignores them for attachments that are
        // loaded.
        const std::array<VkClearValue, 2> clears{
            VkClearValue{.color = {{draw.clear.r, draw.clear.g, draw.clear.b, draw.clear.a}}},
            VkClearValue{.depthStencil = {draw.clear_depth, 0}}};
        scope.begin_render_pass(pass->get(), framebuffer->get(), {{0, 0}, extent},
                                std::span(clears).first(draw.depth ? 2 : 1), VK_SUBPASS_CONTENTS_INLINE);
        if (draw.quad) {
            // Binding number 1 appears again in update_buffer_write() below; the two must match
            // for the descriptor to reach the shader's uniform.
            const VkDescriptorSetLayoutBinding bindings[] = {
                {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
            auto pipeline = std::make_shared<my_vulkan::graphics_pipeline_t>(
                device().get(), extent, pass->get(), 0, bindings, vertex_layout(), vertex_shader,
                tinted_shader,
                my_vulkan::render_settings_t{draw.depth, draw.blending, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
                true);
            // Vulkan does not allow a pool size with a count of zero, so the sampler entry has to
            // be left out before the pool is created.
            const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                                  {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 0}};
            auto descriptors = std::make_shared<my_vulkan::descriptor_pool_t>(device().get(), sizes, 1);
            auto set = std::make_shared<my_vulkan::descriptor_set_t>(device().get(), descriptors->get(),
                                                                     pipeline->uniform_layout());
            auto uniforms =
                std::make_shared<my_vulkan::buffer_t>(host_buffer(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
            // The cases expect the quad's own colour in the target, so the tint is all ones to
            // leave it unchanged.
            const rgba_t tint{1, 1, 1, 1};
            uniforms->memory().set_data(&tint, sizeof tint);
            const VkDescriptorBufferInfo uniform_info{uniforms->get(), 0, 16};
            set->update_buffer_write(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, std::span(&uniform_info, 1));
            const auto c = *draw.quad;
            const float z = draw.quad_depth;
            // Two triangles sharing the diagonal from (-1, -1) to (1, 1). Together they span -1 to
            // 1 in x and y, so the top-left pixel that run() reads is covered. The six vertices
            // have the same depth and colour, so interpolation changes neither.
            const std::array<vertex_t, 6> quad{
                {{-1, -1, z, c}, {1, -1, z, c}, {1, 1, z, c}, {-1, -1, z, c}, {1, 1, z, c}, {-1, 1, z, c}}};
            auto vertices = std::make_shared<my_vulkan::buffer_t>(
                host_buffer(sizeof quad, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
            vertices->memory().set_data(quad.data(), sizeof quad);
            scope.bind_pipeline(VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->get(), VkRect2D{{0, 0}, extent});
            const my_vulkan::command_buffer_t::scope_t::buffer_binding_t binding{vertices->get(), 0};
            scope.bind_vertex_buffers(std::span(&binding, 1));
            const VkDescriptorSet sets[] = {set->get()};
            scope.bind_descriptor_set(VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout(), sets, 0);
            scope.draw({0, 6}, {0, 1});
            // The command buffer refers to these objects but does not own them, and the local
            // pointers end with this block. The order matters as well: run() removes from the
            // back, so the set goes before the pool it was allocated from.
            keep.insert(keep.end(), {pipeline, descriptors, set, uniforms, vertices});
        }
        scope.end_render_pass();
        // The framebuffer comes after its render pass here, so it is removed before it.
        keep.insert(keep.end(), {pass, framebuffer});
    }

    // Runs the passes (the first clears, the others load) and reads the top-left pixel.
    pixel_t run(const std::vector<draw_t>& passes) {
        // Filled while recording and emptied after execute_and_wait(), when the GPU no longer uses
        // what is in it.
        std::vector<std::shared_ptr<void>> keep;
        auto once = pool.begin_oneshot();
        // For two passes the first gets CLEAR and the second LOAD, which relies on the contents
        // and layouts the first one left. The list needs at least one pass, because the copy below
        // expects the colour image in the layout a pass ends with.
        for (std::size_t i = 0; i < passes.size(); ++i)
            record_pass(passes[i], i == 0 ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD,
                        once.commands(), keep);
        // Layout, access and stage describe the last pass's colour output, which the copy has to
        // wait for.
        vulkan_test::record_copy_out(once.commands(), colour, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                     VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, readback);
        once.execute_and_wait();
        // Sets go back to their pools before the pools go.
        while (!keep.empty())
            keep.pop_back();
        // The first four bytes are red, green, blue and alpha of the top-left pixel, the byte
        // order of colour_format.
        auto mapping = readback.memory().map();
        const auto* bytes = static_cast<const uint8_t*>(mapping.data());
        return {bytes[0], bytes[1], bytes[2], bytes[3]};
    }
};

int byte(float value) {
    return static_cast<int>(std::lround(value * 255.0f));
}

// A difference of 1 is accepted per channel, since a GPU may store 127.5 as 127 where byte() says
// 128.
void expect_near(const pixel_t& actual, const rgba_t& expected, const char* name) {
    const pixel_t want{byte(expected.r), byte(expected.g), byte(expected.b), byte(expected.a)};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], want[i], 1) << name << " channel " << i;
}

TEST_F(pipeline_test, BlendingModesAndDepthLess) {
    const rgba_t blue{0, 0, 1, 1};
    const rgba_t half_red{1, 0, 0, 0.5f};
    // Alpha weights the source by its alpha in the alpha channel too: red 1 * 0.5, blue 1 * 0.5,
    // alpha 0.5 * 0.5 + 1 * 0.5 = 0.75. Under weights the source by one minus the target's alpha:
    // nothing is added at alpha 1, the full source at alpha 0. Additive sums the channels
    // unweighted, as in 0.25 + 0.5 = 0.75. Depth passes on strictly less, so 0.5 against 0.5 fails
    // and 0.25 passes.
    const struct {
        const char* name;
        draw_t draw;
        rgba_t expected;
    } cases[] = {
        {"none replaces", {blending_t::none, blue, half_red}, half_red},
        {"alpha over opaque blue", {blending_t::alpha, blue, half_red}, {0.5f, 0, 0.5f, 0.75f}},
        {"under an opaque target leaves it", {blending_t::under, blue, half_red}, blue},
        {"under a clear target adds the source",
         {blending_t::under, {0, 0, 0.2f, 0}, half_red},
         {1, 0, 0.2f, 0.5f}},
        {"additive",
         {blending_t::additive, {0.5f, 0, 0.5f, 0.5f}, rgba_t{0.25f, 0.25f, 0, 0.25f}},
         {0.75f, 0.25f, 0.5f, 0.75f}},
        {"depth equal to the stored depth fails", {blending_t::none, blue, half_red, true, 0.5f, 0.5f}, blue},
        {"depth nearer than the stored depth passes",
         {blending_t::none, blue, half_red, true, 0.25f, 0.5f},
         half_red},
        {"without depth attachment depth is ignored",
         {blending_t::none, blue, half_red, false, 0.9f, 0.5f},
         half_red},
    };
    // Each case is a single pass and so starts with a clear; nothing carries over from the case
    // before.
    for (const auto& c : cases)
        expect_near(run({c.draw}), c.expected, c.name);
}

TEST_F(pipeline_test, LoadKeepsWhatTheFirstPassLeft) {
    const rgba_t green{0, 1, 0, 1};
    // The second pass has a transparent black clear colour, so if it cleared instead of loading,
    // the result would be 0 in all channels and not green.
    expect_near(run({{blending_t::none, green, std::nullopt}, {blending_t::none, {}, std::nullopt}}), green,
                "load, no draw");
    // The first pass clears depth to 1.0 and draws nothing, so the quad at 0.25 passes against the
    // loaded value. Blending then gives 0.5 red, 0.5 green and alpha 0.5 * 0.5 + 1 * 0.5 = 0.75.
    expect_near(run({{blending_t::none, green, std::nullopt, true},
                     {blending_t::alpha, {}, rgba_t{1, 0, 0, 0.5f}, true, 0.25f}}),
                {0.5f, 0.5f, 0, 0.75f}, "load with depth, alpha on top");
}

TEST_F(pipeline_test, PipelineWithoutBindingsAndMoves) {
    my_vulkan::render_pass_t pass(device().get(), colour_format, VK_FORMAT_UNDEFINED,
                                  VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ATTACHMENT_LOAD_OP_CLEAR);
    // Without bindings there is no descriptor set layout to make, but Vulkan still needs a
    // pipeline layout to create the pipeline.
    my_vulkan::graphics_pipeline_t pipeline(device().get(), extent, pass.get(), 0, {}, vertex_layout(),
                                            vertex_shader, plain_shader, {}, false);
    EXPECT_EQ(pipeline.uniform_layout(), VK_NULL_HANDLE);
    EXPECT_NE(pipeline.layout(), VK_NULL_HANDLE);
    const VkDescriptorSetLayoutBinding bindings[] = {
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    my_vulkan::graphics_pipeline_t tinted(device().get(), extent, pass.get(), 0, bindings, vertex_layout(),
                                          vertex_shader, tinted_shader, {}, false);
    // Read before the move, because `tinted` gives up this handle together with the others.
    const auto set_layout = tinted.uniform_layout();
    // The target already owns a pipeline here, so this covers assignment over live objects and not
    // just moving into an empty one.
    pipeline = std::move(tinted);
    EXPECT_EQ(pipeline.uniform_layout(), set_layout);
    EXPECT_EQ(tinted.get(), VK_NULL_HANDLE);
    EXPECT_EQ(tinted.uniform_layout(), VK_NULL_HANDLE);
    auto moved_pass = std::move(pass);
    EXPECT_EQ(pass.get(), VK_NULL_HANDLE);
}

} // namespace
