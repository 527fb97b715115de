// The demo site end to end: the panorama's default view composed by the client (the view loader,
// the decoders into Vulkan textures and the multi-stream player, the compositing into an
// offscreen target on the software driver) against the generator's own render of the same virtual
// camera, and the tracked players projected through the client's geometry onto their discs.

#include "../demo_site_files.hpp"
#include "renderer/offscreen_target.hpp"
#include "renderer/view.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/sensor_frame.hpp"
#include "support/memory_segment_provider.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"
#include "videotools/scrubber/playback/multistream_player.hpp"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace demo_site_test;
using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::coordinates::Field;
using korvane::coordinates::Model;
using korvane::coordinates::Window;
using player_t = korvane::multistream_player_t<VkDescriptorImageInfo>;

// Small enough for the software driver under the sanitizers, large enough for discs of a few
// pixels on the far side.
constexpr std::uint32_t view_width = 640;
constexpr std::uint32_t view_height = 360;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A camera's recorded stream as the site lists it, every segment in memory.
korvane::test::memory_segment_provider_t recorded_stream(const std::string& name) {
    korvane::test::memory_segment_provider_t stream(name);
    for (const json& entry : demo().at("playlists").at(name))
        stream.add(korvane::time_point_t::from_seconds(entry.at("time").get<double>()),
                   file_bytes(segment(entry.at("path").get<std::string>())));
    return stream;
}

// t = 10 s, or the last frame of a shorter recording.
int frame_index() {
    const int fps = demo().at("fps");
    return std::min(10 * fps, demo().at("duration_seconds").get<int>() * fps - 1);
}

double frame_seconds() {
    return double(frame_index()) / demo().at("fps").get<double>();
}

// An entry of a data stream at or before the time, read through the client's schema.
template <class T> T data_at(const std::string& stream, double seconds, int count_per_second) {
    const int per_segment = count_per_second * demo().at("segment_seconds").get<int>();
    const int index = int(std::floor(seconds * count_per_second + 1e-6));
    // Each segment is parsed once: the players' histories read the same few segments many times.
    static std::map<std::pair<std::string, int>, std::vector<T>> parsed;
    const std::pair key{stream, index / per_segment};
    auto found = parsed.find(key);
    if (found == parsed.end())
        found =
            parsed.emplace(key, read(data_segment(stream, key.second)).template get<std::vector<T>>()).first;
    return found->second.at(std::size_t(index % per_segment));
}

// The virtual camera of the client's view as a pinhole in the generator's terms: its position,
// rows of the model-to-camera rotation (x right, y down, z forward) and focal lengths in pixels,
// worked out from the rays the client's chain gives for window points.
json virtual_camera(const PlayerViewTransform& t, double seconds) {
    const glm::dvec3 eye(glm::vec3(t.get_camera_position()));
    const auto ray = [&](double x, double y) {
        return glm::dvec3(glm::vec3(t.to<Model>(Window(float(x), float(y))))) - eye;
    };
    const double w = view_width, h = view_height;
    const glm::dvec3 forward = glm::normalize(ray(w / 2, h / 2));
    // A ray's offset from the forward axis on the image plane at unit depth.
    const auto on_plane = [&](glm::dvec3 r) { return r / glm::dot(r, forward) - forward; };
    const glm::dvec3 right = on_plane(ray(w, h / 2)), down = on_plane(ray(w / 2, h));
    const double fx = w / 2 / glm::length(right), fy = h / 2 / glm::length(down);
    const glm::dvec3 x = glm::normalize(right), y = glm::normalize(down);
    // The client's virtual camera is such a pinhole: a corner's ray lands on the corner.
    const glm::dvec3 corner = on_plane(ray(0, 0));
    EXPECT_NEAR(w / 2 + fx * glm::dot(corner, x), 0.0, 0.05);
    EXPECT_NEAR(h / 2 + fy * glm::dot(corner, y), 0.0, 0.05);
    EXPECT_NEAR(glm::dot(x, y), 0.0, 1e-4);
    const auto row = [](glm::dvec3 v) { return json::array({v.x, v.y, v.z}); };
    return {{"time", seconds},
            {"width", view_width},
            {"height", view_height},
            {"position", row(eye)},
            {"rotation_rows", json::array({row(x), row(y), row(forward)})},
            {"fx", fx},
            {"fy", fy},
            {"cx", w / 2},
            {"cy", h / 2}};
}

