#pragma once

// The producer side of the sensor-data relay: opens every connection with its relay request,
// stamps each data object with the sender's time and queues it without ever waiting, and tells
// whether the relay accepted it or named the producer that holds the stream.

#include "networking/transport/server_config.hpp"
#include "schemas/uuid.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class easy_websocket_t;

class sensor_data_sender_t {
public:
    // Nothing connects before run.
    sensor_data_sender_t(boost::asio::any_io_executor executor, schemas::uuid_t session_id,
                         std::string stream_name, std::string schema_name, bool append_only,
                         server_config_t server, std::optional<std::string> producer_id, bool steal_producer,
                         bool reconnect);
    sensor_data_sender_t(const sensor_data_sender_t&) = delete;
    sensor_data_sender_t& operator=(const sensor_data_sender_t&) = delete;
    ~sensor_data_sender_t();

    void run();
    // A JSON object; anything else is refused with a log line. Never blocks: with a full queue
    // the oldest message goes.
    void send(nlohmann::json object);
    // Stamped with the given sender time instead of the clock's at this call.
    void send(nlohmann::json object, std::int64_t utc_milliseconds);
    // With announce, {"shutdown": true} goes first unless the websocket has failed.
    void close(bool announce);

    bool failed() const;
    // The relay answered (accepted, or named another producer) and the websocket has not failed.
    bool succeeded() const;
    // The holder's id as the relay named it.
    std::optional<std::string> rejecting_producer_id() const;

    // What a reply does to the state; binary replies and errors are ignored.
    void handle_reply(std::string_view text);

private:
    std::string description() const;

    mutable std::mutex _mutex;
    schemas::uuid_t _session_id;
    std::optional<std::string> _producer_id;
    std::optional<std::string> _rejecting_producer_id;
    bool _steal_producer;
    std::string _stream_name;
    std::string _schema_name;
    bool _append_only;
    // Set under `_mutex`; read without it by the checks a display refresh makes.
    std::atomic<bool> _answered{false};
    std::atomic<bool> _rejected{false};
    std::shared_ptr<easy_websocket_t> _websocket;
};

} // namespace korvane
