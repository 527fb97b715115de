#pragma once

// A fake player view with a stand-in display link: its own thread refreshes the player until the
// view goes, as a real one does.

#include "src/Classes/fake_player_view.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace korvane::test {

// A player view whose display link refreshes its player until the view goes, as a real one does.
class linked_view_t : public korvane::test::fake_player_view_t {
public:
    // Each refresh steps the clock by `step` seconds. With `shown`, the refreshes begin once it
    // is true, as a real view's begin once it is in a window.
    explicit linked_view_t(config_t config, double step = 0.1,
                           std::shared_ptr<const std::atomic<bool>> shown = nullptr)
        : fake_player_view_t(std::move(config)), link([this, step, shown] {
              while (shown && !*shown && !stopping)
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              double time = 0;
              while (!stopping) {
                  time += step;
                  this->config.renderer_delegate->prepareRendering(time, step);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~linked_view_t() override { stop(); }
    // As a real view's: the display link stops, and no refresh comes after.
    void destroy() override {
        fake_player_view_t::destroy();
        stop();
    }

private:
    void stop() {
        stopping = true;
        if (link.joinable() && link.get_id() != std::this_thread::get_id())
            link.join();
    }

    std::atomic<bool> stopping{false};
    std::thread link;
};

} // namespace korvane::test
