// The annotation shapes and tracked items of one pass, layer by layer, and the textures of image
// and cut-out shapes.

#include <algorithm>
#include <any>
#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <glm/geometric.hpp>
#include <opencv2/core.hpp>

#include "renderer/label_layout.hpp"
#include "renderer/view_backend_vulkan.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

using coordinates::coordinate_system_t;
using coordinates::Field;
using coordinates::Model;
using coordinates::Viewport;

std::string text_of(const glm::vec4& v) {
    std::ostringstream out;
    out << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
    return out.str();
}

// The stream operators live in the coordinates and shapes namespaces, where argument-dependent
// lookup does not search for a type such as glm::vec3. The using declarations make them visible
// here.
template <class T> std::string streamed(const T& value) {
    using coordinates::operator<<;
    using shapes::operator<<;
    std::ostringstream out;
    out << value;
    return out.str();
}

// The picture's unit square with texture coordinates equal to its corners.
std::vector<vulkan::image_renderer_vertex_t> unit_square() {
    return {{{0.0f, 0.0f}, {0.0f, 0.0f}},
            {{0.0f, 1.0f}, {0.0f, 1.0f}},
            {{1.0f, 0.0f}, {1.0f, 0.0f}},
            {{1.0f, 1.0f}, {1.0f, 1.0f}}};
}

// Model space with every point's depth made that of the ground below the view: z is flattened
// before the matrix, and the clip depth set to w after it.
glm::mat4 flat_depth(const glm::mat4& model) {
    glm::mat4 flatten(1.0f);
    flatten[2][2] = 0.0f;
    glm::mat4 depth_is_w(1.0f);
    // glm indexes the column first, so these two entries make the output z equal to w and ignore
    // the input z. A clip point (x, y, z, 5) becomes (x, y, 5, 5), which is depth 1 after the
    // division, the same value clear_depth writes.
    depth_is_w[2][2] = 0.0f;
    depth_is_w[3][2] = 1.0f;
    return depth_is_w * model * flatten;
}

// An unset flag counts as false, so an item whose possession or pass option is unknown gets no
// special treatment.
bool counts(const std::optional<bool>& flag) {
    return flag.value_or(false);
}

glm::vec4 with_alpha(const std::array<float, 3>& rgb, float alpha) {
    return {rgb[0], rgb[1], rgb[2], alpha};
}

// A pair of players closer than this has no direction to draw a line or its length along.
constexpr float shortest_connection = 1e-6f;

} // namespace

// Puts each coordinate system in exactly one class: field, window, or other for all the rest. A
// shape therefore cannot be drawn twice when the classes are drawn one after another.
bool view_backend_vulkan_t::in_layer(coordinate_system_t system, layer_t layer) {
    switch (layer) {
    case layer_t::field:
        return system == coordinate_system_t::field;
    case layer_t::other:
        return system != coordinate_system_t::field && system != coordinate_system_t::window;
    case layer_t::window:
        return system == coordinate_system_t::window;
    }
    // Reached only for a layer value that no case names.
    return false;
}

// Applies the same classes to a sketch. One with its own matrix belongs to no named space and
// counts as other.
bool view_backend_vulkan_t::in_layer(const shapes::sketch_data_t::transform_t& transform, layer_t layer) {
    if (const auto* system = std::get_if<coordinate_system_t>(&transform))
        return in_layer(*system, layer);
    // The value is discarded; the call is a check, throwing std::bad_variant_access if the variant
    // holds no matrix.
    std::get<glm::mat4>(transform);
    return layer == layer_t::other;
}

