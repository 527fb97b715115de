#pragma once

#include <boost/beast/http/status.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace korvane {

// Failures the client finds on its own side of an exchange, as error codes of the category
// "request", beside the system's, the TLS layer's, Beast's and c-ares's own codes.
enum class request_errc : int {
    invalid_port = 1,    // the endpoint's service is not a port number
    setup_exception = 2, // the connection set-up could not start
    refused_request = 3, // the request cannot be sent as given
    no_data = 4,         // an answer without data where data was required
    undecodable = 5,     // an answer that cannot be decoded
    handler_failed = 6,  // a handler of the exchange failed (it threw)
};

const boost::system::error_category& request_category() noexcept;
boost::system::error_code make_error_code(request_errc value) noexcept;

// HTTP statuses as error codes of the category "http": the value is the status number.
const boost::system::error_category& http_status_category() noexcept;
boost::system::error_code http_status_code(boost::beast::http::status status) noexcept;

// A failed request: where it failed, the error code that says what failed, and a text
// "<kind>: <detail>". Branch on kind and code; the text is for people.
class api_error_t : public std::exception {
public:
    enum class kind_t : std::int32_t { connection = 0, server = 1, content = 2 };

    api_error_t(kind_t kind, std::string detail);
    api_error_t(kind_t kind, boost::system::error_code code, std::string detail);
    explicit api_error_t(boost::beast::http::status status);
    explicit api_error_t(const boost::system::error_code& error);

    const char* what() const noexcept override { return message.c_str(); }

    kind_t kind;
    std::string message;
    // The HTTP status of a server error made from one.
    std::optional<unsigned> status;
    // What failed: the failure's own code for a connection error, the status (category "http")
    // for a server error made from one, a request_errc where the client decided; empty where a
    // text is all there is.
    boost::system::error_code code;
};

// Worth sending again later: no usable answer, or a server that is busy or failing for now
// (408, 429 and the 5xx statuses).
bool is_transient(const api_error_t& error);

} // namespace korvane

template <> struct boost::system::is_error_code_enum<korvane::request_errc> : std::true_type {};
