#include "networking/api/api.hpp"

#include "networking/transport/connection.hpp"

namespace korvane {

api_t::api_t(config_t config, boost::asio::io_context* io_context, std::string api_prefix)
    : api_adaptor_t(std::move(api_prefix)),
      _connection(std::make_unique<connection_t>(std::move(config), io_context)) {
    set_connection(*_connection);
}

api_t::~api_t() {
    _connection.reset();
}

void api_t::disconnect() {
    _connection->disconnect();
}

void api_t::set_timeout(boost::posix_time::time_duration timeout) {
    _connection->set_timeout(timeout);
}

} // namespace korvane