// Goes through the layers and, in each, draws the kinds of shape in a fixed order, so that later
// kinds lie over earlier ones. Without PTZ simulation only rectangles and sketches of the other
// class are drawn, and no tracked items. Window shapes are not requested here.
void view_backend_vulkan_t::draw_shapes(render_scope_t& scope, const drawing_options_t& options,
                                        const content_t& content, const player_view_shapes_t& shapes,
                                        VkRect2D rect) {
    const bool ptz = _transform.simulates_ptz();
    // Once per pass: with the shapes of layer 0, or between the layers below and above it.
    bool tracked_drawn = false;
    const auto tracked = [&] {
        if (!tracked_drawn)
            draw_tracked_item_markers(scope, options, content);
        tracked_drawn = true;
    };
    // Where the tracked items land depends on the layers present. With layers -1, 0 and 2 they
    // come inside layer 0, after its curves; with -1 and 2 they come just before the shapes of
    // layer 2; with -1 alone they come after the loop.
    for (const auto& [layer, count] : shapes.order_counts) {
        if (ptz) {
            if (layer > 0)
                tracked();
            draw_rectangles(scope, shapes, layer, layer_t::field);
            draw_circles(scope, shapes, layer);
            draw_arrows(scope, shapes, layer);
            draw_player_markers(scope, shapes, layer, options, content);
            draw_polygons(scope, shapes, layer, options, content);
            draw_connected_lines(scope, shapes, layer, options, content);
            draw_sketches(scope, shapes, layer, layer_t::field);
            draw_curves(scope, shapes, layer);
            if (layer == 0)
                tracked();
            // From here on the shapes of layer 0 are drawn after the tracked items' markers, so
            // cut-outs, ballistic arrows and labels are not covered by them.
            draw_blobs(scope, shapes, layer);
            draw_ballistic_arrows(scope, shapes, layer, rect);
            draw_labels(scope, shapes, layer);
        }
        draw_rectangles(scope, shapes, layer, layer_t::other);
        draw_sketches(scope, shapes, layer, layer_t::other);
    }
    // Covers a store with no shapes, or with negative layers only, where the loop never reached
    // the tracked items.
    if (ptz)
        tracked();
}

// Draws the rectangles of one layer that belong to the given class. draw_shapes calls it once for
// field and once for other, so field rectangles can be left out when PTZ is not simulated.
void view_backend_vulkan_t::draw_rectangles(render_scope_t& scope, const player_view_shapes_t& shapes,
                                            std::int32_t layer, layer_t layer_class) {
    using record_t = locked_object_t<shapes::RectangleData>;
    for (const auto& entry : shapes.get<record_t>(layer)) {
        // The trace, the class test and the choice of matrix use this copy, so they agree with
        // each other; the shader gets the locked record itself.
        const auto rectangle = entry.value.copy();
        TRACE2(boost::format("%s -> %s c %s fill %s coords %s") % streamed(rectangle.from()) %
               streamed(rectangle.to()) % text_of(rectangle.color()) % streamed(rectangle.fill_style) %
               streamed(rectangle.coordinate_system));
        if (!in_layer(rectangle.coordinate_system, layer_class))
            continue;
        scope.shaders->rectangle->draw(*scope.scope, entry.value,
                                       _transform.calc_modelview(rectangle.coordinate_system));
    }
}

void view_backend_vulkan_t::draw_circles(render_scope_t& scope, const player_view_shapes_t& shapes,
                                         std::int32_t layer) {
    using record_t = locked_object_t<shapes::CircleData>;
    for (const auto& entry : shapes.get<record_t>(layer)) {
        // Only the coordinate system is read here, under a short lock. There is no class test,
        // because circles are drawn by a single call per layer whatever their space.
        const auto system = entry.value.read([](const shapes::CircleData& c) { return c.coordinate_system; });
        scope.shaders->circle->draw(*scope.scope, entry.value, _transform.calc_modelview(system));
    }
}

