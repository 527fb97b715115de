/*
 * Keeps a view's content, backend and shape store under separate locks and brings them together
 * for each frame. Setters change one of them under its own lock, while a draw copies options and
 * transform first and then holds backend and content together. Motion trails are ordinary sketches
 * in the shape store: a draw builds them when none are listed, and new tracked items or a change
 * of store drop them. The offscreen search picture uses the same drawing path with the window's
 * targets switched off.
 */
#include "renderer/view.hpp"

#include <limits>
#include <stdexcept>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <boost/format.hpp>

#include "renderer/label_layout.hpp"
#include "renderer/offscreen_target.hpp"
#include "renderer/texture_probe.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

// What an offscreen search region is cut to: an object this high, in a crop of these proportions.
constexpr float search_object_height = 2.0f;
constexpr glm::vec2 search_crop_size{2.0f, 3.0f};
// How near a tap must come to a drawn item, in user-interface units.
constexpr float closest_item_reach = 60.0f;

} // namespace

// The base class is initialised before the members, so it copies the transform before the
// backend's initialiser moves from it.
view_t::view_t(transform_t transform, vulkan::render_context_t render_context,
               std::shared_ptr<backend_t::shared_resource_t> shared_resources, options_t)
    : view_interface_t(transform),
      _backend(std::move(transform), std::move(render_context), std::move(shared_resources)) {
    // Gives each camera an empty slot, so that has_clut can index by camera and has_cluts sees the
    // ones still missing.
    const auto cameras =
        calibrated_view.transform().read([](const transform_t& t) { return t.camera_count(); });
    _content([cameras](content_t& c) { c.clut_textures.resize(cameras); });
}

view_t::~view_t() = default;

void view_t::set_textures(std::vector<texture_reference_t> textures) {
    // Traced before the assignment below, which moves the vector away.
    TRACE2(boost::format("%s") % [&] {
        std::string text;
        for (const auto& t : textures)
            text += probe(t) + " ";
        return text;
    }());
    _content([&](content_t& c) { c.textures = std::move(textures); });
}

void view_t::set_color_calibration(std::optional<schemas::color_calibration_t> calibration) {
    _content([&](content_t& c) { c.color_calibration = std::move(calibration); });
}

view_t::backend_t::target_reference_t view_t::add_target(my_vulkan::helpers::render_target_t target) {
    return _backend([&](backend_t& b) { return b.add_target(std::move(target)); });
}

my_vulkan::helpers::render_target_t view_t::remove_target(const backend_t::target_reference_t& reference) {
    return _backend([&](backend_t& b) { return b.remove_target(reference); });
}

void view_t::reinit() {
    _backend([](backend_t& b) { b.reinit(); });
}

player_view_shapes_t view_t::release_shapes() {
    // The trails belong to this view: erase them before the store leaves, so that no iterator in
    // the list outlives its node, and build none until the store is out.
    std::lock_guard trails(_motion_trails_mutex);
    erase_motion_trails();
    return _shape_store.modify([](player_view_shapes_t& drawn) {
        player_view_shapes_t out = std::move(drawn);
        // A moved-from store has no dependable contents, so a fresh one takes its place.
        drawn = player_view_shapes_t{};
        return out;
    });
}

void view_t::use_shapes(player_view_shapes_t shapes) {
    std::lock_guard trails(_motion_trails_mutex);
    // The old trails disappear with the store being replaced, so their iterators are forgotten
    // rather than erased. The empty list makes the next draw with shapes build trails in the new
    // store.
    _motion_trails.clear();
    _shape_store.modify([&](player_view_shapes_t& drawn) { drawn = std::move(shapes); });
}

bool view_t::has_clut(std::size_t camera) const {
    // at() throws std::out_of_range for a camera without a slot.
    return _content.read([camera](const content_t& c) { return c.clut_textures.at(camera).has_value(); });
}

// With no slots the loop does not run and the answer is true.
bool view_t::has_cluts() const {
    return _content.read([](const content_t& c) {
        for (const auto& slot : c.clut_textures)
            if (!slot)
                return false;
        return true;
    });
}

