/*
 * Checks that uniform data written by the host lands at the byte offsets the std140 rules and the
 * compiled shader expect. The first tests drive the writer with small member lists and look at
 * offsets, lengths and padding. The last one fills a whole fragment block with marker values,
 * serialises it, and reads every member back at the offset found by reflecting the shader's
 * SPIR-V. numbered_block supplies that block and members_of turns the same block into the expected
 * values by name, so a new shader member needs an entry in both the host struct and that table.
 */
#include "renderer/vulkan/renderers/std140.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generated/resources/resources.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"
#include "support/spirv_reflect.hpp"

namespace {

using my_vulkan::std140_writer_t;
using member_t = std::function<void(std140_writer_t&)>;

// length is where the last member ends, before rounding up to a buffer size; offsets holds one
// start position per member, in order.
struct layout_t {
    std::size_t length = 0;
    std::vector<std::size_t> offsets;
};

// Each member's offset is where it ends less its own size.
layout_t layout_of(const std::vector<std::pair<member_t, std::size_t>>& members) {
    layout_t layout;
    // Constructed without a destination, the writer only advances its position, so a layout can be
    // measured with no buffer at all.
    std140_writer_t writer;
    for (const auto& [write, size] : members) {
        write(writer);
        // This works because padding goes in front of a member. In float, vec2 the float ends at
        // 4, the vec2 is aligned to 8 and ends at 16, and 16 - 8 gives its offset of 8.
        layout.offsets.push_back(writer.size() - size);
    }
    layout.length = writer.size();
    return layout;
}

// These helpers pair a write with the size its type takes in the block. The value written is
// irrelevant; its type selects the overload and with it the alignment.
std::pair<member_t, std::size_t> f() {
    return {[](std140_writer_t& w) { w.write(1.0f); }, 4};
}
// A bool takes a full 32-bit word in the block, so its size is 4 and not the host's sizeof(bool).
std::pair<member_t, std::size_t> b() {
    return {[](std140_writer_t& w) { w.write(true); }, 4};
}
std::pair<member_t, std::size_t> v2() {
    return {[](std140_writer_t& w) { w.write(glm::vec2(1.0f)); }, 8};
}
// A vec3 is aligned like a vec4 but occupies only 12 bytes, which lets a following float use the
// remaining 4.
std::pair<member_t, std::size_t> v3() {
    return {[](std140_writer_t& w) { w.write(glm::vec3(1.0f)); }, 12};
}
std::pair<member_t, std::size_t> v4() {
    return {[](std140_writer_t& w) { w.write(glm::vec4(1.0f)); }, 16};
}
std::pair<member_t, std::size_t> m4() {
    return {[](std140_writer_t& w) { w.write(glm::mat4(1.0f)); }, 64};
}

TEST(Std140, MemberOffsetsAndBufferSizes) {
    struct case_t {
        std::string name;
        std::vector<std::pair<member_t, std::size_t>> members;
        std::size_t length;
        std::size_t buffer;
        std::vector<std::size_t> offsets;
    };
    // Buffer sizes are lengths rounded up to a multiple of 16. In the third case the vec3s start
    // at 0, 16, 32 and 48; the last ends at 60, so the first float fits at 60 and the second at
    // 64, giving a length of 68 and a buffer of 80.
    const std::vector<case_t> cases = {
        {"vec4 float float float", {v4(), f(), f(), f()}, 28, 32, {0, 16, 20, 24}},
        {"float vec2 vec4 vec4 float", {f(), v2(), v4(), v4(), f()}, 52, 64, {0, 8, 16, 32, 48}},
        {"vec3 x4 float float", {v3(), v3(), v3(), v3(), f(), f()}, 68, 80, {0, 16, 32, 48, 60, 64}},
        {"mat4 vec3", {m4(), v3()}, 76, 80, {0, 64}},
        {"float float bool", {f(), f(), b()}, 12, 16, {0, 4, 8}},
    };
    for (const auto& c : cases) {
        const auto layout = layout_of(c.members);
        EXPECT_EQ(layout.length, c.length) << c.name;
        EXPECT_EQ(my_vulkan::std140_buffer_size(layout.length), c.buffer) << c.name;
        EXPECT_EQ(layout.offsets, c.offsets) << c.name;
    }
}

TEST(Std140, PaddingIsZeroAndBoolsAreWords) {
    // The buffer starts out filled with a non-zero pattern, so a padding byte the writer skipped
    // instead of clearing would still show 0xee.
    std::vector<std::byte> bytes(80, std::byte{0xee});
    std140_writer_t writer(bytes.data());
    // The bool takes bytes 0 to 3, the vec3 16 to 27, and the matrix columns start at 32, 48 and
    // 64. The third column's padding is written as well, which brings the size to 80 instead of
    // 76.
    writer.write(true).write(glm::vec3(2.0f)).write(glm::mat3(3.0f));
    ASSERT_EQ(writer.size(), 80u);
    uint32_t flag = 0;
    std::memcpy(&flag, bytes.data(), 4);
    EXPECT_EQ(flag, 1u);
    // First and last byte of four gaps: after the bool, after the vec3, and after the first and
    // third matrix columns.
    for (const std::size_t i : {4u, 15u, 28u, 31u, 44u, 47u, 76u, 79u})
        EXPECT_EQ(bytes[i], std::byte{0}) << i;
    float diagonal = 0;
    // The matrix starts at 32, one column is 16 bytes and one row 4, so this reads byte 52.
    std::memcpy(&diagonal, bytes.data() + 32 + 16 + 4, 4);
    EXPECT_EQ(diagonal, 3.0f) << "second column, second row";
}

// Every member of the fragment block carries its own value, so that a read at the offsets the
// compiled shader declares finds each one only where the host put it.
korvane::vulkan::video_texture_fragment_uniforms_t numbered_block() {
    // Flags that are not assigned below keep the struct's defaults. members_of takes them from the
    // same block, so they are compared too.
    korvane::vulkan::video_texture_fragment_uniforms_t u;
    u.is_bt709 = true;
    u.do_crossfade = true;
    u.do_smooth = true;
    u.clip_bottom_cylindrical = true;
    u.use_mask = true;
    u.video_texture_mode = 2;
    u.cylindrical_clip_bounds = {3, 4};
    u.texture_clip_rect = {5, 6, 7, 8};
    u.color_correction_alpha = {9, 10, 11};
    u.color_correction_beta = {12, 13, 14};
    u.color_correction_mode = 6;
    // The seven matrices are numbered in one run from 100 to 162, column by column. A swapped pair
    // of matrices, a transposed one or a wrong column stride therefore changes the values read
    // back.
    float next = 100;
    for (glm::mat3* m :
         {&u.left_clip_plane_Q, &u.right_clip_plane_Q, &u.top_clip_plane_Q, &u.bottom_clip_plane_Q,
          &u.texture_post_transform, &u.mask_post_transform, &u.clip_transform})
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                (*m)[c][r] = next++;
    u.left_clip_plane = {20, 21, 22, 23};
    u.right_clip_plane = {24, 25, 26, 27};
    u.top_clip_plane = {28, 29, 30, 31};
    u.bottom_clip_plane = {32, 33, 34, 35};
    u.left_clip_plane_s = 36;
    u.right_clip_plane_s = 37;
    u.top_clip_plane_s = 38;
    u.bottom_clip_plane_s = 39;
    u.lens_center = {40, 41};
    u.lens_distortion = {42, 43, 44, 45};
    u.lens_aspect = 46;
    u.lens_scale = 49;
    u.fade = 47;
    u.feather = 48;
    return u;
}

// The scalar components of each member, column after column.
std::map<std::string, std::vector<double>>
members_of(const korvane::vulkan::video_texture_fragment_uniforms_t& u) {
    // Works for a glm vector of any length. Doubles represent every float and 32-bit integer
    // exactly, so the later comparison needs no tolerance.
    const auto vec = [](auto v) {
        std::vector<double> out;
        for (int i = 0; i < v.length(); ++i)
            out.push_back(v[i]);
        return out;
    };
    const auto mat = [](const glm::mat3& m) {
        std::vector<double> out;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                out.push_back(m[c][r]);
        return out;
    };
    // Keys must match the member names in the shader. Bools and integers are cast because turning
    // them into double inside braces would be a narrowing conversion; floats widen without a cast.
    return {
        {"is_bt709", {double(u.is_bt709)}},
        {"is_fullrangecolor", {double(u.is_fullrangecolor)}},
        {"do_crossfade", {double(u.do_crossfade)}},
        {"do_clip", {double(u.do_clip)}},
        {"do_smooth", {double(u.do_smooth)}},
        {"clip_top_cylindrical", {double(u.clip_top_cylindrical)}},
        {"clip_bottom_cylindrical", {double(u.clip_bottom_cylindrical)}},
        {"log_distort", {double(u.log_distort)}},
        {"use_mask", {double(u.use_mask)}},
        {"video_texture_mode", {double(u.video_texture_mode)}},
        {"cylindrical_clip_bounds", vec(u.cylindrical_clip_bounds)},
        {"texture_clip_rect", vec(u.texture_clip_rect)},
        {"color_correction_alpha", vec(u.color_correction_alpha)},
        {"color_correction_beta", vec(u.color_correction_beta)},
        {"color_correction_mode", {double(u.color_correction_mode)}},
        {"left_clip_plane", vec(u.left_clip_plane)},
        {"left_clip_plane_Q", mat(u.left_clip_plane_Q)},
        {"left_clip_plane_s", {u.left_clip_plane_s}},
        {"right_clip_plane", vec(u.right_clip_plane)},
        {"right_clip_plane_Q", mat(u.right_clip_plane_Q)},
        {"right_clip_plane_s", {u.right_clip_plane_s}},
        {"top_clip_plane", vec(u.top_clip_plane)},
        {"top_clip_plane_Q", mat(u.top_clip_plane_Q)},
        {"top_clip_plane_s", {u.top_clip_plane_s}},
        {"bottom_clip_plane", vec(u.bottom_clip_plane)},
        {"bottom_clip_plane_Q", mat(u.bottom_clip_plane_Q)},
        {"bottom_clip_plane_s", {u.bottom_clip_plane_s}},
        {"lens_center", vec(u.lens_center)},
        {"lens_distortion", vec(u.lens_distortion)},
        {"lens_aspect", {u.lens_aspect}},
        {"lens_scale", {u.lens_scale}},
        {"texture_post_transform", mat(u.texture_post_transform)},
        {"mask_post_transform", mat(u.mask_post_transform)},
        {"fade", {u.fade}},
        {"feather", {u.feather}},
        {"clip_transform", mat(u.clip_transform)},
    };
}

TEST(Std140, FragmentBlockMatchesTheCompiledShader) {
    const auto reflection = vulkan_test::reflect(resources::get_video_texture_renderer_fragment_shader(false),
                                                 "video_texture_renderer_fragment_shader");
    const auto& ubo = reflection.at("ubos").at(0);
    ASSERT_EQ(ubo.at("binding"), 1);
    // The uniform block only names its type; the members with their offsets are listed under that
    // name in the type table.
    const auto& members = reflection.at("types").at(ubo.at("type").get<std::string>()).at("members");
    // members_of also has 36 entries. Together with the name lookup in the loop this means neither
    // side has a member the other lacks.
    ASSERT_EQ(members.size(), 36u);

    const auto block = numbered_block();
    // The length is measured first and then rounded up, so the buffer is large enough before the
    // writer gets its pointer.
    std::vector<std::byte> bytes(my_vulkan::std140_buffer_size(my_vulkan::std140_length(block)));
    std140_writer_t writer(bytes.data());
    write_std140(writer, block);
    EXPECT_EQ(writer.size(), ubo.at("block_size").get<std::size_t>());
    EXPECT_EQ(writer.size(), 608u);

    const auto expected = members_of(block);
    // Reads one 4-byte scalar and widens it. Anything that isn't a float is taken as a 32-bit
    // integer, which covers the integer modes as well as the flags.
    const auto read = [&](std::size_t offset, const std::string& type) -> double {
        EXPECT_LE(offset + 4, bytes.size());
        if (type == "float") {
            float v;
            std::memcpy(&v, bytes.data() + offset, 4);
            return v;
        }
        int32_t v; // bools are declared as 32-bit words
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    };
    for (const auto& member : members) {
        const auto name = member.at("name").get<std::string>();
        const auto type = member.at("type").get<std::string>();
        const std::size_t offset = member.at("offset");
        SCOPED_TRACE(name + " " + type + " at " + std::to_string(offset));
        // An unknown name ends the test here with the trace naming the member, before the lookup
        // below would throw.
        ASSERT_TRUE(expected.count(name));
        const auto& want = expected.at(name);
        std::vector<double> got;
        // Column c, row r sits at offset + 16 * c + 4 * r, so column 2, row 1 is 36 bytes in.
        // Components are gathered in the same order as members_of lists them.
        if (type == "mat3") {
            EXPECT_EQ(member.at("matrix_stride"), 16);
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r)
                    got.push_back(read(offset + 16 * c + 4 * r, "float"));
        } else if (type.rfind("vec", 0) == 0) {
            // The component count is the last character of the type name, so vec3 yields 3 reads.
            for (int i = 0; i < type.back() - '0'; ++i)
                got.push_back(read(offset + 4 * i, "float"));
        } else {
            got.push_back(read(offset, type));
        }
        EXPECT_EQ(got, want);
    }
}

} // namespace
