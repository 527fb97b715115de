#pragma once

// A joystick track's sensor-data sender that the display refresh can feed without building JSON,
// allocating, locking or waking a thread: the refresh only stores a sample's numbers in a ring,
// and the sender's own thread turns them into messages. While samples keep coming that thread
// looks at the ring every few milliseconds; after a quiet spell it stops, and the next sample
// schedules it again (the one wake-up that a feed costs the refresh).
//
// Samples keep their order and the sender time of the moment they were handed over; whatever is
// still in the ring goes out before the sender is closed or released.

#include "networking/sync/sensor_data_sender.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class JoystickTrackSender {
public:
    using ptz_t = std::array<float, 3>;

    // The sender's thread is the executor's, which must have one thread.
    JoystickTrackSender(std::shared_ptr<korvane::sensor_data_sender_t> sender,
                        boost::asio::any_io_executor executor);
    JoystickTrackSender(const JoystickTrackSender&) = delete;
    JoystickTrackSender& operator=(const JoystickTrackSender&) = delete;
    // Writes out what is left in the ring, then releases the sender (which closes it).
    ~JoystickTrackSender();

    void run() { _sender->run(); }
    bool failed() const { return _sender->failed(); }
    bool succeeded() const { return _sender->succeeded(); }
    std::optional<std::string> rejecting_producer_id() const { return _sender->rejecting_producer_id(); }
    // The relay took the stream from us and the websocket holds: atomics only, no lock.
    bool accepted() const { return _sender->succeeded() && !_sender->rejecting_producer_id(); }
    // After writing out what is left in the ring.
    void close(bool announce);

    // From one thread at a time: a sample at `milliseconds` of the recording. False when the
    // ring is full (the sender's thread has not come for a long while); the sample is dropped.
    bool push(long long milliseconds, const ptz_t& ptz);

    // Samples the ring can hold: seconds of display refreshes.
    static constexpr std::size_t capacity = 256;

private:
    struct state_t;
    std::shared_ptr<state_t> _state;
    std::shared_ptr<korvane::sensor_data_sender_t> _sender;
};
