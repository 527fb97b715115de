// Arbitrary bytes as a text from the service (a label, an athlete's name): laying it out never
// throws; every quad has its six indices and finite corners, and the box of a text with quads is
// finite and holds them all.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "generated/resources/resources.hpp"
#include "renderer/font/distance_field_font.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const korvane::DistanceFieldFont font(resources::get_nanum_gothic_regular_font_data(false));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto box = font.text_box(text);
    const auto laid = font.calc_vertices(text, [](float x, float y) { return glm::vec2(0.5f * x, y + 1); });
    if (laid.vertices.size() % 4 != 0 || laid.indices.size() != laid.vertices.size() / 4 * 6)
        __builtin_trap();
    for (const uint32_t index : laid.indices)
        if (index >= laid.vertices.size())
            __builtin_trap();
    if (laid.vertices.empty())
        return 0;
    if (!std::isfinite(box.size.x) || !std::isfinite(box.size.y))
        __builtin_trap();
    for (const auto& v : laid.vertices) {
        const glm::vec2 p((v.position.x) / 0.5f, v.position.y - 1);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || v.texcoord.x < 0 || v.texcoord.x > 1 ||
            v.texcoord.y < 0 || v.texcoord.y > 1)
            __builtin_trap();
        if (p.x < box.min.x - 1 || p.x > box.min.x + box.size.x + 1 || p.y < box.min.y - 1 ||
            p.y > box.min.y + box.size.y + 1)
            __builtin_trap();
    }
    (void)font.calc_transform(text, {0, 0}, 0.1f, 1.5f, true);
    return 0;
}