// Options and transform are copied up front, so the whole frame uses one state of each and their
// locks are free while it draws.
void view_t::draw(bool without_shapes) {
    const auto options = drawing_options.copy();
    const auto transform = calibrated_view.transform().copy();
    do_combined([&](backend_t& backend,
                    content_t& content) { do_draw(transform, options, backend, content, without_shapes); },
                _backend, _content);
}

void view_t::do_draw(const transform_t& transform, const view_drawing_options_t& options, backend_t& backend,
                     content_t& content, bool without_shapes) {
    if (without_shapes) {
        // Leaves before the view state and the trails are touched, so an offscreen picture does
        // not change what the next full frame takes as its previous state.
        backend.draw(options, transform, content, player_view_shapes_t{});
        return;
    }
    // Must come before the next line: the backend gets the state of the last frame drawn with
    // shapes, which is empty for the first one.
    content.previous_view_state = _last_view_state;
    _last_view_state = transform.view_state();
    {
        std::lock_guard trails(_motion_trails_mutex);
        // An empty list means the trails were dropped or no item qualified, so the current items
        // are looked through again.
        if (_motion_trails.empty())
            render_motion_trails(content.tracked_items);
    }
    _shape_store.use(
        [&](const player_view_shapes_t& drawn) { backend.draw(options, transform, content, drawn); });
}

void view_t::set_tracked_items(tracked_items_t items) {
    // Labels are shortened once, as the items arrive; changing the option later affects only the
    // next set of items.
    const bool short_labels =
        drawing_options.read([](const view_drawing_options_t& o) { return o.show_initials_in_labels; });
    _content([&](content_t& c) {
        c.tracked_items = std::move(items);
        if (short_labels)
            for (auto& [id, item] : c.tracked_items)
                item.label = korvane::initials(item.label);
    });
    // The trails show the old items' histories. The next draw with shapes builds new ones.
    clear_motion_trails();
}

void view_t::clear_motion_trails() {
    std::lock_guard trails(_motion_trails_mutex);
    erase_motion_trails();
}

// Converts the sketch iterators to the store's generic kind and erases them in one call, then
// empties the list because its iterators no longer point at live nodes.
void view_t::erase_motion_trails() {
    _shape_store.erase(
        std::vector<shapes_wrapper_t::generic_iterator>(_motion_trails.begin(), _motion_trails.end()));
    _motion_trails.clear();
}

void view_t::render_motion_trails(const tracked_items_t& items) {
    for (const auto& [id, item] : items) {
        // A trail needs two points to have a direction, and an unset is_pass_option counts as no:
        // a player with five history points and no flag gets none.
        if (item.history.size() < 2 || !item.is_pass_option.value_or(false) || item.is_ball)
            continue;
        std::vector<glm::vec2> points(item.history.begin(), item.history.end());
        locked_object_t<shapes::sketch_data_t> trail(
            glm::vec4(1.0f, 1.0f, 1.0f, 0.5f), shapes::Polyline(points, false, 0.3f),
            coordinates::coordinate_system_t::field, glm::vec2(2.0f, 0.1f));
        // The iterator is kept so that erase_motion_trails can remove exactly this sketch and
        // leave the user's own alone.
        _motion_trails.push_back(_shape_store.push_one(std::move(trail), 0));
    }
}

// Neither argument of the lambda is used; the locks are what matter. A draw holds both, so the
// blob enters the store between frames.
player_view_shapes_t::iterator_t<locked_object_t<shapes::BlobData>>
view_t::start_blob(shapes::BlobData blob) {
    return do_combined(
        [&](content_t&, backend_t&) {
            return _shape_store.push_one(locked_object_t<shapes::BlobData>(std::move(blob)), 0);
        },
        _content, _backend);
}

void view_t::clear_blobs() {
    _shape_store.modify([](player_view_shapes_t& drawn) { drawn.drop(Shape::blob); });
}

glm::mat4 view_interface_t::texture_to_ndc() {
    // The translation acts first: (0, 0) becomes (-0.5, -0.5) and then (-1, 1), while (1, 1) ends
    // at (1, -1).
    return glm::translate(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, -2.0f, 1.0f)),
                          glm::vec3(-0.5f, -0.5f, 0.0f));
}

