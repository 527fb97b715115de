#pragma once

#include "networking/transport/connection_interface.hpp"
#include "networking/transport/server_config.hpp"

#include <future>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace korvane {

class connection_impl_t;

// An HTTP/1.1 client connection to one endpoint, brought up on the first request. After the
// handle is destroyed none of its callbacks runs.
class connection_t : public connection_interface_t {
public:
    // Without an I/O context the connection runs its own one-thread runner.
    connection_t(server_config_t config, boost::asio::io_context* context);
    ~connection_t() override;
    connection_t(const connection_t&) = delete;
    connection_t& operator=(const connection_t&) = delete;

    void async_request_string_update(request_t request, std::optional<std::string> etag,
                                     update_callback_t<std::string> callback) override;
    void async_request_vector_update(request_t request, std::optional<std::string> etag,
                                     update_callback_t<std::vector<char>> callback) override;
    void disconnect() override;
    void set_timeout(boost::posix_time::time_duration timeout) override;

    // Connections to http origins made from now on go through this proxy; https origins go
    // direct (no CONNECT tunnel). There is no way to remove it.
    static void use_proxy(const server_config_t& proxy);

    const std::shared_ptr<connection_impl_t>& impl() const { return impl_; }

private:
    std::shared_ptr<connection_impl_t> impl_;
    std::future<void> core_gone_;
};

} // namespace korvane
