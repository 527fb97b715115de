#pragma once

#include "networking/transport/api_error.hpp"
#include "networking/transport/maybe_etagged.hpp"

#include <boost/beast/http/verb.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// An HTTP server as the rest of the system sees it: one request at a time, failures as values.
class connection_interface_t {
public:
    struct request_body_t {
        std::string content_type;
        std::variant<std::vector<char>, std::string> data;
    };

    struct request_t {
        boost::beast::http::verb method = boost::beast::http::verb::get;
        std::string path;
        std::optional<request_body_t> body;
        bool accept_deflate = false;
    };

    template <typename T>
    using update_result_t = std::variant<api_error_t, std::optional<maybe_etagged_t<T>>>;
    template <typename T> using result_t = std::variant<api_error_t, maybe_etagged_t<T>>;
    template <typename T> using update_callback_t = std::function<void(update_result_t<T>)>;
    template <typename T> using callback_t = std::function<void(result_t<T>)>;

    // An empty optional in the result means "not modified". The callback runs later, at
    // most once, never inside the call.
    virtual void async_request_string_update(request_t request, std::optional<std::string> etag,
                                             update_callback_t<std::string> callback) = 0;
    virtual void async_request_vector_update(request_t request, std::optional<std::string> etag,
                                             update_callback_t<std::vector<char>> callback) = 0;
    virtual void disconnect() = 0;
    virtual void set_timeout(boost::posix_time::time_duration timeout) = 0;
    virtual ~connection_interface_t() = default;

    // Without an ETag, "not modified" is a content failure.
    void async_request_string(request_t request, callback_t<std::string> callback);
    void async_request_vector(request_t request, callback_t<std::vector<char>> callback);
};

} // namespace korvane
