#pragma once

#include <boost/asio/execution_context.hpp>

#include <memory>

namespace korvane {

class c_ares_executor_t;

// The I/O context's share of name resolution: one executor (and polling thread) per context,
// stopped when the context shuts down.
class resolver_service_t : public boost::asio::execution_context::service {
public:
    using key_type = resolver_service_t;
    static boost::asio::execution_context::id id;

    explicit resolver_service_t(boost::asio::execution_context& context);
    ~resolver_service_t() override;

    std::shared_ptr<c_ares_executor_t> executor() const;

private:
    void shutdown() override;

    std::shared_ptr<c_ares_executor_t> executor_;
};

} // namespace korvane
