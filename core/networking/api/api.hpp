#pragma once

#include "networking/api/api_adaptor.hpp"
#include "networking/transport/server_config.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <string>

namespace korvane {

class connection_t;

// The REST client with the HTTP connection it owns. With a null I/O context the connection runs
// an I/O thread of its own.
class api_t : public api_adaptor_t {
public:
    using config_t = server_config_t;

    api_t(config_t config, boost::asio::io_context* io_context, std::string api_prefix = "/api/v2/");
    // The connection goes first: no completion runs once the adaptor is being destroyed.
    ~api_t() override;

    void disconnect();
    void set_timeout(boost::posix_time::time_duration timeout);

private:
    std::unique_ptr<connection_t> _connection;
};

} // namespace korvane
