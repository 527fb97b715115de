/*
 * Ties one name-resolution executor to the life of an I/O context: it is made together with the
 * service, handed out as a shared pointer, and stopped when the context shuts its services down.
 */
#include "networking/transport/detail/resolver_service.hpp"

#include "networking/transport/detail/c_ares_executor.hpp"

namespace korvane {

boost::asio::execution_context::id resolver_service_t::id;

resolver_service_t::resolver_service_t(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), executor_(std::make_shared<c_ares_executor_t>()) {}

resolver_service_t::~resolver_service_t() = default;

void resolver_service_t::shutdown() {
    if (executor_)
        executor_->shutdown();
}

std::shared_ptr<c_ares_executor_t> resolver_service_t::executor() const {
    return executor_;
}

} // namespace korvane
