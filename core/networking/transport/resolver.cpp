/*
 * Turns a host into addresses and passes the outcome to a callback through a dispatcher, which
 * posts to the io_context or strand given at construction, so the callback does not run inside
 * async_resolve. A literal address is answered directly; other hosts go to the executor of a
 * service found on the context, over a channel made at construction and removed by the destructor.
 */
#include "networking/transport/resolver.hpp"

#include "networking/transport/cares_category.hpp"
#include "networking/transport/detail/c_ares_executor.hpp"
#include "networking/transport/detail/resolver_service.hpp"

#include <ares.h>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

namespace korvane {

resolver_t::resolver_t(boost::asio::io_context& context)
    : dispatcher_([executor = context.get_executor()](std::function<void()> step) {
          boost::asio::post(executor, std::move(step));
      }) {
    init(context);
}

resolver_t::resolver_t(boost::asio::strand<boost::asio::any_io_executor> strand)
    : dispatcher_([strand](std::function<void()> step) { boost::asio::post(strand, std::move(step)); }) {
    init(boost::asio::query(strand.get_inner_executor(), boost::asio::execution::context));
}

void resolver_t::init(boost::asio::execution_context& context) {
    // use_service creates the service on first use and then returns the same one, so resolvers on
    // one context share it.
    service_ = &boost::asio::use_service<resolver_service_t>(context);
    executor_ = service_->executor();
    if (executor_)
        channel_ = executor_->new_channel();
}

resolver_t::~resolver_t() {
    if (executor_ && channel_)
        executor_->remove_channel(channel_);
}

void resolver_t::async_resolve(std::string host, std::optional<std::string> service, callback_t callback) {
    // An address is its own answer. c-ares would first ask the name servers about it, which
    // takes their time-out when they are slow or out of reach.
    boost::system::error_code not_an_address;
    auto address = boost::asio::ip::make_address(host, not_an_address);
    if (!not_an_address) {
        dispatcher_([alive = std::weak_ptr<void>(alive_), address, callback = std::move(callback)] {
            if (alive.expired())
                callback(boost::system::error_code(ARES_ECANCELLED, cares_category()), {});
            else
                callback({}, results_t{address});
        });
        return;
    }
    c_ares_executor_t::request_t request{std::move(host), std::move(service), true, true};
    auto executor = executor_;
    if (!executor || !channel_)
        return;
    // The completion holds copies of the dispatcher and callback instead of this, so running it
    // does not touch the resolver.
    executor->resolve(
        channel_, std::move(request),
        [dispatcher = dispatcher_, callback = std::move(callback)](const boost::system::error_code& error,
                                                                   results_t addresses) {
            dispatcher([callback, error, addresses = std::move(addresses)] { callback(error, addresses); });
        });
}

void resolver_t::set_servers_for_testing(std::string servers) {
    c_ares_executor_t::set_servers_for_testing(std::move(servers));
}

} // namespace korvane