// The generator's picture through the camera: RGBA, alpha set over the pitch.
cv::Mat_<cv::Vec4b> generator_render(const json& camera) {
    const fs::path scratch = fs::path(KORVANE_TEST_BINARY_DIR) / "demo_site_end_to_end";
    fs::create_directories(scratch);
    const fs::path camera_file = scratch / "virtual_camera.json", picture = scratch / "generator.pam";
    std::ofstream(camera_file) << camera.dump(2);
    const std::string command = "'" + generator().string() + "' --render '" + camera_file.string() + "' '" +
                                picture.string() + "' --seed " + std::to_string(demo().at("seed").get<int>());
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the generator's render failed: " + command);
    std::istringstream in(file_bytes(picture));
    std::string word;
    int width = 0, height = 0;
    while (in >> word && word != "ENDHDR") {
        if (word == "WIDTH")
            in >> width;
        else if (word == "HEIGHT")
            in >> height;
    }
    in.get();
    cv::Mat_<cv::Vec4b> image(height, width);
    if (!in.read(reinterpret_cast<char*>(image.data), std::streamsize(image.total() * 4)))
        throw std::runtime_error("a short picture from the generator");
    return image;
}

void save_rgba(const cv::Mat_<cv::Vec4b>& rgba, const std::string& name) {
    my_vulkan::helpers::bgra_image_t image{
        std::uint32_t(rgba.cols), std::uint32_t(rgba.rows), std::size_t(rgba.cols) * 4, {}};
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x) {
            const cv::Vec4b p = rgba(y, x);
            image.pixels.insert(image.pixels.end(), {p[2], p[1], p[0], 255});
        }
    vulkan_test::write_png(std::string(KORVANE_TEST_BINARY_DIR) + "/" + name + ".png", image);
}

class DemoSiteEndToEnd : public vulkan_test::device_test {
protected:
    struct composite_t {
        cv::Mat_<cv::Vec4b> rgba;
        std::optional<PlayerViewTransform> transform;
    };

    // The client's picture of the panorama's default view at the frame's time, made once.
    static const composite_t& composite() {
        static const composite_t made = compose(frame_seconds(), nullptr);
        return made;
    }

    // The picture at a time without shapes, and with the tracked items drawn over it.
    struct overlaid_t {
        composite_t bare;
        cv::Mat_<cv::Vec4b> drawn;
    };
    static overlaid_t overlaid(double seconds, const korvane::view_interface_t::tracked_items_t& items) {
        overlaid_t result;
        result.bare = compose(seconds, &items, &result.drawn);
        return result;
    }

private:
    using texture_t = korvane::view_t::texture_reference_t;

