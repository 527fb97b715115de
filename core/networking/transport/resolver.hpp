#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ares_channeldata;

namespace korvane {

class c_ares_executor_t;
class resolver_service_t;

// Asynchronous name lookup (IPv4 and IPv6) through c-ares; an address is answered as it is,
// without a query. Answers arrive on the owner's executor, never inside the call that started
// them. Destroy it before its I/O context.
class resolver_t {
public:
    using results_t = std::vector<boost::asio::ip::address>;
    using callback_t = std::function<void(const boost::system::error_code&, results_t)>;
    using dispatcher_t = std::function<void(std::function<void()>)>;

    explicit resolver_t(boost::asio::io_context& context);
    explicit resolver_t(boost::asio::strand<boost::asio::any_io_executor> strand);
    ~resolver_t();
    resolver_t(const resolver_t&) = delete;
    resolver_t& operator=(const resolver_t&) = delete;

    // The callback runs at most once: with the addresses, or with a "c-ares" error code and
    // an empty list (ARES_ECANCELLED when the resolver is destroyed first).
    void async_resolve(std::string host, std::optional<std::string> service, callback_t callback);

    // Name servers ("host:port,...") for resolvers made from now on; empty restores the
    // system's. Only tests set this, to reach a name server they started on loopback.
    static void set_servers_for_testing(std::string servers);

private:
    void init(boost::asio::execution_context& context);

    dispatcher_t dispatcher_;
    resolver_service_t* service_ = nullptr;
    // Kept so that a resolver outliving its context's shutdown still finds a valid executor.
    std::shared_ptr<c_ares_executor_t> executor_;
    ares_channeldata* channel_ = nullptr;
    // Expires with the resolver: an address answered afterwards comes as cancelled.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace korvane