// Draws the arrows of a layer, then one for each blob that has its arrow enabled. Blob arrows are
// drawn here, before draw_blobs, so that the player's picture lies over the arrow's end.
void view_backend_vulkan_t::draw_arrows(render_scope_t& scope, const player_view_shapes_t& shapes,
                                        std::int32_t layer) {
    const glm::mat4 model = _transform.calc_modelview(coordinate_system_t::model);
    for (const auto& entry : shapes.get<locked_object_t<shapes::ArrowData>>(layer))
        scope.shaders->arrow->draw(*scope.scope, entry.value.copy(), model);
    for (const auto& entry : shapes.get<locked_object_t<shapes::BlobData>>(layer)) {
        // The arrow is built under the blob's lock and drawn after its release. It runs from where
        // the player was cut out to where it stands now: a blob moved from (4, 5) to (10, 5) gets
        // an arrow between those two points.
        const auto arrow =
            entry.value.read([](const shapes::BlobData& blob) -> std::optional<shapes::ArrowData> {
                if (!blob.arrow_enabled)
                    return std::nullopt;
                shapes::ArrowData arrow(blob.origin, blob.position, blob.arrow_color);
                arrow.width = 0.5f;
                arrow.head = 1.0f;
                return arrow;
            });
        if (arrow)
            scope.shaders->arrow->draw(*scope.scope, *arrow, model);
    }
}

// The shader takes a locked record, so a marker made for this one call is wrapped in a lock of its
// own. Size, phase and the last two values go through unchanged, and the position is taken in
// model space.
void view_backend_vulkan_t::draw_marker(render_scope_t& scope, const shapes::PlayerMarkerData& marker,
                                        float size, float phase, float cutout, float fourth) {
    scope.shaders->player_marker->draw(*scope.scope, locked_object_t<shapes::PlayerMarkerData>(marker), size,
                                       phase, cutout, fourth,
                                       _transform.calc_modelview(coordinate_system_t::model));
}

void view_backend_vulkan_t::draw_tracked_item_label(render_scope_t& scope,
                                                    const tracked_item_render_info_t& item,
                                                    const drawing_options_t& options) {
    // Shrinks and lowers the label as the view turns to top-down. At birdview_phase 0 the anchor
    // is at height 2.3 with full scale, at 0.5 it is at 1.15 with half scale, and at 1 both are
    // zero.
    const float standing = 1 - options.birdview_phase;
    const shapes::Label label(coordinate_system_t::model,
                              glm::vec3(item.position.x, item.position.y, 2.3f * standing), item.label,
                              glm::vec2(0.0f, 0.05f),
                              glm::vec3(item.primary_color[0], item.primary_color[1], item.primary_color[2]));
    draw_label(scope, label, standing);
}

void view_backend_vulkan_t::draw_player_markers(render_scope_t& scope, const player_view_shapes_t& shapes,
                                                std::int32_t layer, const drawing_options_t& options,
                                                const content_t& content) {
    for (const auto& entry : shapes.get<locked_object_t<shapes::PlayerMarkerData>>(layer)) {
        // A copy, so that the live position set below does not get written into the stored
        // annotation.
        auto marker = entry.value.copy();
        // A marker tied to a player follows that player and brings the player's label. If the
        // player is not among the tracked items, neither is drawn; a marker without a player stays
        // at its own position.
        if (marker.player) {
            const auto found = content.tracked_items.find(*marker.player);
            if (found == content.tracked_items.end())
                continue;
            draw_tracked_item_label(scope, found->second, options);
            marker.position = found->second.position;
        }
        draw_marker(scope, marker, 1.0f, content.phase, options.scene_alpha, 0.0f);
    }
}

