#pragma once

// Stand-ins for what a session player reaches beyond its view: an audio output that records how
// it is driven (and, when asked, pulls on a thread of its own as a real one does) and external
// monitors that record the player's registrations.

#include "Classes/ExternalMonitorTargets.hpp"

#include "videotools/audio_output.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvane::test {

class recorded_audio_outputs_t {
public:
    struct start_t {
        decoded_audio_t::format_t format;
        float rate = 0;
    };
    struct record_t {
        std::vector<start_t> starts;
        int stops = 0;
        bool released = false;
        std::size_t pulls_with_audio = 0;
    };

    // Outputs whose pull runs on their own thread while started.
    explicit recorded_audio_outputs_t(bool pulling = false) : pulling(pulling) {}

    std::function<std::unique_ptr<audio_output_t>()> factory() {
        return [this] {
            std::lock_guard lock(state->mutex);
            state->records.emplace_back();
            return std::unique_ptr<audio_output_t>(
                std::make_unique<output_t>(state, state->records.size() - 1, pulling));
        };
    }
    std::vector<record_t> records() const {
        std::lock_guard lock(state->mutex);
        return state->records;
    }

private:
    struct state_t {
        mutable std::mutex mutex;
        std::vector<record_t> records;
    };

    class output_t : public audio_output_t {
    public:
        output_t(std::shared_ptr<state_t> state, std::size_t index, bool pulling)
            : state(std::move(state)), index(index), pulling(pulling) {}
        ~output_t() override {
            stop_thread();
            std::lock_guard lock(state->mutex);
            state->records[index].released = true;
        }
        void start(const decoded_audio_t::format_t& format, callback_t pull, float rate) override {
            {
                std::lock_guard lock(state->mutex);
                state->records[index].starts.push_back({format, rate});
            }
            running = true;
            if (pulling)
                thread = std::thread([this, pull = std::move(pull)] {
                    while (running) {
                        if (pull()) {
                            std::lock_guard lock(state->mutex);
                            ++state->records[index].pulls_with_audio;
                        }
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
        }
        bool started() const override { return running; }
        // Waits for the pulling thread, as a real output waits for its callback.
        void stop() override {
            stop_thread();
            std::lock_guard lock(state->mutex);
            ++state->records[index].stops;
        }

    private:
        void stop_thread() {
            running = false;
            if (thread.joinable())
                thread.join();
        }

        std::shared_ptr<state_t> state;
        std::size_t index;
        bool pulling;
        std::atomic<bool> running{false};
        std::thread thread;
    };

    bool pulling;
    std::shared_ptr<state_t> state = std::make_shared<state_t>();
};

// Screens the test connects and disconnects by calling the registered callbacks.
class recorded_monitor_t : public ExternalMonitorTargets {
public:
    void addRenderTarget(target_callback_t add, target_callback_t destroyed) override {
        std::lock_guard lock(mutex);
        ++registrations;
        on_add = std::move(add);
        on_destroyed = std::move(destroyed);
    }
    void removeRenderTarget() override {
        std::lock_guard lock(mutex);
        ++removals;
        on_add = nullptr;
        on_destroyed = nullptr;
    }
    // What a registration left, for the test to call as a screen would.
    std::pair<target_callback_t, target_callback_t> callbacks() const {
        std::lock_guard lock(mutex);
        return {on_add, on_destroyed};
    }
    int registration_count() const {
        std::lock_guard lock(mutex);
        return registrations;
    }
    int removal_count() const {
        std::lock_guard lock(mutex);
        return removals;
    }

private:
    mutable std::mutex mutex;
    int registrations = 0;
    int removals = 0;
    target_callback_t on_add;
    target_callback_t on_destroyed;
};

} // namespace korvane::test
