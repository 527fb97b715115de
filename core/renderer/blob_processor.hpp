#pragma once

// Cuts the player under a search region out of its picture with the site's image-segmentation
// service: one request at a time over a websocket, the answer delivered on the I/O thread.

#include "networking/transport/easy_websocket.hpp"
#include "networking/transport/server_config.hpp"
#include "renderer/view.hpp"
#include "shapes/blob_data.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/outcome/basic_result.hpp>
#include <boost/outcome/policy/throw_bad_result_access.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvane {

class blob_processor_t {
public:
    struct error_t {
        enum kind_t : std::int32_t { connection = 0, processing = 1 };
        std::int32_t kind = connection;
        std::string text;
    };

    struct options_t {
        // A request still unanswered then fails as a connection error.
        std::chrono::milliseconds reply_timeout{10000};
    };

    using outcome_t =
        boost::outcome_v2::basic_result<std::unique_ptr<shapes::BlobData>, error_t,
                                        boost::outcome_v2::policy::throw_bad_result_access<error_t, void>>;
    // Runs on the I/O thread with the processor's lock held; it may call process again.
    using reply_t = std::function<void(outcome_t)>;
    using search_region_info_t = view_interface_t::search_region_info_t;

    blob_processor_t(boost::asio::io_context& io_context, server_config_t server);
    blob_processor_t(boost::asio::io_context& io_context, server_config_t server, options_t options);
    // Closes the websocket without waiting; a pending reply is dropped uncalled.
    ~blob_processor_t();
    blob_processor_t(const blob_processor_t&) = delete;
    blob_processor_t& operator=(const blob_processor_t&) = delete;

    // Sends the region's picture. Throws std::runtime_error "concurrent blob processor requests"
    // while a reply is pending, and whatever the picture's conversion throws (an empty one),
    // both before anything is sent.
    void process(search_region_info_t region, reply_t reply);

    // What the websocket delivers: a message or its failure. The websocket calls it on the I/O
    // thread; tests feed it messages directly.
    void handle_read(easy_websocket_t::result_t result);

    // The shared part the I/O thread's handlers keep alive.
    struct state_t;

private:
    std::shared_ptr<state_t> _state;
};

} // namespace korvane
