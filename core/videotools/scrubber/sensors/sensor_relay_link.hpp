#pragma once

// The connection side the live sources share: one relay consumer at a time, started by a request,
// and after a failure replaced by a later request no sooner than 10 s after the previous start.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "networking/sync/sensor_data_receiver.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/uuid.hpp"
#include "utils/log.hpp"

namespace boost::asio {
class io_context;
}

namespace korvane {

template <typename T> class sensor_relay_link_t {
public:
    using result_t = typename sensor_data_receiver_t<T>::result_t;
    using callback_t = typename sensor_data_receiver_t<T>::callback_t;
    // Starts one consumer that hands every message to the callback; dropping what it returns
    // stops it.
    using factory_t = std::function<std::shared_ptr<void>(callback_t)>;
    using clock_t = std::function<log_time_point_t()>;

    // The relay's own consumer of the session's stream.
    static factory_t relay_factory(boost::asio::io_context& io_context, server_config_t server,
                                   schemas::uuid_t session_id, std::string stream_name);
    static log_time_point_t system_now();

    // An empty clock is the system clock.
    sensor_relay_link_t(factory_t factory, std::string connect_log, clock_t clock);
    sensor_relay_link_t(const sensor_relay_link_t&) = delete;
    sensor_relay_link_t& operator=(const sensor_relay_link_t&) = delete;

    // Starts a consumer unless one is receiving or the previous start is under 10 s ago. The
    // consumer's messages go to on_value, its failures to failed(). The replaced consumer is
    // handed back, to be dropped where no lock is held that its callback may be waiting for.
    // Callers hold no lock a callback takes: starting a consumer takes the lock its deliveries
    // run under.
    [[nodiscard]] std::shared_ptr<void> check(std::function<void(T)> on_value,
                                              std::function<void(std::uint64_t, std::string)> on_error);

    // Logs a failure of the consumer started as `start`; one of a replaced consumer changes nothing.
    void failed(std::uint64_t start, const std::string& error);
    bool receiving() const { return _receiving.load(); }

private:
    // Guards the starts; failures only touch the atomics, from the I/O thread.
    std::mutex _mutex;
    factory_t _factory;
    std::string _connect_log;
    clock_t _clock;
    std::atomic<bool> _receiving{false};
    std::atomic<std::uint64_t> _starts{0};
    std::optional<log_time_point_t> _last_connect;
    std::shared_ptr<void> _receiver;
};

} // namespace korvane
