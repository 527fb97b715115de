#include "networking/transport/connection.hpp"

#include "networking/transport/detail/connection_impl.hpp"
#include "utils/log.hpp"

namespace korvane {

connection_t::connection_t(server_config_t config, boost::asio::io_context* context)
    : impl_(connection_impl_t::create(std::move(config), context)), core_gone_(impl_->death()) {}

connection_t::~connection_t() {
    impl_->stop();
    auto runner = impl_->runner();
    impl_.reset();
    // With its own runner the core's pending completions, all cancelled now, end on that
    // runner's thread. Waiting for them lets the runner be joined here, so that no thread of
    // the connection outlives it; on the runner's own thread the runner ends by itself.
    if (runner && !runner->io_context().get_executor().running_in_this_thread()) {
        if (core_gone_.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            log_message("warning: connection core still busy after 30 s");
    }
}

void connection_t::async_request_string_update(request_t request, std::optional<std::string> etag,
                                               update_callback_t<std::string> callback) {
    impl_->async_request_string(std::move(request), std::move(etag), std::move(callback));
}

void connection_t::async_request_vector_update(request_t request, std::optional<std::string> etag,
                                               update_callback_t<std::vector<char>> callback) {
    impl_->async_request_vector(std::move(request), std::move(etag), std::move(callback));
}

void connection_t::disconnect() {
    impl_->disconnect();
}

void connection_t::set_timeout(boost::posix_time::time_duration timeout) {
    impl_->set_timeout(timeout);
}

void connection_t::use_proxy(const server_config_t& proxy) {
    connection_impl_t::use_proxy(proxy);
}

} // namespace korvane