void view_backend_vulkan_t::draw_polygons(render_scope_t& scope, const player_view_shapes_t& shapes,
                                          std::int32_t layer, const drawing_options_t& options,
                                          const content_t& content) {
    const glm::mat4 model = _transform.calc_modelview(coordinate_system_t::model);
    for (const auto& entry : shapes.get<locked_object_t<shapes::PolygonData>>(layer)) {
        // Works on a copy whose corners are moved to the players' current positions; the stored
        // polygon keeps its own.
        auto copy = entry.value.copy();
        for (const auto& id : copy.get_player_ids()) {
            const auto found = content.tracked_items.find(id);
            if (found != content.tracked_items.end())
                draw_tracked_item_label(scope, found->second, options);
        }
        // Has to run before the corners are read below. A corner whose player is not tracked is
        // not updated and stays where it was stored.
        for (const auto& [id, item] : content.tracked_items)
            copy.set_position_for_player_id(item.position, id);
        for (const auto& [id, corner] : copy.corners())
            draw_marker(
                scope,
                shapes::PlayerMarkerData(Field(corner), {copy.color, glm::vec4(1.0f, 1.0f, 1.0f, 0.2f)}),
                1.0f, content.phase, options.scene_alpha, 0.0f);
        // The shader takes a locked record, so the copy is moved into a temporary one. The corner
        // markers must be drawn by then, since the move empties the copy.
        const locked_object_t<shapes::PolygonData> polygon(std::move(copy));
        scope.shaders->polygon->draw(*scope.scope, polygon, model);
    }
}

// Joins the tracked players of each record with lines, each labelled with its length. Players are
// marked and labelled even when no line results, as with a single player.
void view_backend_vulkan_t::draw_connected_lines(render_scope_t& scope, const player_view_shapes_t& shapes,
                                                 std::int32_t layer, const drawing_options_t& options,
                                                 const content_t& content) {
    const glm::mat4 flat = flat_depth(_transform.calc_modelview(coordinate_system_t::model));
    for (const auto& entry : shapes.get<locked_object_t<shapes::ConnectedLinesData>>(layer)) {
        const auto record = entry.value.copy();
        std::vector<glm::vec2> positions;
        for (const auto& id : record.players) {
            // A player who is not tracked is left out, and the remaining ones are joined as if it
            // were not in the record.
            const auto found = content.tracked_items.find(id);
            if (found == content.tracked_items.end())
                continue;
            positions.push_back(found->second.position);
            draw_tracked_item_label(scope, found->second, options);
        }
        if (positions.empty())
            continue;
        std::stable_sort(positions.begin(), positions.end(),
                         [](const glm::vec2& a, const glm::vec2& b) { return a.y > b.y; });
        for (const auto& p : positions)
            draw_marker(scope,
                        shapes::PlayerMarkerData(Field(p), {record.color, glm::vec4(1.0f, 0.0f, 0.0f, 0.5f)}),
                        1.0f, content.phase, options.scene_alpha, 0.0f);
        for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
            const glm::vec2 a = positions[i];
            const glm::vec2 b = positions[i + 1];
            const float d = glm::distance(a, b);
            // Guards the division below. The negated form also skips a NaN distance.
            if (!(d >= shortest_connection))
                continue;
            const glm::vec2 u = (b - a) / d;
            // Pulls both ends in by one unit, which leaves room for the markers. From a = (0, 10)
            // to b = (0, 4), d is 6 and u is (0, -1), so the line runs from (0, 9) to (0, 5).
            const glm::vec2 from = a + u, to = b - u;
            // Looks for a line kept from an earlier draw, so that its Polyline and the buffer
            // inside it can be used again. The ends are compared exactly, so the smallest movement
            // of a player makes a new entry.
            auto kept = std::find_if(_connections.begin(), _connections.end(),
                                     [&](const connection_t& c) { return c.from == from && c.to == to; });
            if (kept == _connections.end())
                kept = _connections.insert(
                    _connections.end(), connection_t{from, to, shapes::Polyline({from, to}, false, 0.25f)});
            // Records that this entry was used, whether it was found or has just been added.
            kept->drawn = true;
            scope.shaders->polyline->draw(*scope.scope, kept->line, flat, glm::vec4(3.0f, 1.0f, 1.0f, 0.8f),
                                          glm::vec2(0.01f, 0.01f));
            char text[32];
            // Prints the full distance between the players, not the length of the shortened line:
            // the example above reads 6.0.
            std::snprintf(text, sizeof text, "%.1f", static_cast<double>(d));
            draw_distance_line_label(scope, text, Field(a), Field(b));
        }
    }
}

