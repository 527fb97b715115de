#pragma once

// A relay consumer without a socket, for the live sources: records every start and hands the
// messages a test pushes to the latest consumer's callback. Must outlive the source it serves.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/log.hpp"
#include "videotools/scrubber/sensors/sensor_relay_link.hpp"

namespace korvane::test {

template <typename T> class fake_relay_t {
public:
    using link_t = sensor_relay_link_t<T>;

    typename link_t::factory_t factory() {
        return [this](typename link_t::callback_t callback) -> std::shared_ptr<void> {
            std::lock_guard<std::mutex> lock(_mutex);
            _callbacks.push_back(std::move(callback));
            return std::make_shared<int>(0);
        };
    }
    std::size_t starts() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _callbacks.size();
    }
    // False before the first start.
    bool send(T value) { return deliver(typename link_t::result_t(std::move(value))); }
    bool fail(std::string error) { return deliver(typename link_t::result_t(std::move(error))); }

private:
    bool deliver(typename link_t::result_t result) {
        typename link_t::callback_t callback;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_callbacks.empty())
                return false;
            callback = _callbacks.back();
        }
        callback(std::move(result));
        return true;
    }

    mutable std::mutex _mutex;
    std::vector<typename link_t::callback_t> _callbacks;
};

// A system clock that moves only when told, in microseconds.
struct fake_clock_t {
    std::shared_ptr<std::atomic<long long>> now =
        std::make_shared<std::atomic<long long>>(1'700'000'000'000'000);

    std::function<log_time_point_t()> clock() const {
        return [now = now] { return log_time_point_t(std::chrono::microseconds(now->load())); };
    }
    void advance(std::chrono::microseconds step) const { *now += step.count(); }
};

} // namespace korvane::test
