#pragma once

// The core's gesture and animation controller as the view host drives it: one per prepared
// view, over that view, with the drawing tools' colours from the settings.

#include "Classes/PlayerViewController.hpp"

#include "renderer/player_view_ui.hpp"

#include <any>
#include <memory>
#include <optional>

class PlayerViewUI : public PlayerViewController {
public:
    using color_provider_t = korvane::player_view_ui_t::color_provider_t;

    PlayerViewUI(std::shared_ptr<korvane::view_t> view, korvane::field_type_t field_type,
                 color_provider_t colors = default_colors);

    // Controllers with the settings' colours.
    static factory_t factory();
    // Red over white, each at half alpha, whatever the shape.
    static korvane::player_view_ui_t::color_pair_t default_colors(korvane::Shape shape);

    // The tools and gestures beyond what the host drives.
    korvane::player_view_ui_t& controller() { return _ui; }

    void notify_playhead(korvane::time_point_t time) override { _ui.notify_playhead(time); }
    void notify_draw() override { _ui.notify_draw(); }
    void advance_animation(float dt) override { _ui.advance_animation(dt); }
    void zoom_center_by(float factor, bool smooth) override { _ui.zoom_center_by(factor, smooth); }
    void stop_following() override { _ui.stop_following(); }
    void follow_ptz(std::optional<glm::vec3> target, bool follow_zoom, float period) override {
        _ui.follow_ptz(target, follow_zoom, period);
    }
    void follow_item(korvane::coordinates::Field position) override { _ui.follow_item(position); }
    bool is_following_gyro() const override { return _ui.is_following_gyro(); }
    bool is_birdview_visible() const override { return _ui.is_birdview_visible(); }
    void connect(boost::asio::io_context& io_context, const korvane::server_config_t& server) override {
        _ui.connect(io_context, server);
    }
    void disconnect() override { _ui.disconnect(); }
    // The annotations' handles into the view's store, as a list of them.
    std::any annotations() const override;
    // Anything but such a list is no annotations.
    void set_annotations(std::any annotations) override;
    korvane::player_view_ui_t* gestures() override { return &_ui; }

private:
    // Mutable: its queries that take its own lock are not const.
    mutable korvane::player_view_ui_t _ui;
};
