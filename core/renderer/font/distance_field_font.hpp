#pragma once

// One signed-distance-field glyph atlas built from a TrueType font, and the layout of UTF-8 text
// as textured quads over it. The atlas is fixed after construction (every character outside the
// preloaded set is drawn with the fallback glyph), so one font is read by any number of render
// threads without a lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace korvane {

class DistanceFieldFont {
public:
    static constexpr uint32_t atlas_side = 1024;
    static constexpr float font_size = 48;
    // Drawn for any character that is not preloaded, and for text that is not UTF-8.
    static constexpr char32_t fallback = U'?';

    struct vertex_t {
        glm::vec2 position{0.0f};
        glm::vec2 texcoord{0.0f};
        glm::vec4 color{1.0f};
    };
    struct vertices_t {
        std::vector<vertex_t> vertices;
        std::vector<uint32_t> indices;
    };
    struct metrics_t {
        float ascender = 0;
        float descender = 0;
        float line_height = 0;
        float line_gap = 0;
    };
    struct box_t {
        glm::vec2 min{0.0f};
        glm::vec2 size{0.0f};
    };
    // Maps a quad corner in font pixels; empty is the identity.
    using position_function_t = std::function<glm::vec2(float, float)>;

    // Throws std::runtime_error when the bytes are no font FreeType reads, or the glyphs do not
    // fit the atlas.
    explicit DistanceFieldFont(std::vector<std::byte> font_bytes);
    DistanceFieldFont(const DistanceFieldFont&) = delete;
    DistanceFieldFont& operator=(const DistanceFieldFont&) = delete;

    const metrics_t& metrics() const { return _metrics; }
    box_t text_box(std::string_view text) const;
    vertices_t calc_vertices(std::string_view text, const position_function_t& position = {}) const;
    // Into `out`, reusing its storage.
    void calc_vertices(std::string_view text, const position_function_t& position, vertices_t& out) const;
    glm::mat4 calc_transform(std::string_view text, glm::vec2 position, float size, float aspect,
                             bool centered) const;

    const std::vector<uint8_t>& texture_data() const { return _atlas; }
    std::pair<uint32_t, uint32_t> texture_size() const { return {atlas_side, atlas_side}; }
    std::size_t depth() const { return 1; }

    // The 158 preloaded characters in loading order.
    static const std::array<char32_t, 158>& preloaded();

    struct glyph_t {
        char32_t code = 0;
        float offset_x = 0, offset_y = 0;
        float width = 0, height = 0;
        float s0 = 0, t0 = 0, s1 = 0, t1 = 0;
        float advance_x = 0;
        // Against the glyph's own code point.
        float kerning = 0;
    };
    // The glyph drawn for a code point: its own when preloaded, else the fallback.
    const glyph_t& glyph(char32_t code) const;

private:
    std::vector<std::byte> _font_bytes;
    metrics_t _metrics;
    std::vector<uint8_t> _atlas;
    std::vector<glyph_t> _glyphs;
    // Index into _glyphs by code point below 256, and the few above it.
    std::array<int16_t, 256> _latin{};
    std::vector<std::pair<char32_t, int16_t>> _others;
    int16_t _fallback_index = 0;
};

// UTF-8 to code points; every ill-formed sequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The atlas bytes (width × height, one per texel) turned into distances from the glyph outlines:
// 127 on an outline, 16 per texel more inside, 16 per texel less outside, clamped to 0..255.
void generate_distance_map(std::vector<uint8_t>& bytes, uint32_t width, uint32_t height);

} // namespace korvane
