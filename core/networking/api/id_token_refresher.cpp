/*
 * Keeps an id token fresh by exchanging the refresh token for a new one whenever a timer fires.
 * The constructor sets the first timer, refresh sends the grant, and handle_refresh_outcome stores
 * the renewed tokens and sets the next timer, so the steps form a chain. A retryable error sets
 * the timer as well, with a delay chosen for failures. The mutex guards the outcome step against
 * get and the destructor.
 */
#include "networking/api/id_token_refresher.hpp"

#include "networking/transport/api_error.hpp"
#include "networking/transport/connection.hpp"
#include "networking/transport/deadline_timer.hpp"
#include "networking/transport/server_config.hpp"
#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/format.hpp>

#include <stdexcept>

namespace korvane {

namespace {

// Only an address literal can be trusted to stay on this machine, and the one name that
// always does; "127.example.net" is a public name like any other.
bool is_loopback(std::string host) {
    // Strips the brackets of an IPv6 literal, "[::1]" to "::1", since the address parser expects
    // it bare. The length test leaves "[]" alone.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost")
        return true;
    boost::system::error_code not_an_address;
    const auto address = boost::asio::ip::make_address(host, not_an_address);
    if (not_an_address)
        return false;
    return address.is_v4() ? address.to_v4().is_loopback()
                           : address.to_v6() == boost::asio::ip::address_v6::loopback();
}

// The authority without credentials or query: they would change where the grant goes (the
// server address has no place for them) and must not reach a log line.
std::string authority_text(const url_t& authority) {
    auto text = authority.to_string(false, false);
    // Callers add their own slash before a path, so one at the end would be doubled.
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// Throws for an unusable authority. The constructor calls it before it sets the timer, so no grant
// is ever sent to such a server.
server_config_t sign_in_server(const url_t& authority) {
    if (!authority.host || authority.host->empty())
        throw std::runtime_error("sign-in authority has no host: " + authority_text(authority));
    const bool https = authority.scheme == "https";
    const bool loopback_http = authority.scheme == "http" && is_loopback(*authority.host);
    if (!https && !loopback_http)
        throw std::runtime_error("sign-in authority must be https (http only on loopback): " +
                                 authority_text(authority));
    // No fixed authorization and no bearer token: the grant carries its own credential.
    return server_config_t::from_string(authority_text(authority), false);
}

// The system clock may tick finer than microseconds, and such a time does not convert implicitly
// to the coarser type; floor rounds to the earlier microsecond.
id_token_refresher_t::time_point_t system_now() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace

// Scopes "a" and "b" give "a+b", and an empty list gives an empty text. The scopes themselves are
// not encoded here, unlike in id_token::grant_body.
std::string id_token_refresher_t::config_t::scope_string() const {
    std::string text;
    for (const auto& scope : scopes) {
        if (!text.empty())
            text += '+';
        text += scope;
    }
    return text;
}

// An empty clock selects the system time. Connection and timer are created before the first
// refresh is scheduled, because the timer's callback uses both.
id_token_refresher_t::id_token_refresher_t(config_t config, state_t state,
                                           boost::asio::io_context& io_context, clock_t now)
    : _config(std::move(config)), _state(std::move(state)), _now(now ? std::move(now) : system_now) {
    _connection = std::make_unique<connection_t>(sign_in_server(_config.authority), &io_context);
    _timer = std::make_unique<deadline_timer_t>(io_context.get_executor());
    schedule_refresh(_schedule.initial(_state.expiry, _now()));
}

id_token_refresher_t::~id_token_refresher_t() {
    {
        // Waits for an outcome being handled; later outcomes see the flag and do nothing.
        std::lock_guard lock(_mutex);
        _stopped = true;
    }
    // The lock has been released by now, as the outcome handler takes the same mutex. The timer
    // goes before the connection because its callback sends through the connection.
    _timer.reset();
    _connection.reset();
}

// Returns a copy made under the lock, so a renewal running at the same time cannot change the text
// while it is read. Until a renewal succeeds, this is the token of the initial state.
std::string id_token_refresher_t::get() const {
    std::lock_guard lock(_mutex);
    return _state.id_token;
}

bool id_token_refresher_t::is_retryable(const api_error_t& error) {
    return is_transient(error);
}

void id_token_refresher_t::schedule_refresh(renewal_schedule_t::duration_t delay) {
    // The delay counts milliseconds, so 1500 is logged as "1.5s".
    log_message(boost::format("scheduling refresh in %ss") % (static_cast<double>(delay.count()) * 0.001));
    _timer->execute_after(boost::posix_time::milliseconds(delay.count()), [this] { refresh(); });
}

void id_token_refresher_t::refresh() {
    if (_stopped)
        return;
    // Only the outcome step writes the state, and it never overlaps this one.
    log_message(boost::format("refreshing from %s/%s:%s") % authority_text(_config.authority) %
                "oauth/token" %
                id_token::grant_body(_state.refresh_token, _config.scopes, _config.client_id, true));
    connection_interface_t::request_t request;
    request.method = boost::beast::http::verb::post;
    request.path = "oauth/token";
    // This body carries the real refresh token; the one logged above was built with masking on.
    request.body = connection_interface_t::request_body_t{
        "application/x-www-form-urlencoded",
        id_token::grant_body(_state.refresh_token, _config.scopes, _config.client_id)};
    request.accept_deflate = false;
    do_try(
        "sending the refresh grant",
        [&] {
            _connection->async_request_string(std::move(request),
                                              [this](connection_interface_t::result_t<std::string> outcome) {
                                                  handle_refresh_outcome(std::move(outcome));
                                              });
        },
        [&] {
            // Without a request under way no outcome will arrive to continue the chain, so the
            // timer is set here.
            auto delay = _schedule.after_failure();
            _timer->execute_after(boost::posix_time::milliseconds(delay.count()), [this] { refresh(); });
        });
}

void id_token_refresher_t::handle_refresh_outcome(connection_interface_t::result_t<std::string> outcome) {
    std::lock_guard lock(_mutex);
    if (_stopped)
        return;
    bool retry = false;
    try {
        if (auto* error = std::get_if<api_error_t>(&outcome)) {
            retry = is_retryable(*error);
            // Thrown into the handler below, so that a failed request and an unreadable reply
            // share one log line. The retry flag must be set before this.
            throw std::runtime_error(error->what());
        }
        // The whole reply is parsed before the state is touched, so a bad reply leaves the old
        // tokens and expiry in place.
        auto renewal = id_token::parse_reply(std::get<1>(outcome).value());
        _state.id_token = std::move(renewal.id_token);
        // A reply without a new refresh token leaves the old one in force.
        if (renewal.refresh_token)
            _state.refresh_token = std::move(*renewal.refresh_token);
        _state.expiry = renewal.expiry;
        log_message("refresh successful");
        // Follows the update of the expiry, since the next delay is computed from the new one.
        schedule_refresh(_schedule.after_success(_state.expiry, _now()));
    } catch (const std::exception& e) {
        log_message(boost::format("error refreshig id token: %s") % printable(e.what()));
        // The flag is true only for a retryable request error. After a reply that could not be
        // read it is still false, and no timer is set here.
        if (retry) {
            auto delay = _schedule.after_failure();
            _timer->execute_after(boost::posix_time::milliseconds(delay.count()), [this] { refresh(); });
        }
    }
}

} // namespace korvane
