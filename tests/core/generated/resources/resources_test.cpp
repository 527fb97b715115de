/*
 * Fetches the embedded shaders and font and checks that each is usable by its real reader: the
 * shaders by their SPIR-V header, the font by opening it in FreeType. The flag given to a getter
 * decides whether it prints a line with the resource's name and size, so standard output is
 * captured around those calls.
 */
#include "generated/resources/resources.hpp"

#include <cstring>
#include <functional>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

namespace {

TEST(Resources, ShaderModulesAreSpirvCopies) {
    testing::internal::CaptureStdout();
    const auto fragment = resources::get_polygon_fragment_shader(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A SPIR-V header is five words, 20 bytes. Asserted so that the comparison below cannot read
    // past the end.
    ASSERT_GE(fragment.size(), 20u);
    // The SPIR-V magic number 0x07230203 as it lies in memory in little-endian order.
    const unsigned char magic[] = {0x03, 0x02, 0x23, 0x07};
    EXPECT_EQ(std::memcmp(fragment.data(), magic, 4), 0);

    const struct {
        const char* name;
        std::function<std::vector<std::byte>(bool)> get;
    } modules[] = {
        {"polygon_vertex_shader", resources::get_polygon_vertex_shader},
        {"polygon_fragment_shader", resources::get_polygon_fragment_shader},
    };
    for (const auto& module : modules) {
        testing::internal::CaptureStdout();
        auto bytes = module.get(true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("resource ") + module.name + ": " + std::to_string(bytes.size()) + "\n");
        // SPIR-V is a stream of 32-bit words.
        EXPECT_EQ(bytes.size() % 4, 0u) << module.name;
        EXPECT_EQ(std::memcmp(bytes.data(), magic, 4), 0) << module.name;
        // Each call is a copy of its own.
        bytes[0] = std::byte{0};
        EXPECT_EQ(std::memcmp(module.get(false).data(), magic, 4), 0) << module.name;
    }
}

TEST(Resources, FontOpensAsNanumGothicRegular) {
    testing::internal::CaptureStdout();
    const auto font = resources::get_nanum_gothic_regular_font_data(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "resource nanum_gothic_regular_font_data: " + std::to_string(font.size()) + "\n");
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    // FreeType reads from this memory without copying it, so the font bytes must outlive the face.
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(font.data()),
                                 static_cast<FT_Long>(font.size()), 0, &face),
              0);
    EXPECT_STREQ(face->family_name, "NanumGothic");
    EXPECT_STREQ(face->style_name, "Regular");
    EXPECT_EQ(face->units_per_EM, 1000);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace
