#pragma once

// A player view: the scene state of one window in separately locked values, its shape store, and
// its drawing through the Vulkan view backend.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <opencv2/core.hpp>

#include "renderer/player_view_shapes.hpp"
#include "renderer/view_backend_vulkan.hpp"
#include "renderer/view_content.hpp"
#include "transforms/calibrated_view.hpp"
#include "utils/locked_object.hpp"

namespace korvane {

class view_interface_t {
public:
    using transform_t = Coordinates::PlayerViewTransform;
    using tracked_items_t = std::map<std::string, tracked_item_render_info_t>;

    // A picture of the area around a tapped object, with the matrices that tie it to the scene.
    struct search_region_info_t {
        cv::Mat_<cv::Vec4b> image; // red, green, blue, alpha
        glm::mat4 model_to_image{1.0f};
        glm::mat4 image_to_field{1.0f};
        glm::mat4 image_to_viewport{1.0f};
        coordinates::Field field_position{0.0f, 0.0f};
    };

    explicit view_interface_t(transform_t transform) : calibrated_view(std::move(transform)) {}
    virtual ~view_interface_t() = default;

    virtual bool has_clut(std::size_t camera) const = 0;
    virtual bool has_cluts() const = 0;
    virtual void draw(bool without_shapes) = 0;
    virtual shapes_wrapper_t& shapes() = 0;
    virtual void set_tracked_items(tracked_items_t items) = 0;
    virtual player_view_shapes_t::iterator_t<locked_object_t<shapes::BlobData>>
    start_blob(shapes::BlobData blob) = 0;
    virtual void clear_blobs() = 0;
    virtual void set_phase(float phase) = 0;
    virtual void advance_phase(float step) = 0;
    // The tracked item drawn nearest to the point, within 60 units; of equally near ones the first
    // by id.
    virtual std::optional<std::pair<std::string, tracked_item_render_info_t>>
    closest_item_to(coordinates::user_interface point) const = 0;
    // The picture around the upright object under the point, drawn offscreen from the current
    // frame without annotations, with its matrices.
    virtual search_region_info_t get_search_region(coordinates::Viewport point) = 0;

    // Image coordinates (0 to 1, v down) to normalised device coordinates.
    static glm::mat4 texture_to_ndc();

    calibrated_view_t calibrated_view;
    locked_object_t<view_drawing_options_t> drawing_options;
};

class view_t : public view_interface_t {
public:
    using backend_t = view_backend_vulkan_t;
    using content_t = backend_t::content_t;
    using texture_reference_t = backend_t::texture_info_t;
    using sketch_iterator_t = player_view_shapes_t::iterator_t<locked_object_t<shapes::sketch_data_t>>;

    struct options_t {};

    view_t(transform_t transform, vulkan::render_context_t render_context,
           std::shared_ptr<backend_t::shared_resource_t> shared_resources, options_t options = {});
    ~view_t() override;
    view_t(const view_t&) = delete;
    view_t& operator=(const view_t&) = delete;

    void set_textures(std::vector<texture_reference_t> textures);
    void set_color_calibration(std::optional<schemas::color_calibration_t> calibration);
    backend_t::target_reference_t add_target(my_vulkan::helpers::render_target_t target);
    my_vulkan::helpers::render_target_t remove_target(const backend_t::target_reference_t& reference);
    void reinit();
    // Takes the annotations out, with the pending changes merged; the view's trails stay behind.
    player_view_shapes_t release_shapes();
    void use_shapes(player_view_shapes_t shapes);

    bool has_clut(std::size_t camera) const override;
    bool has_cluts() const override;
    void draw(bool without_shapes) override;
    shapes_wrapper_t& shapes() override { return _shape_store; }
    void set_tracked_items(tracked_items_t items) override;
    void clear_motion_trails();
    // The caller holds the motion-trail lock.
    void render_motion_trails(const tracked_items_t& items);
    player_view_shapes_t::iterator_t<locked_object_t<shapes::BlobData>>
    start_blob(shapes::BlobData blob) override;
    void clear_blobs() override;
    void set_phase(float phase) override;
    void advance_phase(float step) override;
    std::optional<std::pair<std::string, tracked_item_render_info_t>>
    closest_item_to(coordinates::user_interface point) const override;
    search_region_info_t get_search_region(coordinates::Viewport point) override;

    // Runs f with the backend and the content, both locked exclusively, as a draw holds them.
    template <class F> decltype(auto) with_scene(F&& f) {
        return do_combined(std::forward<F>(f), _backend, _content);
    }
    // The content seen under its shared lock, for inspection.
    template <class F> decltype(auto) read_content(F&& f) const { return _content.read(std::forward<F>(f)); }
    const std::optional<transform_t::view_state_t>& last_view_state() const { return _last_view_state; }
    std::size_t motion_trail_count() const {
        std::lock_guard lock(_motion_trails_mutex);
        return _motion_trails.size();
    }

    // One frame into the backend's enabled targets; with the flag, no shapes and no bookkeeping.
    void do_draw(const transform_t& transform, const view_drawing_options_t& options, backend_t& backend,
                 content_t& content, bool without_shapes);

private:
    // The caller holds the motion-trail lock.
    void erase_motion_trails();

    locked_object_t<content_t> _content;
    locked_object_t<backend_t> _backend;
    shapes_wrapper_t _shape_store;
    // Taken by the draw, tracked items and the moves of the store, which may come from other threads.
    mutable std::mutex _motion_trails_mutex;
    std::vector<sketch_iterator_t> _motion_trails;
    std::optional<transform_t::view_state_t> _last_view_state;
};

} // namespace korvane
