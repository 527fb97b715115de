#include "Classes/JoystickTrackSender.hpp"

#include "Classes/JoystickSample.hpp"
#include "networking/sync/sensor_data_relay.hpp"
#include "utils/log.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace {

// How often the sender's thread looks while samples come, and after how many empty looks it
// waits to be scheduled again.
constexpr auto poll_period = std::chrono::milliseconds(20);
constexpr int quiet_polls = 25;

} // namespace

struct JoystickTrackSender::state_t : std::enable_shared_from_this<state_t> {
    using timer_t = boost::asio::steady_timer;

    struct sample_t {
        long long milliseconds = 0;
        std::int64_t sent_at = 0;
        ptz_t ptz{};
    };

    state_t(korvane::sensor_data_sender_t* s, boost::asio::any_io_executor e)
        : sender(s), executor(std::move(e)) {}

    // The producer writes `tail`, the consumers (the sender's thread, or whoever closes or
    // releases) `head` under `consumer_mutex`.
    std::array<sample_t, capacity> ring{};
    std::atomic<std::size_t> head{0};
    std::atomic<std::size_t> tail{0};
    // A drain chain runs or is queued.
    std::atomic<bool> scheduled{false};
    std::atomic<std::uint64_t> dropped{0};
    std::mutex consumer_mutex;
    // Emptied when the owner goes: the chain then ends.
    korvane::sensor_data_sender_t* sender;
    boost::asio::any_io_executor executor;
    // The sender's thread only.
    int quiet = 0;

    bool push(long long milliseconds, const ptz_t& ptz) {
        const std::size_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) >= capacity) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        ring[t % capacity] = sample_t{milliseconds, korvane::sensor_data_relay::utc_milliseconds_now(), ptz};
        // Sequentially consistent with the chain's end, which clears `scheduled` and then looks at
        // `tail`: one of the two sees the other.
        tail.store(t + 1);
        if (!scheduled.load() && !scheduled.exchange(true))
            boost::asio::post(executor, [self = shared_from_this()] { self->start(); });
        return true;
    }

    // With `consumer_mutex` held: true when something went out.
    bool drain_locked() {
        if (const auto lost = dropped.exchange(0, std::memory_order_relaxed))
            korvane::log_message(boost::format("joystick samples dropped: %d") % lost);
        if (!sender)
            return false;
        std::size_t h = head.load(std::memory_order_relaxed);
        const std::size_t t = tail.load(std::memory_order_acquire);
        if (h == t)
            return false;
        for (; h != t; ++h) {
            const sample_t sample = ring[h % capacity];
            head.store(h + 1, std::memory_order_release);
            sender->send(nlohmann::json(joystick_sample(sample.milliseconds, sample.ptz)), sample.sent_at);
        }
        return true;
    }

    void flush() {
        std::lock_guard lock(consumer_mutex);
        drain_locked();
    }

    void start() {
        quiet = 0;
        poll(std::make_shared<timer_t>(executor));
    }

    void poll(const std::shared_ptr<timer_t>& timer) {
        {
            std::lock_guard lock(consumer_mutex);
            if (!sender)
                return;
            quiet = drain_locked() ? 0 : quiet + 1;
        }
        if (quiet >= quiet_polls) {
            scheduled.store(false);
            // A sample that came meanwhile either scheduled a chain of its own or is this one's.
            if (tail.load() == head.load() || scheduled.exchange(true))
                return;
            quiet = 0;
        }
        timer->expires_after(poll_period);
        timer->async_wait([self = shared_from_this(), timer](const boost::system::error_code& error) {
            if (!error)
                self->poll(timer);
        });
    }
};

JoystickTrackSender::JoystickTrackSender(std::shared_ptr<korvane::sensor_data_sender_t> sender,
                                         boost::asio::any_io_executor executor)
    : _state(std::make_shared<state_t>(sender.get(), std::move(executor))), _sender(std::move(sender)) {}

JoystickTrackSender::~JoystickTrackSender() {
    std::lock_guard lock(_state->consumer_mutex);
    _state->drain_locked();
    _state->sender = nullptr;
}

void JoystickTrackSender::close(bool announce) {
    _state->flush();
    _sender->close(announce);
}

bool JoystickTrackSender::push(long long milliseconds, const ptz_t& ptz) {
    return _state->push(milliseconds, ptz);
}