    static composite_t compose(double seconds, const korvane::view_interface_t::tracked_items_t* items,
                               cv::Mat_<cv::Vec4b>* drawn = nullptr) {
        const korvane::schemas::view_t v = view("panorama_view_id");
        PlayerViewTransform loaded_view = loaded(v);
        loaded_view.set_viewport(Window(0.0f, 0.0f), {view_width, view_height}, false);
        korvane::view_t client(
            std::move(loaded_view),
            korvane::vulkan::render_context_t{{0, false, device()}, VK_FORMAT_R8G8B8A8_UNORM}, nullptr);
        client.calibrated_view.transform()([&](PlayerViewTransform& t) {
            t.set_display_mode(DisplayMode::simulated_ptz);
            client.calibrated_view.set_ptz(t, client.calibrated_view.default_ptz(DisplayMode::simulated_ptz),
                                           true);
        });

        std::vector<korvane::test::memory_segment_provider_t> streams;
        std::vector<korvane::segment_provider_t> providers;
        for (const std::string& name : v.streams) {
            streams.push_back(recorded_stream(name));
            providers.push_back(streams.back().provider());
        }
        const korvane::time_point_t at = korvane::time_point_t::from_seconds(seconds);
        std::vector<texture_t> textures;
        {
            player_t player(std::move(providers), korvane::time_point_t(180000), {10, 2, 5, 10},
                            korvane::vulkan_frame_context_t{0, true, device()});
            player.seek_to(at, false);
            auto step = player.frame_after_time(korvane::time_point_t(0), true, korvane::time_point_t(0));
            if (!std::holds_alternative<player_t::frames_type>(step))
                throw std::runtime_error(
                    "no frames at the time: seek error " +
                    std::string(korvane::enum_name(std::get<korvane::playback_error_t>(step).error)));
            for (auto& entry : std::get<player_t::frames_type>(step)) {
                auto* frame = std::get_if<player_t::frame_ptr>(&entry);
                if (!frame || !(*frame)->mapped_interval().contains(at))
                    throw std::runtime_error("a stream without its frame at the time");
                textures.push_back((*frame)->texture());
            }
        }
        client.set_textures(std::move(textures));
        client.set_color_calibration(
            data_at<korvane::schemas::color_calibration_t>(demo().at("color_stream"), seconds, 1));

        std::unique_ptr<korvane::offscreen_target_vulkan_t> target;
        client.with_scene([&](korvane::view_t::backend_t& backend, korvane::view_t::content_t&) {
            target = std::make_unique<korvane::offscreen_target_vulkan_t>(backend, view_width, view_height);
        });
        client.draw(true);
        composite_t result;
        if (items) {
            result.rgba = target->read_bgra().clone();
            client.drawing_options(
                [](korvane::view_drawing_options_t& o) { o.show_all_player_labels = true; });
            client.set_tracked_items(*items);
            client.draw(false);
        }
        client.with_scene([&](korvane::view_t::backend_t& backend, korvane::view_t::content_t&) {
            target->remove(backend);
            (items ? *drawn : result.rgba) = target->read_bgra().clone();
        });
        result.transform =
            client.calibrated_view.transform().read([](const PlayerViewTransform& t) { return t; });
        return result;
    }
};

TEST_F(DemoSiteEndToEnd, DefaultViewMatchesTheGeneratorsRenderOfItsVirtualCamera) {
    const composite_t& client = composite();
    ASSERT_EQ(client.rgba.cols, int(view_width));
    ASSERT_EQ(client.rgba.rows, int(view_height));
    const cv::Mat_<cv::Vec4b> reference =
        generator_render(virtual_camera(*client.transform, frame_seconds()));
    ASSERT_EQ(reference.size(), client.rgba.size());

    double squared = 0;
    std::size_t samples = 0;
    for (int y = 0; y < reference.rows; ++y)
        for (int x = 0; x < reference.cols; ++x) {
            if (reference(y, x)[3] != 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                const double d = double(client.rgba(y, x)[c]) - double(reference(y, x)[c]);
                squared += d * d;
            }
            samples += 3;
        }
    ASSERT_GT(samples, reference.total()) << "the pitch fills a good part of the default view";
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / double(samples), 1e-9));
    EXPECT_GE(psnr, 25.0);
    RecordProperty("psnr", std::to_string(psnr));
    if (psnr < 25.0 || std::getenv("KORVANE_KEEP_PICTURES")) {
        save_rgba(client.rgba, "demo_site_client");
        save_rgba(reference, "demo_site_generator");
    }
}

