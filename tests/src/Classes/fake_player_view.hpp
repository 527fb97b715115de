/*
 * Commands from the player append one text line each to a journal, while queries answer from
 * fields the test can set, so a test can steer the player and then compare the lines it caused.
 * Single flags are atomics; the other values sit behind the view's mutex, and the journal has a
 * mutex of its own. No method holds both locks at once, so they cannot deadlock against each
 * other. The journal is owned through a shared pointer and can outlive the view.
 */
#pragma once

// A player view that draws nothing and records what its player asks of it, in order, from any
// thread.

#include "Classes/GLPlayerView.hpp"

#include <boost/format.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::test {

class fake_player_view_t : public GLPlayerView {
public:
    // The arguments of one prepareWithView call, apart from the stream count, which goes into
    // `streams`.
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
            // Taken before the move below, which leaves `view` null. The list does not own the
            // view, so an entry is valid only as long as the player keeps its view.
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
    bool hasFieldCalibration() const override { return calibrated; }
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
            // The lock ends before note() is called, which keeps the two mutexes from nesting. The
            // value is stored before the event is written, so a test that waits for the event can
            // then read the new mode.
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
            // An explicit count wins over the view's own: for a view with 4 streams, nullopt gives
            // 4 and an explicit 2 gives 2.
            streams = num_streams.value_or(view.streams.size());
        }
        note("prepare " + view.name);
    }
    void showOverview() override { note("overview"); }
    void addTarget(const my_vulkan::helpers::render_target_t&) override { note("add target"); }
    void removeTarget(const my_vulkan::helpers::render_target_t&) override { note("remove target"); }
    bool hasView() const override { return has_view; }
    std::size_t numStreams() const override {
        // Read once into `fixed`, so the value tested is the value returned even if the test
        // changes it meanwhile. 0 is a real answer of no streams; the initial -1 falls through to
        // the prepared count.
        if (const long fixed = fixed_streams; fixed >= 0)
            return static_cast<std::size_t>(fixed);
        std::lock_guard lock(mutex);
        return streams;
    }
    // Answers as `complete` says, and notes the time in seconds.
    bool consumeVideo(const NewScrubber::frames_type& frames, time_point_t time,
                      const std::optional<schemas::color_calibration_t>& calibration) override {
        // Time counts in ticks, 90000 to the second. The cast comes before the division, since
        // whole numbers would lose the fraction: two frames at 135000 ticks read "consume 2 at
        // 1.500".
        note((boost::format("consume %d at %.3f%s") % frames.size() %
              (static_cast<double>(time.count()) / 90000) % (calibration ? " calibrated" : ""))
                 .str());
        return complete;
    }
    void processTrackingDataFrame(const std::shared_ptr<TrackingDataFrame>& frame,
                                  const std::vector<TrackedItem>& items) override {
        // The number is how many items were passed, not an id: a null frame with three items gives
        // "tracking none follow 3".
        note((boost::format("tracking %s follow %d") % (frame ? "frame" : "none") % items.size()).str());
    }
    bool isFadedOut() const override { return faded; }
    bool isBirdviewVisible() const override { return birdview; }
    // Flips `birdview` as a calibrated view's gestures would.
    bool toggleBirdview() override {
        // Noted ahead of the calibration check, so a refused toggle is in the journal too.
        note("toggle birdview");
        // Without calibration the answer is false whatever `birdview` holds, and the flag keeps
        // its value.
        if (!calibrated)
            return false;
        birdview = !birdview;
        return birdview;
    }
    std::optional<std::array<float, 3>> getPTZ() const override {
        std::lock_guard lock(mutex);
        return ptz;
    }
    // Called by the test rather than the player, so it leaves no line in the journal; set_movement
    // and set_scene do the same.
    void set_ptz(std::optional<std::array<float, 3>> value) {
        std::lock_guard lock(mutex);
        ptz = value;
    }
    void setEnable_joystick(bool enabled) override { note(enabled ? "joystick on" : "joystick off"); }
    glm::vec3 getPTZMovement() const override {
        std::lock_guard lock(mutex);
        return movement;
    }
    void set_movement(glm::vec3 value) {
        std::lock_guard lock(mutex);
        movement = value;
    }
    // Only notes the call. The object keeps answering until its owner frees it.
    void destroy() override { note("destroy"); }
    CameraViewOptions& options() override { return view_options; }
    std::shared_ptr<view_t> getCppView() const override {
        std::lock_guard lock(mutex);
        return cpp_view;
    }
    std::shared_ptr<PlayerViewController> getCppViewUI() const override {
        std::lock_guard lock(mutex);
        return cpp_view_ui;
    }
    // A real scene and controller for the player's operations on drawn shapes.
    void set_scene(std::shared_ptr<view_t> view, std::shared_ptr<PlayerViewController> controller) {
        // Both pointers change under one lock. Until a scene is set, the two getters return null.
        std::lock_guard lock(mutex);
        cpp_view = std::move(view);
        cpp_view_ui = std::move(controller);
    }
    // The tests make their clocks over scripted players, which need no device.
    my_vulkan::device_t& device() override { throw std::logic_error("the fake player view has no device"); }
    VkFormat getColorFormat() const override { return VK_FORMAT_R8G8B8A8_UNORM; }
    unsigned getDepth() const override { return 3; }

    // What it was asked, also after it went.
    struct journal_t {
        // Mutable so that read() can lock a const journal, which is what journal() hands out.
        mutable std::mutex mutex;
        std::vector<std::string> events;
        // Returns a copy, because a reference would be read after the lock is released, while
        // another thread may be appending.
        std::vector<std::string> read() const {
            std::lock_guard lock(mutex);
            return events;
        }
    };

    std::vector<std::string> events() const { return log->read(); }
    // Take this while the view still exists; the pointer then keeps the events readable after the
    // view is gone, including a final "destroy".
    std::shared_ptr<const journal_t> journal() const { return log; }
    // Empties the events and the preparations only. The current view, the stream count, the drag
    // mode and the flags stay, so the player still sees a prepared view.
    void clear() {
        {
            std::lock_guard lock(log->mutex);
            log->events.clear();
        }
        std::lock_guard lock(mutex);
        prepared.clear();
    }
    std::vector<prepared_t> preparations() const {
        std::lock_guard lock(mutex);
        return prepared;
    }

    // Const, so other threads can read it without the mutex, as the refresh thread of
    // linked_view_t does.
    const config_t config;
    // What the view answers its player.
    std::atomic<bool> complete{true};
    std::atomic<bool> faded{false};
    // True from the start, although getCurrentView() stays empty until the first prepareWithView.
    std::atomic<bool> has_view{true};
    std::atomic<bool> birdview{false};
    std::atomic<bool> calibrated{false};
    // At 0 or more: the stream count it reports whatever it was prepared for.
    std::atomic<long> fixed_streams{-1};

private:
    // Locks the journal itself, so a caller must not already hold `log->mutex`: std::mutex cannot
    // be locked twice by one thread.
    void note(std::string event) {
        std::lock_guard lock(log->mutex);
        log->events.push_back(std::move(event));
    }

    // Guards `prepared` and the members after it up to `cpp_view_ui`. Mutable because the const
    // getters lock it.
    mutable std::mutex mutex;
    // Made with the view and not replaced later, so the pointer itself is read without a lock;
    // only its contents need one.
    std::shared_ptr<journal_t> log = std::make_shared<journal_t>();
    std::vector<prepared_t> prepared;
    std::optional<schemas::view_t> current_view;
    int drag_mode = 0;
    std::optional<std::array<float, 3>> ptz;
    glm::vec3 movement{0.0f};
    std::size_t streams = 0;
    std::shared_ptr<view_t> cpp_view;
    std::shared_ptr<PlayerViewController> cpp_view_ui;
    CameraViewOptions view_options;
};

} // namespace korvane::test
