#pragma once

// A player view that draws nothing and records what its player asks of it, in order, from any
// thread.

#include "Classes/GLPlayerView.hpp"

#include <boost/format.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::test {

class fake_player_view_t : public GLPlayerView {
public:
    struct prepared_t {
        schemas::view_t view;
        std::optional<glm::vec2> court_size;
        field_type_t field_type = field_type_t::soccer;
        bool keep_shapes = false;
    };

    explicit fake_player_view_t(config_t config) : config(std::move(config)) {}

    // A factory whose views the test reaches through `made`.
    static factory_t factory(std::shared_ptr<std::vector<fake_player_view_t*>> made) {
        return [made](config_t config) {
            auto view = std::make_unique<fake_player_view_t>(std::move(config));
            made->push_back(view.get());
            return std::unique_ptr<GLPlayerView>(std::move(view));
        };
    }

    void connect(const server_config_t& server, boost::asio::io_context* io_context) override {
        note("connect " + server.to_string() + (io_context ? "" : " without context"));
    }
    std::optional<schemas::view_t> getCurrentView() const override {
        std::lock_guard lock(mutex);
        return current_view;
    }
    bool hasFieldCalibration() const override { return false; }
    bool hasColorCorrection() const override { return true; }
    void setFixedAspectRatio(float aspect_ratio) override {
        note((boost::format("aspect %.4f") % aspect_ratio).str());
    }
    void suspend() override { note("suspend"); }
    void resume() override { note("resume"); }
    int dragMode() const override {
        std::lock_guard lock(mutex);
        return drag_mode;
    }
    void setDragMode(int mode) override {
        {
            std::lock_guard lock(mutex);
            drag_mode = mode;
        }
        note("drag mode " + std::to_string(mode));
    }
    void prepareWithView(const schemas::view_t& view, std::optional<glm::vec2> court_size,
                         field_type_t field_type, bool keep_shapes,
                         std::optional<std::size_t> num_streams) override {
        {
            std::lock_guard lock(mutex);
            current_view = view;
            prepared.push_back({view, court_size, field_type, keep_shapes});
        }
        note("prepare " + view.name);
    }
    void showOverview() override { note("overview"); }
    void addTarget(const my_vulkan::helpers::render_target_t&) override { note("add target"); }
    CameraViewOptions& options() override { return view_options; }
    // The tests make their clocks over scripted players, which need no device.
    my_vulkan::device_t& device() override { throw std::logic_error("the fake player view has no device"); }
    unsigned getDepth() const override { return 3; }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex);
        return log;
    }
    void clear() {
        std::lock_guard lock(mutex);
        log.clear();
        prepared.clear();
    }
    std::vector<prepared_t> preparations() const {
        std::lock_guard lock(mutex);
        return prepared;
    }

    const config_t config;

private:
    void note(std::string event) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(event));
    }

    mutable std::mutex mutex;
    std::vector<std::string> log;
    std::vector<prepared_t> prepared;
    std::optional<schemas::view_t> current_view;
    int drag_mode = 0;
    CameraViewOptions view_options;
};

} // namespace korvane::test
