/*
 * Compares the uniform structs of the blur composition with the blocks that reflection finds in
 * its compiled shaders, and checks the input attachment and the vertex input as well. Nothing is
 * drawn and no device is needed, so a mismatch between the C++ and the shader side shows up before
 * it can turn into a wrong picture.
 */
#include "renderer/vulkan/renderers/blur_compose_renderer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated/resources/resources.hpp"
#include "support/spirv_reflect.hpp"

namespace {

TEST(BlurComposeTables, UniformBlocksAndTheInputAttachmentMatchTheCompiledShaders) {
    using vulkan_test::serialised;
    glm::mat4 matrix;
    std::vector<double> sixteen;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Columns come first: matrix[0][3] is 4 and matrix[1][0] is 5. With sixteen different
            // values a transposed matrix cannot pass.
            matrix[c][r] = float(1 + 4 * c + r);
            sixteen.push_back(1 + 4 * c + r);
        }
    const auto vertex_shader = resources::get_blur_compose_vertex_shader(false);
    const auto fragment_shader = resources::get_blur_compose_fragment_shader(false);
    vulkan_test::expect_block_matches(vertex_shader, "blur_compose_vertex_shader", 0,
                                      serialised(korvane::vulkan::blur_compose_vertex_uniforms_t{matrix}),
                                      {{"modelview", sixteen}});
    // Both values are exact in binary and differ, so swapped members would be noticed.
    vulkan_test::expect_block_matches(
        fragment_shader, "blur_compose_fragment_shader", 1,
        serialised(korvane::vulkan::blur_compose_fragment_uniforms_t{0.25f, 0.5f}),
        {{"opacity", {0.25}}, {"fade", {0.5}}});
    const auto reflection = vulkan_test::reflect(fragment_shader, "blur_compose_fragment_inputs");
    const auto& inputs = reflection.at("subpass_inputs");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs.at(0).at("name"), "scene");
    EXPECT_EQ(inputs.at(0).at("binding"), 2);
    EXPECT_EQ(inputs.at(0).at("input_attachment_index"), 0);
    const auto vertex_inputs = vulkan_test::reflect(vertex_shader, "blur_compose_vertex_inputs").at("inputs");
    ASSERT_EQ(vertex_inputs.size(), 1u);
    EXPECT_EQ(vertex_inputs.at(0).at("type"), "vec2");
}

} // namespace
