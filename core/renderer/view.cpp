#include "renderer/view.hpp"

#include <stdexcept>

#include <boost/format.hpp>

#include "renderer/texture_probe.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

// The first letter of every piece between spaces and hyphens.
std::string initials(const std::string& label) {
    std::string result;
    bool at_start = true;
    for (const char c : label) {
        if (c == ' ' || c == '-') {
            at_start = true;
        } else if (at_start) {
            result += c;
            at_start = false;
        }
    }
    return result;
}

} // namespace

view_t::view_t(transform_t transform, vulkan::render_context_t render_context,
               std::shared_ptr<backend_t::shared_resource_t> shared_resources, options_t)
    : view_interface_t(transform),
      _backend(std::move(transform), std::move(render_context), std::move(shared_resources)) {
    const auto cameras =
        calibrated_view.transform().read([](const transform_t& t) { return t.camera_count(); });
    _content([cameras](content_t& c) { c.clut_textures.resize(cameras); });
}

view_t::~view_t() = default;

void view_t::set_textures(std::vector<texture_reference_t> textures) {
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
        drawn = player_view_shapes_t{};
        return out;
    });
}

void view_t::use_shapes(player_view_shapes_t shapes) {
    std::lock_guard trails(_motion_trails_mutex);
    _motion_trails.clear();
    _shape_store.modify([&](player_view_shapes_t& drawn) { drawn = std::move(shapes); });
}

bool view_t::has_clut(std::size_t camera) const {
    return _content.read([camera](const content_t& c) { return c.clut_textures.at(camera).has_value(); });
}

bool view_t::has_cluts() const {
    return _content.read([](const content_t& c) {
        for (const auto& slot : c.clut_textures)
            if (!slot)
                return false;
        return true;
    });
}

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
        backend.draw(options, transform, content, player_view_shapes_t{});
        return;
    }
    content.previous_view_state = _last_view_state;
    _last_view_state = transform.view_state();
    {
        std::lock_guard trails(_motion_trails_mutex);
        if (_motion_trails.empty())
            render_motion_trails(content.tracked_items);
    }
    _shape_store.use(
        [&](const player_view_shapes_t& drawn) { backend.draw(options, transform, content, drawn); });
}

void view_t::set_tracked_items(tracked_items_t items) {
    const bool short_labels =
        drawing_options.read([](const view_drawing_options_t& o) { return o.show_initials_in_labels; });
    _content([&](content_t& c) {
        c.tracked_items = std::move(items);
        if (short_labels)
            for (auto& [id, item] : c.tracked_items)
                item.label = initials(item.label);
    });
    clear_motion_trails();
}

void view_t::clear_motion_trails() {
    std::lock_guard trails(_motion_trails_mutex);
    erase_motion_trails();
}

void view_t::erase_motion_trails() {
    _shape_store.erase(
        std::vector<shapes_wrapper_t::generic_iterator>(_motion_trails.begin(), _motion_trails.end()));
    _motion_trails.clear();
}

void view_t::render_motion_trails(const tracked_items_t& items) {
    for (const auto& [id, item] : items) {
        if (item.history.size() < 2 || !item.is_pass_option.value_or(false) || item.is_ball)
            continue;
        std::vector<glm::vec2> points(item.history.begin(), item.history.end());
        locked_object_t<shapes::sketch_data_t> trail(
            glm::vec4(1.0f, 1.0f, 1.0f, 0.5f), shapes::Polyline(points, false, 0.3f),
            coordinates::coordinate_system_t::field, glm::vec2(2.0f, 0.1f));
        _motion_trails.push_back(_shape_store.push_one(std::move(trail), 0));
    }
}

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

void view_t::set_phase(float phase) {
    _content([phase](content_t& c) { c.phase = phase; });
}

void view_t::advance_phase(float step) {
    _content([step](content_t& c) { c.phase += step; });
}

} // namespace korvane
