/*
 * Renders a fixed set of characters into one atlas, turns that into a distance map and lays text
 * out as textured quads. All FreeType work happens in the constructor; the const methods
 * afterwards only read the glyph table and metrics. Measuring and vertex building go through the
 * same walk over the UTF-8 text, so a box agrees with the quads drawn, and calc_transform uses
 * that box to centre. Inline colour codes change the colour and take no room, and a character
 * without a glyph gets the fallback's.
 */
#include "renderer/font/distance_field_font.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <glm/gtc/matrix_transform.hpp>

namespace korvane {

namespace {

// Glyphs are packed on shelves this far apart, so that one glyph's distances do not reach far
// into its neighbour's quad.
constexpr uint32_t glyph_gap = 4;

// Pairs FreeType's start with its end. If the start fails the constructor throws, and the
// destructor does not run.
struct library_t {
    library_t() {
        if (FT_Init_FreeType(&library) != 0)
            throw std::runtime_error("font: FreeType did not start");
    }
    ~library_t() { FT_Done_FreeType(library); }
    library_t(const library_t&) = delete;
    library_t& operator=(const library_t&) = delete;
    FT_Library library = nullptr;
};

struct face_t {
    // FreeType reads from these bytes without copying them, so they must stay unchanged and in
    // place while the face lives. The library must outlive the face as well.
    face_t(FT_Library library, const std::vector<std::byte>& bytes) {
        if (bytes.empty() || FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                                FT_Long(bytes.size()), 0, &face) != 0)
            throw std::runtime_error("font: the bytes are no font FreeType reads");
    }
    ~face_t() { FT_Done_Face(face); }
    face_t(const face_t&) = delete;
    face_t& operator=(const face_t&) = delete;
    FT_Face face = nullptr;
};

// Left to right on shelves as high as their tallest glyph, a one-texel border round the atlas.
class shelf_packer_t {
public:
    explicit shelf_packer_t(uint32_t side) : _side(side) {}

    // The corner of a free region of width × height, or throws.
    std::pair<uint32_t, uint32_t> place(uint32_t width, uint32_t height) {
        // With a side of 100, a glyph 20 wide at x = 80 needs 101 and opens a new shelf. If the
        // old one started at y = 1 and was 12 high, the new one starts at 1 + 12 + 4 = 17.
        if (_x + width + 1 > _side) {
            _y += _shelf + glyph_gap;
            _x = 1;
            _shelf = 0;
        }
        // Tested again after the possible new shelf: this catches a glyph wider than the whole
        // atlas as well as one below its last free row.
        if (_x + width + 1 > _side || _y + height + 1 > _side)
            throw std::runtime_error("font: the glyphs do not fit the atlas");
        const auto corner = std::pair(_x, _y);
        _x += width + glyph_gap;
        _shelf = std::max(_shelf, height);
        return corner;
    }

private:
    uint32_t _side;
    uint32_t _x = 1, _y = 1, _shelf = 0;
};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex accepts. Setting bit 0x20 turns capitals into small letters, so
// B and b both give 11.
int hex_value(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A colour code: "#" and eight hexadecimal digits (red, green, blue, alpha); the digits are ASCII,
// so eight characters are eight bytes.
bool colour_code_at(std::string_view text, std::size_t i, glm::vec4& colour) {
    // i must be inside the text, as its character is read before the length is checked.
    if (text[i] != '#' || text.size() - i < 9)
        return false;
    // All eight digits are checked before the colour is written, so a "#" that starts no code
    // leaves the colour as it was.
    for (std::size_t k = 1; k <= 8; ++k)
        if (!is_hex(text[i + k]))
            return false;
    // Each pair of digits becomes a fraction of 255: "#FF800040" gives 1, 128/255, 0 and 64/255.
    for (int c = 0; c < 4; ++c)
        colour[c] = float(hex_value(text[i + 1 + 2 * c]) * 16 + hex_value(text[i + 2 + 2 * c])) / 255.0f;
    return true;
}

constexpr char32_t replacement = 0xFFFD;

// The code point at i and the index after it; an ill-formed sequence is U+FFFD and skips its
// lead byte and the continuation bytes that were still well-formed.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t i) {
    // A plain char may be signed; without the cast, bytes from 0x80 up would compare as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return {lead, i + 1};
    int length;
    char32_t code;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    // The leads 0xC0 and 0xC1 are left out because they could only start overlong forms. They end
    // in the last branch, as stray continuation bytes do.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0; // no overlong forms
        if (lead == 0xED)
            hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        // One byte is consumed even here, so a caller's loop moves forward on bad input.
        return {replacement, i + 1};
    }
    std::size_t k = i + 1;
    for (int n = 1; n < length; ++n, ++k) {
        if (k >= text.size())
            return {replacement, k};
        const unsigned char b = byte(k);
        // The offending byte is not consumed and is read as a new lead: E2 82 41 gives one U+FFFD
        // and then the letter A.
        if (b < (n == 1 ? lo : 0x80) || b > (n == 1 ? hi : 0xBF))
            return {replacement, k};
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        code = (code << 6) | (b & 0x3F);
    }
    return {code, k};
}

} // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound for the result's
    // length.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, next] = next_code_point(text, i);
        out.push_back(code);
        i = next;
    }
    return out;
}

