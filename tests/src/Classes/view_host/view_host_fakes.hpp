/*
 * Supplies the view host tests with recording fakes, hand-made frames and ready-built views. The
 * fakes plug into a player view through its delegate and controller interfaces and write what they
 * receive into public members, which a test reads once the calls have been made. Those members
 * have no lock, so reading and recording must not overlap between threads. The frame classes feed
 * the view's video path, and the functions at the end build a window, a view description or a
 * complete renderer view around real components.
 */
#pragma once

// What the view host tests drive the player view with: a delegate answering from a script, a
// controller that notes what it was told, frames without pictures and the demo site's views.

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/PlayerViewController.hpp"
#include "Classes/RendererDelegate.hpp"
#include "Classes/VulkanGraphics.hpp"

#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "renderer/view.hpp"
#include "schemas/view.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/demo_site.hpp"
#include "transforms/load_perspective.hpp"
#include "videotools/scrubber/frames/render_context.hpp"

#include <nlohmann/json.hpp>

#include <QQuickWindow>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace view_host_test {

struct scripted_delegate_t : RendererDelegate {
    std::deque<bool> answers;
    std::vector<std::pair<double, double>> asked;

    // Notes the request before looking at the script, so requests past the script's end are still
    // recorded and answered with false. With answers {true, false}, a third call returns false and
    // leaves three entries in `asked`.
    bool prepareRendering(double timestamp, double step) override {
        asked.emplace_back(timestamp, step);
        if (answers.empty())
            return false;
        // Copied out first: popping destroys the element that front() refers to.
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Playhead, draw and animation calls are recorded in order of arrival, while the zoom and follow
// calls do nothing and the two state queries stay false. Annotations make a round trip: the getter
// returns a copy of what was last set, or an empty value before that.
struct noted_controller_t : PlayerViewController {
    std::vector<float> advanced;
    std::vector<korvane::time_point_t> playheads;
    int draws = 0;
    std::any drawings;

    void notify_playhead(korvane::time_point_t time) override { playheads.push_back(time); }
    void notify_draw() override { ++draws; }
    void advance_animation(float dt) override { advanced.push_back(dt); }
    void zoom_center_by(float, bool) override {}
    void stop_following() override {}
    void follow_ptz(std::optional<glm::vec3>, bool, float) override {}
    void follow_item(korvane::coordinates::Field) override {}
    bool is_following_gyro() const override { return false; }
    bool is_birdview_visible() const override { return false; }
    void connect(boost::asio::io_context&, const korvane::server_config_t&) override {}
    void disconnect() override {}
    std::any annotations() const override { return drawings; }
    void set_annotations(std::any annotations) override { drawings = std::move(annotations); }
};

// The controllers a view made, newest last.
struct controllers_t {
    // The list lives behind a shared pointer because the factory keeps its own reference to it.
    // Copies of this struct and factories already handed to a view therefore all append to the
    // same list, even after the struct itself is gone.
    std::shared_ptr<std::vector<std::shared_ptr<noted_controller_t>>> made =
        std::make_shared<std::vector<std::shared_ptr<noted_controller_t>>>();
    PlayerViewController::factory_t factory() const {
        return [made = made](std::shared_ptr<korvane::view_t>, korvane::field_type_t) {
            made->push_back(std::make_shared<noted_controller_t>());
            return made->back();
        };
    }
    // Needs at least one controller made; back() on an empty vector is undefined.
    noted_controller_t& last() const { return *made->back(); }
};

class blank_frame_t : public korvane::generic_scrubber_frame_t<VkDescriptorImageInfo> {
public:
    blank_frame_t() : generic_scrubber_frame_t({0, 1500, 90000}, {}) {}
    // Returns a value-initialised description, with no picture behind it.
    korvane::generic_color_texture_info_t<VkDescriptorImageInfo> texture() override { return {}; }
};

inline korvane::frame_ptr_t<VkDescriptorImageInfo> frame() {
    return std::make_shared<blank_frame_t>();
}

// A frame whose picture is a small texture of one grey, for views that really draw.
class grey_frame_t : public korvane::generic_scrubber_frame_t<VkDescriptorImageInfo> {
public:
    static constexpr VkExtent2D extent{16, 16};

    // A row holds 16 pixels of 4 bytes, hence the pitch of 64 bytes. The upload buffer is 16 * 16
    // * 4 = 1024 bytes, each set to the grey value, so the fourth channel carries it too.
    grey_frame_t(my_vulkan::device_t& device, my_vulkan::command_pool_t& pool, std::uint8_t grey)
        : generic_scrubber_frame_t({0, 1500, 90000}, {}), _picture(device, extent, 4, extent.width * 4) {
        const std::vector<std::uint8_t> pixels(std::size_t(extent.width) * extent.height * 4, grey);
        _picture.upload(pool, pixels.data(), pixels.size(), false);
    }
    // The descriptor refers to the texture this frame owns, so the frame has to stay alive until
    // the draws that sample it have finished.
    korvane::generic_color_texture_info_t<VkDescriptorImageInfo> texture() override {
        korvane::generic_color_texture_info_t<VkDescriptorImageInfo> info;
        info.main_texture = _picture.descriptor();
        info.main_extent = {extent.width, extent.height};
        return info;
    }

private:
    my_vulkan::helpers::texture_image_t _picture;
};

// Real view items, the newest noted in `made`.
inline GLPlayerView::factory_t noting_factory(GLPlayerViewItem*& made) {
    return [&made](GLPlayerView::config_t config) {
        auto view = std::make_unique<GLPlayerViewItem>(config);
        // Taken before the move below, which leaves `view` null.
        made = view.get();
        return std::unique_ptr<GLPlayerView>(std::move(view));
    };
}

// A small window on the process's graphics, shown once, with the view filling it: the item
// has a size once the scene has synchronised.
inline std::unique_ptr<QQuickWindow> shown_window_for(GLPlayerViewItem& view, QSize size = {320, 180}) {
    auto window = std::make_unique<QQuickWindow>();
    VulkanGraphics::shared()->adopt(*window);
    window->resize(size);
    view.setParentItem(window->contentItem());
    view.setSize(QSizeF(size));
    // The count outlives this call: the connection fires on the render thread for as long as the
    // window lives.
    auto swapped = std::make_shared<std::atomic<int>>(0);
    // The direct connection runs the lambda on the emitting thread, without waiting for the main
    // thread's event loop; that is why the count is atomic.
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(), [swapped] { ++*swapped; },
        Qt::DirectConnection);
    window->show();
    if (!korvane::test::eventually_with_events([&] { return *swapped > 0; }))
        throw std::runtime_error("the window showed no frame");
    return window;
}

// The short demo site's panorama (several cameras) or its single camera's view.
inline korvane::schemas::view_t demo_view(bool panorama) {
    for (const auto& entry :
         std::filesystem::directory_iterator(korvane::test::short_demo_site() / "api/v2/views")) {
        std::ifstream in(entry.path());
        auto view = nlohmann::json::parse(in).at("json").get<korvane::schemas::view_t>();
        if (view.is_pano() == panorama)
            return view;
    }
    throw std::runtime_error("the demo site lacks that view");
}

// The demo panorama without pictures, at that viewport: six tracked players' markers and labels.
inline std::unique_ptr<korvane::view_t> markers_view(my_vulkan::device_t& device, std::uint32_t width,
                                                     std::uint32_t height) {
    // Viewport and display mode are set while the transform is still a local; it is moved into the
    // view below, and later changes go through `calibrated_view`.
    auto transform = korvane::load_perspective(demo_view(true), std::nullopt, {}, {});
    transform.set_viewport({0.0f, 0.0f}, {width, height}, false);
    transform.set_display_mode(Coordinates::DisplayMode::simulated_ptz);
    auto view = std::make_unique<korvane::view_t>(
        std::move(transform), korvane::vulkan::render_context_t{{0, true, device}, VK_FORMAT_R8G8B8A8_UNORM},
        std::make_shared<korvane::view_backend_vulkan_t::shared_resource_t>(device));
    // Starts the camera at the default position for the same display mode that was set on the
    // transform.
    view->calibrated_view.transform()([&](Coordinates::PlayerViewTransform& t) {
        view->calibrated_view.set_ptz(
            t, view->calibrated_view.default_ptz(Coordinates::DisplayMode::simulated_ptz), true);
    });
    view->drawing_options([](korvane::view_drawing_options_t& o) {
        o.show_all_player_markers = true;
        o.show_all_player_labels = true;
    });
    korvane::view_interface_t::tracked_items_t items;
    for (int i = 0; i < 6; ++i) {
        korvane::tracked_item_render_info_t item;
        // The players stand on a diagonal through the field's origin: player 0 at (-20, -10),
        // player 5 at (20, 10), with green rising from 0 to 1 so that each marker has its own
        // colour.
        item.position = korvane::coordinates::Field(float(i * 8 - 20), float(i * 4 - 10));
        item.primary_color = {1.0f, 0.2f * float(i), 0.1f};
        item.secondary_color = {1, 1, 1};
        item.label = "Player " + std::to_string(i);
        items.emplace("p" + std::to_string(i), item);
    }
    view->set_tracked_items(items);
    return view;
}

} // namespace view_host_test