void view_backend_vulkan_t::draw_sketch(render_scope_t& scope, const shapes::sketch_data_t& sketch) {
    const glm::mat4 matrix = std::visit(
        [&](const auto& t) -> glm::mat4 {
            // The choice is made at compile time for each alternative, so calc_modelview is not
            // compiled for a matrix. decay_t strips the const and the reference, without which the
            // comparison would not match.
            if constexpr (std::is_same_v<std::decay_t<decltype(t)>, glm::mat4>)
                return t;
            else
                return _transform.calc_modelview(t);
        },
        sketch.transform);
    scope.shaders->polyline->draw(*scope.scope, sketch.line, matrix, sketch.color, sketch.feather);
}

void view_backend_vulkan_t::draw_sketches(render_scope_t& scope, const player_view_shapes_t& shapes,
                                          std::int32_t layer, layer_t layer_class) {
    // Each sketch is drawn in place under its lock rather than from a copy: the line holds its
    // buffer as a mutable member, and a buffer built for a copy would go away with it.
    for (const auto& entry : shapes.get<locked_object_t<shapes::sketch_data_t>>(layer))
        entry.value.read([&](const shapes::sketch_data_t& sketch) {
            if (in_layer(sketch.transform, layer_class))
                draw_sketch(scope, sketch);
        });
}

void view_backend_vulkan_t::draw_curves(render_scope_t& scope, const player_view_shapes_t& shapes,
                                        std::int32_t layer) {
    for (const auto& entry : shapes.get<locked_object_t<shapes::CurveData>>(layer)) {
        // The curve's line is drawn under the locks of both the curve and its sketch. The labels
        // come back as a copy, so they are drawn after the locks are released, and over the line.
        const auto labels = entry.value.read([&](const shapes::CurveData& curve) {
            curve.sketch().read([&](const shapes::sketch_data_t& sketch) { draw_sketch(scope, sketch); });
            return curve.labels();
        });
        for (const auto& label : labels)
            draw_label(scope, label, 1.0f);
    }
}

// Draws labels and markers for the tracked items themselves, independently of any annotation. The
// two conditions differ: at phase 0.5 with both show-all options off, a pass-option player gets a
// marker but no label, one in possession gets both, and the ball gets neither.
void view_backend_vulkan_t::draw_tracked_item_markers(render_scope_t& scope, const drawing_options_t& options,
                                                      const content_t& content) {
    // Exactly 1 is the finished top-down view; a value on the way there does not count.
    const bool top_down = options.birdview_phase == 1.0f;
    for (const auto& [id, item] : content.tracked_items) {
        if ((options.show_all_player_labels || counts(item.has_possession)) &&
            options.birdview_phase < 1.0f && !item.is_ball)
            draw_tracked_item_label(scope, item, options);
        if ((options.show_all_player_markers || counts(item.is_pass_option) || counts(item.has_possession)) &&
            (!item.is_ball || top_down)) {
            const shapes::PlayerMarkerData marker(item.position, {with_alpha(item.primary_color, 0.5f),
                                                                  with_alpha(item.secondary_color, 0.5f)});
            // The ball is drawn only in the top-down view, smaller than a player and with a fixed
            // phase. Players also get phase 0 there, so their markers stop changing with the
            // content's phase.
            if (item.is_ball)
                draw_marker(scope, marker, 0.4f, 0.0f, 0.0f, 1.0f);
            else
                draw_marker(scope, marker, 1.0f, top_down ? 0.0f : content.phase, options.scene_alpha, 0.5f);
        }
    }
}