// 95 printable ASCII characters and 63 accented or special ones make 158. The array's size must
// change with the string, as the writes through n are not checked.
const std::array<char32_t, 158>& DistanceFieldFont::preloaded() {
    static const std::array<char32_t, 158> codes = [] {
        std::array<char32_t, 158> out{};
        std::size_t n = 0;
        for (char32_t c = 32; c <= 126; ++c)
            out[n++] = c;
        // The loop also sees the literal's terminating zero, which the test leaves out.
        for (const char32_t c : U"àèìòùÀÈÌÒÙáéíóúýÁÉÍÓÚÝâêîôûÂÊÎÔÛãñõÃÑÕäëïöüÿÄËÏÖÜŸåÅæÆœŒçÇðÐøØß")
            if (c != 0)
                out[n++] = c;
        return out;
    }();
    return codes;
}

DistanceFieldFont::DistanceFieldFont(std::vector<std::byte> font_bytes)
    : _font_bytes(std::move(font_bytes)), _atlas(std::size_t(atlas_side) * atlas_side, 0) {
    // Declared before the face, so that the face is destroyed first.
    const library_t library;
    const face_t face(library.library, _font_bytes);
    // FreeType takes sizes in 1/64 of a point, and at 72 dots per inch a point is a pixel. The
    // zero height means the same as the width.
    if (FT_Set_Char_Size(face.face, FT_F26Dot6(font_size * 64), 0, 72, 72) != 0)
        throw std::runtime_error("font: size " + std::to_string(int(font_size)) + " not set");
    const auto& size = face.face->size->metrics;
    _metrics.ascender = float(size.ascender) / 64.0f;
    _metrics.descender = float(size.descender) / 64.0f;
    _metrics.line_height = float(size.height) / 64.0f;
    // The descender is negative below the baseline, so it is added: height 40, ascender 30 and
    // descender -8 leave a gap of 2.
    _metrics.line_gap = _metrics.line_height - _metrics.ascender + _metrics.descender;

    // -1 marks a code without a glyph of its own; glyph() then returns the fallback.
    _latin.fill(-1);
    // A newline has a glyph of its own that covers nothing and does not advance.
    _latin['\n'] = int16_t(_glyphs.size());
    _glyphs.push_back({U'\n'});

    shelf_packer_t packer(atlas_side);
    const float side = float(atlas_side);
    for (const char32_t code : preloaded()) {
        // A character the font lacks gives index 0, the font's own missing-glyph shape, so it does
        // not fail here.
        const FT_UInt index = FT_Get_Char_Index(face.face, code);
        if (FT_Load_Glyph(face.face, index, FT_LOAD_RENDER) != 0)
            throw std::runtime_error("font: glyph " + std::to_string(uint32_t(code)) + " not loaded");
        // The slot is overwritten by the next load, so its measures and bitmap are copied within
        // this pass.
        const FT_GlyphSlot slot = face.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph_t glyph{code};
        glyph.offset_x = float(slot->bitmap_left);
        glyph.offset_y = float(slot->bitmap_top);
        glyph.width = float(bitmap.width);
        glyph.height = float(bitmap.rows);
        glyph.advance_x = float(slot->advance.x) / 64.0f;
        if (FT_HAS_KERNING(face.face)) {
            FT_Vector kerning{};
            if (FT_Get_Kerning(face.face, index, index, FT_KERNING_UNFITTED, &kerning) == 0)
                glyph.kerning = float(kerning.x) / 64.0f;
        }
        // A blank such as the space has no bitmap: it takes no atlas room and keeps only its
        // advance.
        if (bitmap.width > 0 && bitmap.rows > 0) {
            const auto [x, y] = packer.place(bitmap.width, bitmap.rows);
            // Copied row by row because the bitmap's pitch may be larger than its width, or
            // negative; the signed cast keeps the offset right in that case.
            for (uint32_t row = 0; row < bitmap.rows; ++row)
                std::memcpy(&_atlas[std::size_t(y + row) * atlas_side + x],
                            bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch, bitmap.width);
            glyph.s0 = float(x) / side;
            glyph.t0 = float(y) / side;
            glyph.s1 = float(x + bitmap.width) / side;
            glyph.t1 = float(y + bitmap.rows) / side;
        }
        // The index is taken before the glyph is appended, so it is the place the glyph will get.
        const auto at = int16_t(_glyphs.size());
        if (code < _latin.size())
            _latin[code] = at;
        else
            _others.emplace_back(code, at);
        if (code == fallback)
            _fallback_index = at;
        _glyphs.push_back(glyph);
    }
    // Runs after the last glyph is copied; one copied later would put plain coverage among the
    // distances.
    generate_distance_map(_atlas, atlas_side, atlas_side);
}