std::optional<std::pair<std::string, tracked_item_render_info_t>>
view_t::closest_item_to(coordinates::user_interface point) const {
    std::optional<std::pair<std::string, tracked_item_render_info_t>> closest;
    do_combined(
        [&](const content_t& content, const transform_t& transform) {
            float best = std::numeric_limits<float>::max();
            for (const auto& [id, item] : content.tracked_items) {
                // Items are measured at model z 1, not at their ground position.
                const glm::vec2 seen = transform.to<coordinates::user_interface>(
                    coordinates::Model(item.position.x, item.position.y, 1.0f));
                const float distance = glm::distance(seen, glm::vec2(point));
                // Both tests are strict: an item exactly 60 away is missed, and with distances 50,
                // 30 and 30 the second item wins.
                if (distance < closest_item_reach && distance < best) {
                    best = distance;
                    closest.emplace(id, item);
                }
            }
        },
        _content, calibrated_view.transform());
    return closest;
}

view_interface_t::search_region_info_t view_t::get_search_region(coordinates::Viewport point) {
    search_region_info_t result;
    const auto options = drawing_options.copy();
    // A private copy, so the stitch planes changed below do not touch the live view.
    auto transform = calibrated_view.transform().copy();
    const auto crop = transform.crop_upright_object(point, search_object_height, search_crop_size);
    result.field_position = crop.position;
    result.image_to_viewport = crop.transform * texture_to_ndc();
    // An empty crop returns without a picture; the field position and image_to_viewport are filled
    // in, the other two matrices stay identity.
    if (crop.size.width == 0 || crop.size.height == 0)
        return result;
    const auto raw = transform.to<coordinates::TextureRaw>(result.field_position);
    log_message(boost::format("search region on camera %s") % raw.camera);
    const std::size_t cameras = transform.camera_count();
    // Three cameras have planes 0 and 1 zeroed, two have plane 0, and a single camera has none.
    for (std::size_t i = 0; cameras >= 2 && i + 1 < cameras; ++i)
        transform.set_stitch_plane(i, glm::vec4(0.0f));
    // Runs from model space through the camera to clip space and then back to image coordinates.
    // It is computed after the planes change, from the transform the picture is drawn with, and
    // image_to_field below starts from its inverse.
    result.model_to_image =
        glm::inverse(texture_to_ndc()) * transform.calc_modelview(coordinates::coordinate_system_t::model);
    result.image_to_field =
        transform.calc_model_to_field_transform(0.0f) * glm::inverse(result.model_to_image);

    do_combined(
        [&](backend_t& backend, content_t& content) {
            offscreen_target_vulkan_t target(backend, uint32_t(crop.size.width), uint32_t(crop.size.height));
            // The window's targets draw again, and the offscreen one leaves, however the draw ends.
            class restore_t {
            public:
                restore_t(backend_t& backend, offscreen_target_vulkan_t& target, content_t& content)
                    : _backend(backend), _target(target), _content(content) {
                    // The picture alone: the tracked items' markers would cover the object.
                    _content.tracked_items.swap(_tracked);
                    _backend.disable_targets();
                    _target.set_enabled(true);
                }
                restore_t(const restore_t&) = delete;
                restore_t& operator=(const restore_t&) = delete;
                // The items and the window's targets are restored before the calls that may throw.
                // Those are caught because an exception leaving a destructor ends the program.
                ~restore_t() {
                    _content.tracked_items.swap(_tracked);
                    _backend.enable_targets();
                    try {
                        _target.set_enabled(false);
                        _target.remove(_backend);
                    } catch (const std::exception& e) {
                        log_message(std::string("search region: ") + e.what());
                    }
                }

            private:
                backend_t& _backend;
                offscreen_target_vulkan_t& _target;
                content_t& _content;
                tracked_items_t _tracked;
            };
            {
                // The inner block ends the guard before the picture is read, so the window's
                // targets are back even if reading throws.
                const restore_t restore(backend, target, content);
                do_draw(transform, options, backend, content, true);
            }
            result.image = target.read_bgra();
        },
        _backend, _content);
    return result;
}

void view_t::set_phase(float phase) {
    _content([phase](content_t& c) { c.phase = phase; });
}

// The addition happens under the content lock, so steps from several threads all count. The sum is
// not wrapped here.
void view_t::advance_phase(float step) {
    _content([step](content_t& c) { c.phase += step; });
}

} // namespace korvane