void view_backend_vulkan_t::draw_blobs(render_scope_t& scope, const player_view_shapes_t& shapes,
                                       std::int32_t layer) {
    for (const auto& entry : shapes.get<locked_object_t<shapes::BlobData>>(layer)) {
        // Uses the same callback as upload_blob_images, so a blob that was not uploaded beforehand
        // can still get its textures here.
        const auto state = entry.value.read([&](const shapes::BlobData& blob) {
            return blob.update_buffer(
                [&](const shapes::BlobData::image_t& image) { return make_blob_textures(image); });
        });
        // Two separate cases: no buffer at all, or an empty std::any, which make_blob_textures
        // returns for a picture without pixels.
        if (!state.buffer || !state.buffer->has_value())
            continue;
        // The type must match what make_blob_textures stores, or the cast throws
        // std::bad_any_cast. The reference points into state, which outlives the loop below.
        const auto& textures = std::any_cast<const blob_textures_t&>(*state.buffer);
        // The shadow where the player was cut out, then the player where it stands now.
        const std::pair<const std::shared_ptr<my_vulkan::helpers::texture_image_t>*, bool> draws[] = {
            {&textures.second, true}, {&textures.first, false}};
        for (const auto& [texture, at_origin] : draws) {
            // Only the shadow is faded, by the alpha of the blob's colour; the player's picture is
            // drawn with 1.
            const float fade = at_origin ? state.color.a : 1.0f;
            // Gives the scope a share of the texture, so that it stays alive after the blob
            // replaces or drops its own.
            scope.owners->push_back(*texture);
            scope.shaders->image->draw((*texture)->descriptor(), unit_square(),
                                       {state.make_transform(_transform, at_origin)}, {1.0f, fade, true},
                                       *scope.scope, *texture);
        }
    }
}

// Resets depth to 1, the far end, inside the given rectangle only. The aspect mask names depth
// alone, so the colours drawn so far remain.
void view_backend_vulkan_t::clear_depth(my_vulkan::command_buffer_t::scope_t& scope, VkRect2D rect) {
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    attachment.clearValue.depthStencil = {1.0f, 0};
    const VkClearRect area{rect, 0, 1};
    scope.clear(std::span(&attachment, 1), std::span(&area, 1));
}

void view_backend_vulkan_t::draw_ballistic_arrows(render_scope_t& scope, const player_view_shapes_t& shapes,
                                                  std::int32_t layer, VkRect2D rect) {
    auto arrows = shapes.get<locked_object_t<shapes::BallisticArrowData>>(layer);
    // Returns before the clear, so a layer without ballistic arrows leaves the depth as it was.
    if (arrows.begin() == arrows.end())
        return;
    // One clear for the whole layer, before its first arrow: depth left by earlier shapes no
    // longer counts against the arrows, while depth written by one arrow still does for the next.
    clear_depth(*scope.scope, rect);
    const glm::mat4 model = _transform.calc_modelview(coordinate_system_t::model);
    const glm::vec3 camera = _transform.get_camera_position();
    for (const auto& entry : arrows)
        scope.shaders->ballistic_arrow->draw(*scope.scope, entry.value, model, camera);
}

void view_backend_vulkan_t::draw_labels(render_scope_t& scope, const player_view_shapes_t& shapes,
                                        std::int32_t layer) {
    for (const auto& entry : shapes.get<locked_object_t<shapes::Label>>(layer))
        draw_label(scope, entry.value.copy(), 1.0f);
}

void view_backend_vulkan_t::draw_text(render_scope_t& scope, const player_view_shapes_t& shapes,
                                      std::int32_t layer) {
    const auto size = _transform.viewport_size();
    // Converted before dividing: as integers 1920 / 1080 would give 1, where 1.78 is meant.
    const float aspect = float(size.width) / float(size.height);
    for (const auto& entry : shapes.get<locked_object_t<shapes::TextData>>(layer)) {
        const auto text = entry.value.copy();
        TRACE2(boost::format("%s size %s color %s: %s") % streamed(glm::vec3(text.p)) % text.size %
               text_of(text.color) % text.s);
        scope.shaders->text->draw(*scope.scope, text.s, text.color, glm::vec2(text.p), text.size, aspect,
                                  text.centered);
    }
}

