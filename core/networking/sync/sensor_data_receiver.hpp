#pragma once

// The consumer side of the sensor-data relay: asks once for a session's stream and hands every
// message on as a T, or as an error text when the connection fails or a message is no T. It
// never reconnects; its owner replaces it.

#include "networking/transport/server_config.hpp"
#include "schemas/uuid.hpp"

#include <boost/outcome/basic_result.hpp>
#include <boost/outcome/policy/throw_bad_result_access.hpp>

#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace korvane {

class easy_websocket_t;

template <typename T> class sensor_data_receiver_t {
public:
    using result_t = boost::outcome_v2::basic_result<
        T, std::string, boost::outcome_v2::policy::throw_bad_result_access<std::string, void>>;
    using callback_t = std::function<void(result_t)>;

    // The server's path already ends in "tracking_data_relay".
    sensor_data_receiver_t(boost::asio::io_context& io_context, server_config_t server,
                           schemas::uuid_t session_id, std::string stream_name);
    sensor_data_receiver_t(const sensor_data_receiver_t&) = delete;
    sensor_data_receiver_t& operator=(const sensor_data_receiver_t&) = delete;
    ~sensor_data_receiver_t();

    // The callback runs on the I/O context's thread.
    void run(callback_t callback);

private:
    std::shared_ptr<easy_websocket_t> _websocket;
    schemas::uuid_t _session_id;
    std::string _stream_name;
};

} // namespace korvane
