#pragma once

// A player view with a real transform, calibrated view and shape store but no drawing: tracked
// items are found as the view finds them, the search region is whatever the test puts there, and
// phase steps are added up.

#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <glm/geometric.hpp>

#include "renderer/view.hpp"
#include "support/panorama_view.hpp"

namespace korvane::test {

class scripted_view_t : public view_interface_t {
public:
    explicit scripted_view_t(transform_t transform) : view_interface_t(std::move(transform)) {}

    bool has_clut(std::size_t) const override { return false; }
    bool has_cluts() const override { return false; }
    void draw(bool) override {}
    shapes_wrapper_t& shapes() override { return store; }
    void set_tracked_items(tracked_items_t items) override {
        std::lock_guard lock(mutex);
        tracked = std::move(items);
    }
    player_view_shapes_t::iterator_t<locked_object_t<shapes::BlobData>>
    start_blob(shapes::BlobData blob) override {
        return store.push_one(locked_object_t<shapes::BlobData>(std::move(blob)), 0);
    }
    void clear_blobs() override {
        store.modify([](player_view_shapes_t& drawn) { drawn.drop(Shape::blob); });
    }
    void set_phase(float phase) override {
        std::lock_guard lock(mutex);
        this->phase = phase;
    }
    void advance_phase(float step) override {
        std::lock_guard lock(mutex);
        phase += step;
    }
    std::optional<std::pair<std::string, tracked_item_render_info_t>>
    closest_item_to(coordinates::user_interface point) const override {
        std::lock_guard lock(mutex);
        std::optional<std::pair<std::string, tracked_item_render_info_t>> closest;
        float best = std::numeric_limits<float>::max();
        calibrated_view.transform().read([&](const transform_t& t) {
            for (const auto& [id, item] : tracked) {
                const glm::vec2 seen = t.to<coordinates::user_interface>(
                    coordinates::Model(item.position.x, item.position.y, 1.0f));
                const float d = glm::distance(seen, glm::vec2(point));
                if (d < 60 && d < best) {
                    best = d;
                    closest.emplace(id, item);
                }
            }
        });
        return closest;
    }
    search_region_info_t get_search_region(coordinates::Viewport point) override {
        std::lock_guard lock(mutex);
        searched_at = point;
        return region;
    }

    float phase_sum() const {
        std::lock_guard lock(mutex);
        return phase;
    }

    shapes_wrapper_t store;
    mutable std::mutex mutex;
    tracked_items_t tracked;
    search_region_info_t region;
    std::optional<coordinates::Viewport> searched_at;
    float phase = 0;
};

// Two calibrated HD cameras fanned over the field, seen in the given display mode at that mode's
// default pan, tilt and zoom.
inline Coordinates::PlayerViewTransform calibrated_pair(korvane::Size2D viewport,
                                                        Coordinates::DisplayMode mode) {
    auto transform = panorama_test::panorama(2, viewport);
    transform.set_display_mode(mode);
    transform.default_view(false);
    return transform;
}

} // namespace korvane::test