void view_backend_vulkan_t::draw_images(render_scope_t& scope, const player_view_shapes_t& shapes,
                                        std::int32_t layer) {
    // Negates y between the image's own transform and the model-view matrix. The product below
    // acts from right to left: state.transform first, then the flip, then the camera.
    glm::mat4 flip_y(1.0f);
    flip_y[1][1] = -1.0f;
    for (const auto& entry : shapes.get<locked_object_t<shapes::image_data_t>>(layer)) {
        // Buffer state and colour order are read under one lock, so they belong to the same
        // picture. A colour order of 0 sets the shader's last flag.
        const auto [state, bgr] = entry.value.read([](const shapes::image_data_t& image) {
            return std::pair(image.get_buffer(), image.color_order() == 0);
        });
        // Nothing is uploaded here. An image that upload_images has not filled yet, or whose
        // picture was empty, is skipped.
        if (!state.buffer || !state.buffer->has_value())
            continue;
        const auto& cached = std::any_cast<const image_texture_t&>(*state.buffer);
        // The scope shares ownership of both parts of the cached entry, so they survive if the
        // image gets another texture while the scope still needs this one.
        scope.owners->push_back(cached.frames);
        scope.owners->push_back(cached.texture);
        scope.shaders->image->draw(
            cached.texture->descriptor(), unit_square(),
            {_transform.calc_modelview(state.coordinate_system) * flip_y * state.transform},
            {state.opacity, 1.0f, bgr}, *scope.scope, cached.texture);
    }
}

// Projects the anchor to clip space and lets layout_label place the box and the text from the
// viewport size and the font's measurements. Labels of annotations use scale 1, those of tracked
// items shrink with the top-down view.
void view_backend_vulkan_t::draw_label(render_scope_t& scope, const shapes::Label& label, float scale) {
    const auto& font = *scope.shaders->font;
    const auto size = _transform.viewport_size();
    const auto layout =
        layout_label(_transform.calc_modelview(label.coordinate_system) * glm::vec4(label.anchor, 1.0f),
                     glm::vec2(float(size.width), float(size.height)), font.text_box(label.text),
                     font.metrics().line_height, label.offset, label.color, scale);
    // No layout means there is no place for the label, so neither the box nor the text is drawn.
    if (!layout)
        return;
    // The box goes first because the text has to lie on top of it. The label's colour went into
    // the layout; the text itself is white.
    scope.shaders->box->draw(*scope.scope, layout->box, layout->box_matrix);
    scope.shaders->text->draw(*scope.scope, font.calc_vertices(label.text), glm::vec4(1.0f),
                              layout->text_matrix);
}

void view_backend_vulkan_t::draw_distance_line_label(render_scope_t& scope, const std::string& text, Field a,
                                                     Field b) {
    const auto& font = *scope.shaders->font;
    const auto layout =
        layout_distance_label(a, _transform.to<Viewport>(a).x, b, _transform.to<Viewport>(b).x,
                              font.text_box(text).size, font.metrics().ascender);
    if (!layout)
        return;
    // Each glyph corner is placed on the field by the layout and then projected by itself, so the
    // text lies along the line in perspective. The vertices are therefore already in viewport
    // coordinates, and the draw below uses an identity matrix.
    const auto vertices = font.calc_vertices(
        text, [&](float x, float y) { return glm::vec2(_transform.to<Viewport>(layout->place(x, y))); });
    scope.shaders->text->draw(*scope.scope, vertices, glm::vec4(1.0f, 1.0f, 1.0f, 0.8f), glm::mat4(1.0f));
}

