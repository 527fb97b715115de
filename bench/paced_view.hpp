#pragma once

// A player view that draws nothing and whose display link refreshes its player at 60 Hz from a
// thread of its own until the view goes, counting the refreshes.

#include "src/Classes/fake_player_view.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace bench {

class paced_view_t : public korvane::test::fake_player_view_t {
public:
    explicit paced_view_t(config_t config, std::atomic<long>& refreshes)
        : fake_player_view_t(std::move(config)), _refreshes(refreshes), _link([this] {
              const auto step = std::chrono::duration<double>(1.0 / 60);
              auto next = std::chrono::steady_clock::now();
              double time = 0;
              while (!_stopping) {
                  next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
                  std::this_thread::sleep_until(next);
                  time += step.count();
                  this->config.renderer_delegate->prepareRendering(time, step.count());
                  ++_refreshes;
              }
          }) {}
    ~paced_view_t() override { stop(); }
    void destroy() override {
        fake_player_view_t::destroy();
        stop();
    }

private:
    void stop() {
        _stopping = true;
        if (_link.joinable() && _link.get_id() != std::this_thread::get_id())
            _link.join();
    }

    std::atomic<long>& _refreshes;
    std::atomic<bool> _stopping{false};
    std::thread _link;
};

} // namespace bench