// Low codes are looked up directly and the few others by a linear search. The reference points
// into the font's own table, so it must not outlive the font.
const DistanceFieldFont::glyph_t& DistanceFieldFont::glyph(char32_t code) const {
    if (code < _latin.size()) {
        const int16_t at = _latin[code];
        return _glyphs[at >= 0 ? at : _fallback_index];
    }
    for (const auto& [other, at] : _others)
        if (other == code)
            return _glyphs[at];
    return _glyphs[_fallback_index];
}

namespace {

// y grows upwards, so y0 is the top edge and y1 the bottom; t0 belongs to the top.
struct quad_t {
    float x0, y0, x1, y1;
    float s0, t0, s1, t1;
};

// The walk shared by the box and the vertices: colour codes change the colour, every other
// character is one quad.
template <class Colour, class Quad>
void walk(const DistanceFieldFont& font, std::string_view text, Colour&& on_colour, Quad&& on_quad) {
    glm::vec2 pen(0.0f);
    glm::vec4 colour(1.0f);
    for (std::size_t i = 0; i < text.size();) {
        // A "#" without eight hexadecimal digits after it falls through and is drawn like other
        // characters.
        if (colour_code_at(text, i, colour)) {
            on_colour(colour);
            i += 9;
            continue;
        }
        const auto [code, next] = next_code_point(text, i);
        i = next;
        const auto& glyph = font.glyph(code);
        // Quads start on whole units while the pen keeps its fraction, so rounding does not add
        // up: with advances of 7.4 and no offset the glyphs stand at 0, 7 and 14, the last from
        // 14.8.
        const float x0 = std::trunc(pen.x + glyph.offset_x);
        const float y0 = std::trunc(pen.y + glyph.offset_y);
        on_quad(quad_t{x0, y0, x0 + glyph.width, y0 - glyph.height, glyph.s0, glyph.t0, glyph.s1, glyph.t1});
        if (code == U'\n') {
            pen.x = 0;
            pen.y -= font.metrics().line_height;
        } else {
            pen.x += glyph.advance_x + glyph.kerning;
        }
    }
}

} // namespace

DistanceFieldFont::box_t DistanceFieldFont::text_box(std::string_view text) const {
    // The limits start crossed so that the first quad sets both. With no quad at all they stay
    // crossed and the size becomes infinite, which calc_transform tests for.
    glm::vec2 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
    walk(
        *this, text, [](const glm::vec4&) {},
        [&](const quad_t& q) {
            lo = glm::min(lo, glm::min(glm::vec2(q.x0, q.y0), glm::vec2(q.x1, q.y1)));
            hi = glm::max(hi, glm::max(glm::vec2(q.x0, q.y0), glm::vec2(q.x1, q.y1)));
        });
    return {glm::min(lo, hi), glm::abs(hi - lo)};
}

DistanceFieldFont::vertices_t DistanceFieldFont::calc_vertices(std::string_view text,
                                                               const position_function_t& position) const {
    vertices_t out;
    calc_vertices(text, position, out);
    return out;
}

void DistanceFieldFont::calc_vertices(std::string_view text, const position_function_t& position,
                                      vertices_t& out) const {
    // Clearing keeps the vectors' capacity, so a caller that passes the same object again can
    // avoid new allocations.
    out.vertices.clear();
    out.indices.clear();
    glm::vec4 colour(1.0f);
    // An empty position function leaves the layout's coordinates as they are.
    const auto at = [&](float x, float y) { return position ? position(x, y) : glm::vec2(x, y); };
    walk(
        *this, text, [&](const glm::vec4& c) { colour = c; },
        [&](const quad_t& q) {
            // The corners go top left, bottom left, bottom right, top right, and two triangles
            // share the first and third. The second quad starts at n = 4 and gets the indices 4,
            // 5, 6, 4, 6, 7.
            const auto n = uint32_t(out.vertices.size());
            out.vertices.push_back({at(q.x0, q.y0), {q.s0, q.t0}, colour});
            out.vertices.push_back({at(q.x0, q.y1), {q.s0, q.t1}, colour});
            out.vertices.push_back({at(q.x1, q.y1), {q.s1, q.t1}, colour});
            out.vertices.push_back({at(q.x1, q.y0), {q.s1, q.t0}, colour});
            out.indices.insert(out.indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
        });
}

glm::mat4 DistanceFieldFont::calc_transform(std::string_view text, glm::vec2 position, float size,
                                            float aspect, bool centered) const {
    // size is the height of one line in the target's units. With a line height of 40, a size of
    // 0.1 gives c = 0.0025, and an aspect of 2 halves that horizontally to 0.00125.
    const float c = size / _metrics.line_height;
    // The centring shift below is multiplied on the right, so it applies before this scaling and
    // is measured in the font's units. It moves the text by half its width and leaves the height
    // alone.
    glm::mat4 m = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(position, 0.0f)),
                             glm::vec3(c / aspect, c, 1.0f));
    // A text without glyphs has no finite width, and draws nothing.
    if (const float width = centered ? text_box(text).size.x : 0.0f; std::isfinite(width))
        m = glm::translate(m, glm::vec3(-width / 2.0f, 0.0f, 0.0f));
    return m;
}

} // namespace korvane
