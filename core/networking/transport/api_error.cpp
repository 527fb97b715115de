/*
 * Gives failures of a request one common form: a kind, a text and, where there is one, an error
 * code. Two error categories supply the codes, one for the client's own findings and one whose
 * values are HTTP statuses, and the constructors of api_error_t combine them with the text.
 * is_transient then decides from kind and status alone whether a retry makes sense, without
 * looking at text or code.
 */
#include "networking/transport/api_error.hpp"

#include <string_view>

namespace korvane {

namespace {

std::string kind_name(api_error_t::kind_t kind) {
    switch (kind) {
    case api_error_t::kind_t::connection:
        return "connection";
    case api_error_t::kind_t::server:
        return "server";
    case api_error_t::kind_t::content:
        return "content";
    }
    // Reached only by a value cast from outside the enum.
    return "???";
}

// Beast also names three codes outside the HTTP status registry (444, 499, 599); we treat
// them like every other unregistered code.
std::string reason(boost::beast::http::status status) {
    switch (static_cast<unsigned>(status)) {
    case 444:
    case 499:
    case 599:
        return "<unknown-status>";
    }
    return std::string(boost::beast::http::obsolete_reason(status));
}

class request_category_t : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "request"; }
    std::string message(int value) const override {
        switch (static_cast<request_errc>(value)) {
        case request_errc::invalid_port:
            return "the endpoint's service is not a port number";
        case request_errc::setup_exception:
            return "the connection set-up could not start";
        case request_errc::refused_request:
            return "the request cannot be sent as given";
        case request_errc::no_data:
            return "no data in the answer";
        case request_errc::undecodable:
            return "the answer cannot be decoded";
        case request_errc::handler_failed:
            return "a handler of the exchange failed";
        }
        // Also covers 0, which request_errc leaves unused because an error code of 0 means
        // success.
        return "request failure " + std::to_string(value);
    }
};

class http_status_category_t : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "http"; }
    std::string message(int value) const override {
        return reason(static_cast<boost::beast::http::status>(value));
    }
};

} // namespace

const boost::system::error_category& request_category() noexcept {
    // Categories without an id of their own compare by address, so codes match only if they all
    // refer to this one object.
    static const request_category_t category;
    return category;
}

boost::system::error_code make_error_code(request_errc value) noexcept {
    return {static_cast<int>(value), request_category()};
}

const boost::system::error_category& http_status_category() noexcept {
    static const http_status_category_t category;
    return category;
}

boost::system::error_code http_status_code(boost::beast::http::status status) noexcept {
    return {static_cast<int>(status), http_status_category()};
}

// Leaves code and status empty, so a server error made this way is not transient.
api_error_t::api_error_t(kind_t kind_, std::string detail)
    : kind(kind_), message(kind_name(kind_) + ": " + detail) {}

api_error_t::api_error_t(kind_t kind_, boost::system::error_code code_, std::string detail)
    : kind(kind_), message(kind_name(kind_) + ": " + detail), code(code_) {}

// Status 503, for example, gives the text "server: http error: Service Unavailable", the code 503
// in category "http" and status 503. The status is set in the body because a delegating
// constructor cannot initialize members itself.
api_error_t::api_error_t(boost::beast::http::status status_)
    : api_error_t(kind_t::server, http_status_code(status_), "http error: " + reason(status_)) {
    status = static_cast<unsigned>(status_);
}

api_error_t::api_error_t(const boost::system::error_code& error)
    : api_error_t(kind_t::connection, error, error.message()) {}

bool is_transient(const api_error_t& error) {
    if (error.kind == api_error_t::kind_t::connection)
        return true;
    // Content errors stop here: the same answer would probably fail to decode again.
    if (error.kind != api_error_t::kind_t::server || !error.status)
        return false;
    unsigned status = *error.status;
    // So 503 is tried again, while 404 is final.
    return status == 408 || status == 429 || (status >= 500 && status < 600);
}

} // namespace korvane