TEST_F(DemoSiteEndToEnd, TrackedPlayersProjectOntoTheirDiscsInTheClientsPicture) {
    const composite_t& client = composite();
    const PlayerViewTransform& t = *client.transform;
    const auto frame = data_at<korvane::schemas::sensor_frame_t>(demo().at("tracking_stream"),
                                                                 frame_seconds(), demo().at("fps"));
    ASSERT_EQ(frame.timestamp.count(), std::llround(frame_seconds() * 1000));
    const double radius = demo().at("disc_radius_metres").at("player");
    const json& team_rgb = demo().at("team_rgb");

    std::size_t checked = 0;
    for (const auto& item : frame.items) {
        if (item.metadata.is_ball)
            continue;
        const glm::vec2 at(item.framedata.position);
        // A disc that another one touches has no centre of its own in the picture.
        bool crowded = false;
        for (const auto& other : frame.items)
            crowded = crowded || (&other != &item &&
                                  glm::distance(glm::vec2(other.framedata.position), at) < 2 * radius + 1.0);
        if (crowded)
            continue;
        const glm::vec2 centre = t.to<Window>(Field(at));
        float reach = 0;
        for (const glm::vec2& step : {glm::vec2(1, 0), glm::vec2(0, 1)})
            reach = std::max(
                reach, glm::distance(glm::vec2(t.to<Window>(Field(at + float(radius) * step))), centre));
        const int search = int(std::ceil(reach)) + 4;
        if (centre.x < search || centre.y < search || centre.x > float(view_width) - search ||
            centre.y > float(view_height) - search)
            continue;
        const json& rgb = team_rgb.at(std::size_t(item.metadata.teamnr.value() - 1));
        const int strong = rgb[0] > rgb[2] ? 0 : 2;
        // The bounding box of the disc's colour around the projected point: its centre is the
        // disc's, whatever the shirt number inside covers.
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int y = int(centre.y) - search; y <= int(centre.y) + search; ++y)
            for (int x = int(centre.x) - search; x <= int(centre.x) + search; ++x) {
                const cv::Vec4b p = client.rgba(y, x);
                const int others = std::max(p[1], p[2 - strong]);
                if (p[strong] > 140 && p[strong] - others > 70) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
            }
        ASSERT_GE(x1, 0) << "no disc of player " << item.id << " near (" << centre.x << ", " << centre.y
                         << ")";
        const glm::vec2 disc((x0 + x1 + 1) / 2.0f, (y0 + y1 + 1) / 2.0f);
        EXPECT_LE(glm::distance(disc, centre), 3.0f)
            << "player " << item.id << " at field (" << at.x << ", " << at.y << "): marker (" << centre.x
            << ", " << centre.y << "), disc (" << disc.x << ", " << disc.y << ")";
        ++checked;
    }
    // The default view shows 70 m of the pitch's length: about half the players.
    EXPECT_GE(checked, 6u) << "players standing apart in view";
}

// The players of the tracking data at a time, as the host hands them to the view: each with its
// recent path and a marker colour that the picture does not have.
korvane::view_interface_t::tracked_items_t tracked_players(double seconds) {
    const int fps = demo().at("fps");
    const auto frame = data_at<korvane::schemas::sensor_frame_t>(demo().at("tracking_stream"), seconds, fps);
    korvane::view_interface_t::tracked_items_t items;
    for (const auto& item : frame.items) {
        if (item.metadata.is_ball)
            continue;
        korvane::tracked_item_render_info_t info;
        info.position = Field(glm::vec2(item.framedata.position));
        info.primary_color = {1, 0, 1};
        info.secondary_color = {1, 0, 1};
        info.label = item.id;
        info.is_pass_option = true;
        items[item.id] = info;
    }
    // Five seconds of history, newest first, as the tracking readers give it.
    for (int k = 0; k <= 5 * fps && seconds - double(k) / fps >= 0; k += 5) {
        const auto earlier = data_at<korvane::schemas::sensor_frame_t>(demo().at("tracking_stream"),
                                                                       seconds - double(k) / fps, fps);
        for (const auto& item : earlier.items)
            if (const auto found = items.find(item.id); found != items.end())
                found->second.history.push_back(Field(glm::vec2(item.framedata.position)));
    }
    return items;
}

bool magenta(const cv::Vec4b& p) {
    return p[0] > p[1] + 50 && p[2] > p[1] + 50;
}

int brightness(const cv::Vec4b& p) {
    return int(p[0]) + int(p[1]) + int(p[2]);
}

