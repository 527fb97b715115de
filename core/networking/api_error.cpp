/*
 * Builds the text of a failed request and judges whether the failure may pass with time; the
 * status and error_code constructors both go through the kind-and-detail one, which leaves the
 * status empty.
 */
#include "networking/api_error.hpp"

#include <string_view>

namespace korvane {

namespace {

std::string kind_name(api_error_t::kind_t kind) {
    switch (kind) {
        case api_error_t::kind_t::connection: return "connection";
        case api_error_t::kind_t::server: return "server";
        case api_error_t::kind_t::content: return "content";
    }
    // Reached only by a number cast to the enum that matches none of its values.
    return "???";
}

// Beast also names three codes outside the HTTP status registry (444, 499, 599); we treat
// them like every other unregistered code.
std::string reason(boost::beast::http::status status) {
    switch (static_cast<unsigned>(status)) {
        case 444:
        case 499:
        case 599: return "<unknown-status>";
    }
    return std::string(boost::beast::http::obsolete_reason(status));
}

}  // namespace

api_error_t::api_error_t(kind_t kind_, std::string detail)
    : kind(kind_), message(kind_name(kind_) + ": " + detail) {}

api_error_t::api_error_t(boost::beast::http::status status_)
    : api_error_t(kind_t::server, "http error: " + reason(status_)) {
    // For 503 the message is "server: http error: Service Unavailable" and the status 503, which
    // is_transient reads.
    status = static_cast<unsigned>(status_);
}

api_error_t::api_error_t(const boost::system::error_code& error)
    : api_error_t(kind_t::connection, error.message()) {}

bool is_transient(const api_error_t& error) {
    if (error.kind == api_error_t::kind_t::connection) return true;
    // A server error made from a text alone has no status and so counts as lasting, like a content
    // error.
    if (error.kind != api_error_t::kind_t::server || !error.status) return false;
    unsigned status = *error.status;
    return status == 408 || status == 429 || (status >= 500 && status < 600);
}

}  // namespace korvane
