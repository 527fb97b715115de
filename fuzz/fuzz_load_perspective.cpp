// Feeds any JSON document through the view reader into the view transform loader and asks the
// loaded transform for every camera's perspective and clip shape and for the clip bounds.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "schema_fuzz.hpp"

#include "schemas/view.hpp"
#include "transforms/load_perspective.hpp"

namespace {

void feed(const nlohmann::json& j) {
    korvane::schemas::view_t view;
    if (!schema_fuzz::read(j, view))
        return;
    try {
        const Coordinates::PlayerViewTransform transform =
            korvane::load_perspective(view, std::nullopt, {}, {});
        for (std::size_t i = 0; i < transform.camera_count(); ++i) {
            (void)transform.perspective_transform(i);
            (void)transform.camera_clip_shape(i);
        }
        (void)transform.clip_bounds();
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return schema_fuzz::run(data, size, feed);
}