TEST_F(DemoSiteEndToEnd, MarkersLabelsAndTrailsFollowTheTrackingData) {
    // Late enough for five seconds of history each.
    for (const double seconds : {5.0, 7.5, frame_seconds()}) {
        SCOPED_TRACE(seconds);
        const auto items = tracked_players(seconds);
        const auto picture = overlaid(seconds, items);
        const PlayerViewTransform& t = *picture.bare.transform;
        const cv::Mat_<cv::Vec4b>& drawn = picture.drawn;
        ASSERT_EQ(drawn.size(), picture.bare.rgba.size());
        if (std::getenv("KORVANE_KEEP_PICTURES"))
            save_rgba(drawn, "demo_site_overlay_" + std::to_string(int(seconds)));

        std::size_t markers = 0, trails = 0;
        for (const auto& [id, item] : items) {
            const glm::vec2 at = item.position;
            bool crowded = false;
            for (const auto& [other_id, other] : items)
                crowded = crowded || (other_id != id && glm::distance(glm::vec2(other.position), at) < 4.0f);
            const glm::vec2 centre = t.to<Window>(Field(at));
            // Nor may another player's label cover the marker.
            for (const auto& [other_id, other] : items) {
                const glm::vec2 head = t.to<Window>(Model(other.position.x, other.position.y, 2.3f));
                crowded = crowded || (other_id != id && std::abs(head.x - centre.x) < 40 &&
                                      head.y < centre.y + 10 && head.y > centre.y - 60);
            }
            float reach = 0;
            for (const glm::vec2& step :
                 {glm::vec2(1, 0), glm::vec2(0, 1), glm::vec2(-1, 0), glm::vec2(0, -1)})
                reach = std::max(reach, glm::distance(glm::vec2(t.to<Window>(Field(at + step))), centre));
            const int search = int(std::ceil(reach)) + 3;
            if (crowded || centre.x < 40 || centre.y < 80 || centre.x > float(view_width) - 40 ||
                centre.y > float(view_height) - search || reach < 8)
                continue;
            // Above the ring stands the label, whose pointer reaches down to the head.
            const glm::vec2 head = t.to<Window>(Model(at.x, at.y, 2.3f));
            // The ring's extent: across, its left and right ends lie level with its centre; its top
            // is open.
            int x0 = 1 << 30, x1 = -1, y1 = -1;
            const int top = std::max(int(centre.y) - search, int(head.y) + 2);
            for (int y = top; y <= int(centre.y) + search; ++y)
                for (int x = int(centre.x) - search; x <= int(centre.x) + search; ++x)
                    if (magenta(drawn(y, x))) {
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x);
                        y1 = std::max(y1, y);
                    }
            ASSERT_GE(x1, 0) << "no marker of player " << id << " near (" << centre.x << ", " << centre.y
                             << ")";
            float level = 0;
            int ends = 0;
            for (int y = top; y <= int(centre.y) + search; ++y)
                for (const int x : {x0, x1})
                    if (magenta(drawn(y, x))) {
                        level += float(y) + 0.5f;
                        ++ends;
                    }
            const glm::vec2 ring((x0 + x1 + 1) / 2.0f, level / float(ends));
            EXPECT_LE(glm::distance(ring, centre), 2.0f)
                << "player " << id << ": marker (" << ring.x << ", " << ring.y << "), position (" << centre.x
                << ", " << centre.y << ")";
            // The label's box above: the darkened marker colour, with white text in it.
            std::size_t box = 0, text = 0;
            for (int y = std::max(0, int(head.y) - 30); y < int(head.y); ++y)
                for (int x = std::max(0, int(head.x) - 25); x < std::min(int(view_width), int(head.x) + 25);
                     ++x) {
                    box += magenta(drawn(y, x));
                    text += brightness(drawn(y, x)) > 450;
                }
            EXPECT_GT(box, 20u) << "label box of player " << id;
            EXPECT_GT(text, 2u) << "label text of player " << id;
            ++markers;

            // The trail lightens the picture along the path, away from the marker and from its
            // end, where it fades out over its last 2 m.
            float total = 0;
            for (std::size_t k = 1; k < item.history.size(); ++k)
                total += glm::distance(glm::vec2(item.history[k - 1]), glm::vec2(item.history[k]));
            float along = 0;
            for (std::size_t k = 1; k < item.history.size(); ++k) {
                along += glm::distance(glm::vec2(item.history[k - 1]), glm::vec2(item.history[k]));
                const glm::vec2 past = item.history[k];
                if (along < 1.5f || glm::distance(past, at) < 1.5f)
                    continue;
                if (along > total - 2.2f)
                    break;
                const glm::vec2 p = t.to<Window>(Field(past));
                if (p.x < 2 || p.y < 2 || p.x > float(view_width) - 3 || p.y > float(view_height) - 3)
                    break;
                int lighter = 0;
                for (int y = int(p.y) - 1; y <= int(p.y) + 1; ++y)
                    for (int x = int(p.x) - 1; x <= int(p.x) + 1; ++x)
                        lighter =
                            std::max(lighter, brightness(drawn(y, x)) - brightness(picture.bare.rgba(y, x)));
                EXPECT_GT(lighter, 60)
                    << "trail of player " << id << " at field (" << past.x << ", " << past.y << ")";
                ++trails;
                break;
            }
        }
        EXPECT_GE(markers, 4u) << "players standing apart in view";
        EXPECT_GE(trails, 2u) << "players that moved";
    }
}

} // namespace
