#pragma once

#include <boost/beast/http/status.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace korvane {

// A failed request: where it failed and a text "<kind>: <detail>".
class api_error_t : public std::exception {
public:
    enum class kind_t : std::int32_t { connection = 0, server = 1, content = 2 };

    api_error_t(kind_t kind, std::string detail);
    explicit api_error_t(boost::beast::http::status status);
    explicit api_error_t(const boost::system::error_code& error);

    const char* what() const noexcept override { return message.c_str(); }

    kind_t kind;
    std::string message;
    // The HTTP status of a server error made from one.
    std::optional<unsigned> status;
};

// Worth sending again later: no usable answer, or a server that is busy or failing for now
// (408, 429 and the 5xx statuses).
bool is_transient(const api_error_t& error);

}  // namespace korvane