// Makes the player's shadow: a white picture with the cut-out's alpha. A pixel (10, 20, 30, 128)
// becomes (255, 255, 255, 128), so the outline and its soft edges are kept.
shapes::BlobData::image_t view_backend_vulkan_t::silhouette(const shapes::BlobData::image_t& cut_out) {
    cv::Mat white(cut_out.rows, cut_out.cols, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<cv::Mat> colour;
    cv::split(white, colour);
    std::vector<cv::Mat> channels;
    cv::split(cut_out, channels);
    // The alpha is appended as the fourth plane, after three white ones. at() throws if the
    // cut-out has fewer than four channels.
    colour.push_back(channels.at(3));
    cv::Mat merged;
    cv::merge(colour, merged);
    return shapes::BlobData::image_t(merged);
}

std::shared_ptr<my_vulkan::helpers::texture_image_t>
view_backend_vulkan_t::make_texture(const cv::Mat_<cv::Vec4b>& picture) {
    // Passes the picture's row step rather than its width times four, because OpenCV rows may
    // carry padding. A continuous picture 100 pixels wide has a step of 400 bytes.
    auto texture = std::make_shared<my_vulkan::helpers::texture_image_t>(
        _device, VkExtent2D{uint32_t(picture.cols), uint32_t(picture.rows)}, 4u, picture.step[0]);
    texture->upload(_transfer_pool, picture.data, picture.step[0] * std::size_t(picture.rows), true,
                    picture.step[0]);
    return texture;
}

std::any view_backend_vulkan_t::make_blob_textures(const shapes::BlobData::image_t& image) {
    // A picture without pixels has nothing to upload: the cut-out is not drawn.
    if (image.empty())
        return {};
    log_message("uploading blob image");
    auto cut_out = make_texture(image);
    // The order of the pair matters: draw_blobs takes the first as the player and the second as
    // the shadow.
    return blob_textures_t{std::move(cut_out), make_texture(silhouette(image))};
}

// Brings the textures of the images in every layer up to date, so that draw_images only has to
// read them. The callback decides between writing into the previous texture and making a new one.
void view_backend_vulkan_t::upload_images(const player_view_shapes_t& shapes) {
    for (const auto& entry : shapes.list<locked_object_t<shapes::image_data_t>>())
        entry.value.read([&](const shapes::image_data_t& image) {
            image.update_buffer(
                [&](std::optional<std::any> previous, const cv::Mat_<cv::Vec4b>& picture) -> std::any {
                    // The empty std::any is the sign by which draw_images skips the image.
                    if (picture.empty())
                        return {};
                    // A 640 by 360 picture following one of the same size is written into the
                    // existing texture, which saves an allocation. Another size, or a texture a
                    // frame may still sample, leads to a new one below.
                    if (previous && previous->has_value()) {
                        auto& cached = std::any_cast<image_texture_t&>(*previous);
                        const auto extent = cached.texture->extent();
                        // A frame that may still sample the texture keeps it as it is.
                        if (extent.width == uint32_t(picture.cols) &&
                            extent.height == uint32_t(picture.rows) && !cached.sampled_by_a_frame()) {
                            cached.texture->upload(_transfer_pool, picture.data,
                                                   picture.step[0] * std::size_t(picture.rows), true,
                                                   picture.step[0]);
                            // cached is a reference into previous, so without the explicit move
                            // the entry would be copied into the returned std::any.
                            return std::move(cached);
                        }
                    }
                    return image_texture_t{make_texture(picture)};
                });
        });
}

// Prepares the textures of the blobs in every layer with the callback draw_blobs also uses; both
// have to store the same type, since the draw casts to it.
void view_backend_vulkan_t::upload_blob_images(const player_view_shapes_t& shapes) {
    for (const auto& entry : shapes.list<locked_object_t<shapes::BlobData>>())
        entry.value.read([&](const shapes::BlobData& blob) {
            blob.update_buffer(
                [&](const shapes::BlobData::image_t& image) { return make_blob_textures(image); });
        });
}

} // namespace korvane
