/*
 * Carries one HTTP request at a time over a connection that is set up when needed. A request is
 * checked on the caller's thread, moves to strand_, goes through lookup, connect and, with TLS,
 * handshake unless a connection is up, and is then written, read, decoded and answered. state_
 * names the stage of the connection, request_in_flight_ admits the next request, and one deadline
 * timer ends a stage that takes too long by closing the socket. mutex_ guards this state, and the
 * unsafe_ methods expect it to be held. Results are posted to the strand, so that no callback runs
 * under the lock.
 */
#include "networking/transport/detail/connection_impl.hpp"

#include "networking/transport/detail/zlib_inflate.hpp"
#include "networking/transport/host_field.hpp"
#include "networking/transport/tls_client.hpp"
#include "utils/log.hpp"
#include "utils/memory_reuse.hpp"
#include "utils/trace.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <poll.h>

namespace korvane {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Takes a whole decimal number from 1 to 65535. "443" passes; an empty string, "0", "443x",
// "https" and "65536" give no port.
std::optional<unsigned short> parse_port(const std::string& service) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(service.data(), service.data() + service.size(), value);
    if (ec != std::errc() || end != service.data() + service.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(value);
}

bool has_line_break_or_nul(const std::string& value) {
    // The explicit length of 3 keeps the NUL in the search set, where a plain literal would end
    // before it. A CR or LF inside a value would end its header line and begin another.
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool is_clean_target(const std::string& target) {
    // The unsigned type lets bytes from 0x80 up pass; as a signed char they would be negative and
    // count as control characters. A blank would split the request line.
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string code_text(const error_code& error) {
    return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

// Lets a trace tell whether a secret is set without showing it.
std::string masked(const std::optional<std::string>& value) {
    return value ? "***" : "-";
}

// Joins the fields for a trace, for example Host:a/Accept-Encoding:deflate, with the values of the
// credential and cookie fields below replaced by stars.
template <typename Fields> std::string header_text(const Fields& fields) {
    std::string text;
    for (const auto& field : fields) {
        if (!text.empty())
            text += "/";
        text += std::string(field.name_string()) + ":";
        const auto name = field.name();
        if (name == http::field::authorization || name == http::field::cookie ||
            name == http::field::set_cookie || name == http::field::proxy_authorization)
            text += "***";
        else
            text += std::string(field.value());
    }
    return text;
}

// The first bytes of a body, 32 a line, for traces.
std::string hexdump(std::string_view data, std::size_t limit = 256) {
    std::string text;
    const auto size = std::min(data.size(), limit);
    for (std::size_t offset = 0; offset < size; offset += 32) {
        char line[24];
        std::snprintf(line, sizeof line, "0x%06zx: ", offset);
        text += line;
        // Runs to 32 on a short last line too, so that all lines are equally wide: of 40 bytes,
        // the second line shows 8 and pads 24.
        for (std::size_t i = offset; i < offset + 32; ++i) {
            if (i < size) {
                std::snprintf(line, sizeof line, "%02x ", static_cast<unsigned char>(data[i]));
                text += line;
            } else {
                text += "   ";
            }
        }
        text += " \n";
    }
    return text;
}

// The codings named by every field of that name, in order and in lower case, without their
// parameters; "identity" is no coding.
template <typename Fields> std::vector<std::string> codings_of(const Fields& fields, http::field name) {
    std::vector<std::string> codings;
    // A header may occur several times; its values are read as one list in their order of arrival.
    auto [begin, end] = fields.equal_range(name);
    for (auto field = begin; field != end; ++field) {
        const std::string_view value = field->value();
        std::size_t at = 0;
        // The position ends one past the size, because the step over a comma is also made after
        // the last item. An empty value takes one pass and adds nothing.
        while (at <= value.size()) {
            auto comma = value.find(',', at);
            if (comma == std::string_view::npos)
                comma = value.size();
            auto item = value.substr(at, comma - at);
            // Cuts the parameters off: "GZIP;q=1, identity, deflate" yields gzip and deflate.
            // Without a semicolon the whole item is kept.
            item = item.substr(0, item.find(';'));
            const auto first = item.find_first_not_of(" \t");
            const auto last = item.find_last_not_of(" \t");
            // Blank items, such as the middle one of "a,,b", are skipped.
            if (first != std::string_view::npos) {
                std::string coding(item.substr(first, last - first + 1));
                // tolower is undefined for negative values, hence the cast through unsigned char.
                for (auto& c : coding)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (coding != "identity")
                    codings.push_back(std::move(coding));
            }
            at = comma + 1;
        }
    }
    return codings;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Methods whose repetition leaves the server as a single request would. handle_request_error
// resends these after a read that brought nothing; POST is not among them.
bool is_idempotent(http::verb method) {
    return method == http::verb::get || method == http::verb::head || method == http::verb::put ||
           method == http::verb::delete_ || method == http::verb::options;
}

} // namespace

std::mutex connection_impl_t::global_proxy_mutex_;
// Shared by every connection of the process. Each constructor copies it once under the mutex, so a
// later change does not reach a connection that exists.
std::optional<server_config_t> connection_impl_t::_global_proxy_config;
const boost::posix_time::time_duration connection_impl_t::default_timeout = boost::posix_time::seconds(30);

void connection_impl_t::use_proxy(const server_config_t& proxy) {
    std::lock_guard lock(global_proxy_mutex_);
    _global_proxy_config = proxy;
}

// Members are initialised in the order of their declaration, which has to put _config before
// proxy_, _runner before strand_, and strand_ before deadline_, because the later initialiser
// reads the earlier member.
connection_impl_t::connection_impl_t(config_t endpoint, boost::asio::io_context* context)
    : _config(std::move(endpoint)),
      _runner(context ? nullptr : std::make_shared<io_context_runner_t>(1, true)),
      strand_(boost::asio::make_strand(
          boost::asio::any_io_executor((context ? *context : _runner->io_context()).get_executor()))),
      proxy_([this]() -> std::optional<server_config_t> {
          // Without a CONNECT tunnel an https origin through the proxy would either travel in
          // the clear or trust the proxy's certificate for the site's: it goes direct.
          if (_config.protocol != server_config_t::protocol_t::http)
              return std::nullopt;
          std::lock_guard lock(global_proxy_mutex_);
          return _global_proxy_config;
      }()),
      timeout_(default_timeout), deadline_(strand_) {
    TRACE2(boost::format("api: %s runner: %x") % _config.to_string() %
           static_cast<const void*>(_runner.get()));
    // config() is the peer that the socket connects to, so behind a proxy it is the proxy's
    // protocol that decides on TLS here.
    if (config().protocol == server_config_t::protocol_t::https)
        tls_context_.emplace(make_tls_client_context());
    // Infinity means that nothing is being timed; the wait started in create then just stays
    // pending.
    deadline_.expires_at(boost::posix_time::pos_infin);
}

std::shared_ptr<connection_impl_t> connection_impl_t::create(config_t config,
                                                             boost::asio::io_context* context) {
    // Response bodies of many MiB come and go all the time; the process keeps their memory.
    static std::once_flag memory_reuse;
    std::call_once(memory_reuse, keep_freed_memory_for_reuse);
    std::shared_ptr<connection_impl_t> core(new connection_impl_t(std::move(config), context));
    TRACE2_FREE("");
    std::lock_guard lock(core->mutex_);
    // The wait captures shared_from_this, which works only once a shared_ptr owns the core, so the
    // constructor cannot start it. From here on the pending handler holds a reference to the core.
    core->dispatch_deadline_timer();
    return core;
}

connection_impl_t::~connection_impl_t() {
    TRACE2("destruct");
    std::lock_guard lock(mutex_);
    stopping_ = true;
    deadline_.cancel();
}

// The peer of the socket: the proxy if one was taken over, else the origin. Host field, request
// target and authorization are built from _config instead, since they are meant for the origin.
const server_config_t& connection_impl_t::config() const {
    return proxy_ ? *proxy_ : _config;
}

std::unique_lock<std::mutex> connection_impl_t::lock() {
    return std::unique_lock(mutex_);
}

void connection_impl_t::post(std::function<void()> step) {
    // Queues the step even when called on the strand. Callers hold mutex_, and steps posted here
    // may lock it again, which would deadlock if they ran at once.
    boost::asio::post(strand_, std::move(step));
}

void connection_impl_t::set_timeout(boost::posix_time::time_duration timeout) {
    std::lock_guard lock(mutex_);
    // Counts from the next arming; a deadline already running keeps its expiry.
    timeout_ = timeout;
}

void connection_impl_t::set_limits(limits_t limits) {
    // The body limit is read once a request has been written and the inflated limit when its
    // response is decoded, so a change can still affect the request in flight.
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

void connection_impl_t::stop() {
    // Comes first and on the caller's thread, because the step below may run only later on the
    // strand; results arriving in between meet the gate in call_back.
    breaker_.stop();
    on_strand([this] {
        std::lock_guard lock(mutex_);
        unsafe_disconnect();
        // With this set, the handler of the cancelled wait returns without starting another one
        // and so gives up its reference to the core.
        stopping_ = true;
        deadline_.cancel();
    });
}

void connection_impl_t::on_strand(std::function<void()> step) {
    // The socket, the resolver and the timer are used by composed operations that continue on
    // the strand without the connection's lock, so every change to them from elsewhere goes
    // there too. The step keeps the core alive until it has run.
    boost::asio::dispatch(strand_, [self = shared_from_this(), step = std::move(step)] { step(); });
}

// --- the deadline

void connection_impl_t::dispatch_deadline_timer() {
    // Moving the expiry cancels the pending wait. Its handler then comes to check_deadline, which
    // starts the next one, so that a later expiry is again noticed.
    deadline_.async_wait(
        [self = shared_from_this()](const error_code& error) { self->check_deadline(error); });
}

void connection_impl_t::check_deadline(const error_code& error) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        TRACE2("timer stop");
        return;
    }
    // A completion that was already queued when the expiry moved is not an expiry.
    if (deadline_.expires_at() <= boost::asio::deadline_timer::traits_type::now()) {
        TRACE2("timer expired");
        // The closed socket makes the pending connect, handshake, write or read complete with an
        // error, and that handler fails the request. The state also leaves kept_alive, so
        // handle_request_error does not take the time-out for an idle connection the server
        // dropped and does not resend.
        unsafe_disconnect();
        // An expiry left in the past would end the next wait at once, again and again.
        unsafe_disarm_deadline();
    }
    dispatch_deadline_timer();
}

// Each call starts the full time anew, so it bounds a stage and not the whole request. At the
// default of 30 s, lookup, connect and handshake get up to 30 s each, and writing the request and
// reading its response share another 30 s.
void connection_impl_t::unsafe_arm_deadline() {
    if (timeout_.is_pos_infinity())
        deadline_.expires_at(boost::posix_time::pos_infin);
    else
        deadline_.expires_from_now(timeout_);
}

void connection_impl_t::unsafe_disarm_deadline() {
    deadline_.expires_at(boost::posix_time::pos_infin);
}

// --- set-up

connection_impl_t::tcp::socket* connection_impl_t::socket() {
    // Null until the first unsafe_connect has made a stream. Afterwards the socket may well be
    // closed, so callers that need a live one check is_open.
    return stream_ ? &stream_->next_layer() : nullptr;
}

void connection_impl_t::unsafe_disconnect() {
    TRACE2("disconnect");
    if (auto* s = socket()) {
        error_code ignored;
        // Only the socket is closed. stream_ stays, because operations still pending refer to it
        // until their handlers have run.
        s->close(ignored);
    }
    resolver_.reset();
    state_ = state_t::disconnected;
}

bool connection_impl_t::unsafe_idle_connection_is_gone() {
    auto* s = socket();
    if (!s || !s->is_open())
        return true;
    pollfd idle{s->native_handle(), POLLIN | POLLRDHUP, 0};
    // A zero time-out makes this a look without waiting. No event, or a failing poll, counts as
    // still connected; if that is wrong, the following write or read reports it.
    if (::poll(&idle, 1, 0) <= 0)
        return false;
    if (idle.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))
        return true;
    // Between responses nothing is due from the server: readable means its close (or an alert
    // or answer of its own that ends the connection), never the start of our next response.
    return (idle.revents & POLLIN) != 0;
}

void connection_impl_t::disconnect() {
    // A request in flight is not answered here: its own handler sees the closed socket and reports
    // the error. The next request sets up a new connection.
    on_strand([this] {
        std::lock_guard lock(mutex_);
        unsafe_disconnect();
    });
}

// Makes a completion handler from a set-up step: an error goes to wind_up_failed, while success
// calls the step with the remaining arguments and the continuation. The handler owns a reference
// to the core, so the core outlives the operation. It runs without the lock, which the step then
// takes itself.
template <typename Step>
auto connection_impl_t::wrap_wind_up_call(internal_callback_t continuation, Step step) {
    return [self = shared_from_this(), continuation = std::move(continuation), step](error_code error,
                                                                                     auto&&... args) {
        if (error)
            self->wind_up_failed(continuation, error);
        else
            (self.get()->*step)(std::forward<decltype(args)>(args)..., continuation);
    };
}

void connection_impl_t::unsafe_wind_up_failed(internal_callback_t continuation, error_code error) {
    TRACE2(boost::format("wind up failed: %s") % error.message());
    state_ = state_t::disconnected;
    unsafe_disarm_deadline();
    // Not called directly, because on an error the continuation locks mutex_, which the caller of
    // this method holds.
    post([continuation = std::move(continuation), error] { continuation(error); });
}

void connection_impl_t::wind_up_failed(internal_callback_t continuation, error_code error) {
    std::lock_guard lock(mutex_);
    unsafe_wind_up_failed(std::move(continuation), error);
}

void connection_impl_t::unsafe_resolve(internal_callback_t continuation) {
    try {
        state_ = state_t::resolving;
        const auto& endpoint = config();
        TRACE2(boost::format("%s:%s") % endpoint.host % endpoint.service);
        // Only numeric services are accepted, and this is checked before the lookup so that a bad
        // one costs no network traffic.
        if (!parse_port(endpoint.service)) {
            unsafe_wind_up_failed(std::move(continuation), make_error_code(request_errc::invalid_port));
            return;
        }
        resolver_ = std::make_unique<resolver_t>(strand_);
        // Gets a copy of the continuation, since the catch block needs it whole to report a
        // failure.
        auto done = wrap_wind_up_call(continuation, &connection_impl_t::resolved);
        resolver_->async_resolve(endpoint.host, endpoint.service,
                                 [done](const error_code& error, resolver_t::results_t addresses) mutable {
                                     done(error, std::move(addresses));
                                 });
        unsafe_arm_deadline();
    } catch (const std::exception& error) {
        log_message(boost::format("connection set-up failed: %s") % error.what());
        resolver_.reset();
        unsafe_wind_up_failed(std::move(continuation), make_error_code(request_errc::setup_exception));
    }
}

void connection_impl_t::resolved(resolver_t::results_t addresses, internal_callback_t continuation) {
    TRACE2("");
    std::lock_guard lock(mutex_);
    // The lookup is over; a later set-up makes a new resolver if it needs one.
    resolver_.reset();
    auto port = parse_port(config().service);
    if (!port) {
        unsafe_wind_up_failed(std::move(continuation), make_error_code(request_errc::invalid_port));
        return;
    }
    // An empty answer is not kept, so that the next set-up looks the name up again.
    if (addresses.empty()) {
        unsafe_wind_up_failed(std::move(continuation), boost::asio::error::not_found);
        return;
    }
    // One endpoint per address in the order of the answer, which is also the order in which
    // async_connect tries them. Two addresses and port 443 give two endpoints.
    std::vector<tcp::endpoint> endpoints;
    for (const auto& address : addresses)
        endpoints.emplace_back(address, *port);
    // Later set-ups find these and go straight to unsafe_connect without a lookup.
    cached_addresses_ = std::move(endpoints);
    unsafe_connect(std::move(continuation));
}

void connection_impl_t::unsafe_connect(internal_callback_t continuation) {
    try {
        TRACE2("");
        // Ends the time allowed for the lookup; connecting gets its own once the operation has
        // been started.
        unsafe_disarm_deadline();
        state_ = state_t::connecting;
        const auto& endpoint = config();
        // A TLS stream cannot be used for a second connection, so every set-up makes a new one.
        // Replacing the old stream also gets rid of a socket that was only marked as disconnected.
        stream_ = std::make_unique<stream_t>(strand_, tls_context_ ? &*tls_context_ : nullptr);
        if (tls_context_)
            if (auto error = prepare_tls_client(stream_->tls_handle(), endpoint.host)) {
                unsafe_wind_up_failed(std::move(continuation), error);
                return;
            }
        // Both ways into this method have filled the cache first. With an empty list async_connect
        // would complete with an error rather than hang.
        const auto& addresses = cached_addresses_ ? *cached_addresses_ : std::vector<tcp::endpoint>{};
        auto done = wrap_wind_up_call(continuation, &connection_impl_t::connected);
        boost::asio::async_connect(
            *socket(), addresses,
            [done](const error_code& error, const tcp::endpoint&) mutable { done(error); });
        unsafe_arm_deadline();
    } catch (const std::exception& error) {
        log_message(boost::format("connection set-up failed: %s") % error.what());
        unsafe_wind_up_failed(std::move(continuation), make_error_code(request_errc::setup_exception));
    }
}

void connection_impl_t::connected(internal_callback_t continuation) {
    TRACE2("connected");
    std::lock_guard lock(mutex_);
    if (auto* s = socket()) {
        const int fd = s->native_handle();
        // The current flags are read first so that the others survive. Without FD_CLOEXEC a
        // program started through exec would inherit the open connection. A failure is only
        // logged, as requests work without the flag.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
            log_message("warning: could not set cloexec on api socket");
    }
    unsafe_disarm_deadline();
    if (!tls_context_) {
        state_ = state_t::connected;
        // Posted, because the continuation goes on to do_async_request, which locks mutex_.
        post([continuation = std::move(continuation)] { continuation({}); });
        return;
    }
    // TCP is up but nothing may be sent in HTTP yet; the request waits in the continuation until
    // handshaked hands it on.
    state_ = state_t::handshaking;
    auto done = wrap_wind_up_call(continuation, &connection_impl_t::handshaked);
    stream_->async_handshake([done](const error_code& error) mutable { done(error); });
    unsafe_arm_deadline();
}

void connection_impl_t::handshaked(internal_callback_t continuation) {
    TRACE2("handshaked");
    std::lock_guard lock(mutex_);
    unsafe_disarm_deadline();
    // This state means a new connection that has not finished a response. It differs from
    // kept_alive, the only state in which a failed request is resent.
    state_ = state_t::connected;
    post([continuation = std::move(continuation)] { continuation({}); });
}

// --- requests

connection_impl_t::internal_request_t
connection_impl_t::make_internal_request(connection_interface_t::request_t request,
                                         std::optional<std::string> etag) const {
    // Collected apart from the message, because the type of the message depends on which kind of
    // body the request holds.
    http::fields fields;
    if (etag)
        fields.set(http::field::if_none_match, *etag);
    if (request.accept_deflate)
        fields.set(http::field::accept_encoding, "deflate");
    if (request.body)
        fields.set(http::field::content_type, request.body->content_type);
    const auto path = _config.path / url_t::path_t::from_string(request.path);
    const std::string target = "/" + path.to_string();
    // Turns either message type into the variant internal_request_t. The verb and target given to
    // the constructors below are replaced here.
    auto build = [&](auto message) -> internal_request_t {
        message.method(request.method);
        message.target(target);
        message.version(11);
        for (const auto& field : fields)
            message.insert(field.name(), field.name_string(), field.value());
        // chunked(false) also drops Content-Length, so it goes first.
        message.chunked(false);
        // Set for an empty body too, so a GET carries Content-Length: 0.
        message.content_length(message.body().size());
        return message;
    };
    if (request.body && request.body->data.index() == 0)
        return build(vector_request_t(http::verb::get, "", 11, std::move(std::get<0>(request.body->data))));
    // Used for string bodies and for requests without a body, which are sent with an empty string.
    std::string body = request.body ? std::move(std::get<1>(request.body->data)) : std::string();
    return build(string_request_t(http::verb::get, "", 11, std::move(body)));
}

void connection_impl_t::async_request_string(connection_interface_t::request_t request,
                                             std::optional<std::string> etag,
                                             update_callback_t<std::string> callback) {
    async_request<std::string>(make_internal_request(std::move(request), std::move(etag)),
                               std::move(callback));
}

void connection_impl_t::async_request_vector(connection_interface_t::request_t request,
                                             std::optional<std::string> etag,
                                             update_callback_t<std::vector<char>> callback) {
    async_request<std::vector<char>>(make_internal_request(std::move(request), std::move(etag)),
                                     std::move(callback));
}

template <typename T>
connection_impl_t::update_callback_t<T> connection_impl_t::wrap_callback(update_callback_t<T> callback) {
    // The reference keeps breaker_, a member of the core, alive for as long as the callback can
    // still be called.
    return [self = shared_from_this(),
            callback = std::move(callback)](connection_interface_t::update_result_t<T> result) {
        self->call_back(callback, std::move(result));
    };
}

template <typename T>
void connection_impl_t::call_back(const update_callback_t<T>& callback,
                                  connection_interface_t::update_result_t<T> result) {
    // Without a gate the result is dropped silently. Otherwise the gate is held until the callback
    // has returned.
    if (auto gate = breaker_.try_acquire())
        callback(std::move(result));
}

template <typename T>
void connection_impl_t::unsafe_fail_request(update_callback_t<T> callback, api_error_t error) {
    // Cleared before the callback is queued, so that the callback may start the next request
    // itself.
    request_in_flight_ = false;
    post(
        [callback = std::move(callback), error = std::move(error)]() mutable { callback(std::move(error)); });
}

template <typename T>
void connection_impl_t::async_request(internal_request_t request, update_callback_t<T> callback) {
    {
        std::lock_guard lock(mutex_);
        // A second request throws at its caller and leaves the first one alone; other failures
        // reach the callback as values.
        if (request_in_flight_)
            throw std::runtime_error("concurrent async requests detected");
        // Set on the caller's thread, before the work moves to the strand, so that two quick calls
        // cannot both pass the test.
        request_in_flight_ = true;
    }
    auto wrapped = wrap_callback<T>(std::move(callback));
    // Checked and fetched before the lock: the token getter may take locks of its own.
    std::optional<std::string> token;
    try {
        std::visit(
            [&](const auto& message) {
                if (!is_clean_target(std::string(message.target())))
                    throw std::runtime_error("request target holds blanks or control characters");
                for (const auto& field : message)
                    if (has_line_break_or_nul(std::string(field.value())))
                        throw std::runtime_error("request header value holds a line break or NUL");
            },
            request);
        // An exception from the getter is caught below and ends as a refused request, just like a
        // bad header.
        token = _config.bearer_token_getter();
        // Refuses a token or fixed value that cannot travel in a header.
        string_request_t probe;
        // The probe is thrown away. The real headers are set in unsafe_do_async_request; trying
        // them here makes a refusal come before any connecting.
        _config.set_auth_headers(probe, token);
    } catch (const std::exception& error) {
        TRACE2(boost::format("request refused: %s") % error.what());
        std::lock_guard lock(mutex_);
        unsafe_fail_request<T>(std::move(wrapped),
                               api_error_t(make_error_code(request_errc::refused_request)));
        return;
    }
    // The request sits behind a pointer so that copying the step does not copy its body. The plain
    // this is enough, because on_strand holds the core until the step has run.
    on_strand([this, request = std::make_shared<internal_request_t>(std::move(request)),
               wrapped = std::move(wrapped), token = std::move(token)]() mutable {
        std::lock_guard lock(mutex_);
        // stop may have run on the strand after the caller queued this step; a new set-up would
        // then open a socket that nobody closes.
        if (stopping_) {
            unsafe_fail_request<T>(std::move(wrapped),
                                   api_error_t(make_error_code(boost::asio::error::operation_aborted)));
            return;
        }
        try {
            // The callback is passed as a copy, because the catch block still needs it.
            unsafe_async_request<T>(std::move(*request), wrapped, std::move(token));
        } catch (const std::exception& error) {
            log_message(boost::format("request could not start: %s") % error.what());
            // An exception can leave the state in the middle of a set-up. Every later request
            // would then end in the default case of unsafe_async_request, so it goes back to a
            // state from which a set-up can start.
            if (state_ != state_t::connected && state_ != state_t::kept_alive)
                state_ = state_t::disconnected;
            unsafe_fail_request<T>(std::move(wrapped),
                                   api_error_t(make_error_code(request_errc::setup_exception)));
        }
    });
}

template <typename T>
void connection_impl_t::unsafe_async_request(internal_request_t request, update_callback_t<T> callback,
                                             std::optional<std::string> token) {
    request_in_flight_ = true;
    // Runs when the connection is ready or could not be made. It is copied from handler to
    // handler, so the request is shared; it is meant to run once, since it moves the request out.
    auto continuation = [self = shared_from_this(),
                         request = std::make_shared<internal_request_t>(std::move(request)), callback,
                         token](error_code error) mutable {
        if (error) {
            std::lock_guard lock(self->mutex_);
            self->unsafe_fail_request<T>(std::move(callback), api_error_t(error));
            return;
        }
        self->do_async_request<T>(std::move(*request), std::move(callback), std::move(token));
    };
    // A request that must not be resent is never written into a connection the server has
    // already closed: an idle one is looked at first, and replaced when it is gone.
    if (state_ == state_t::kept_alive && unsafe_idle_connection_is_gone()) {
        TRACE2("kept-alive connection closed by the peer: connecting anew");
        // Also sets the state to disconnected, which leads the switch below into a new set-up.
        unsafe_disconnect();
    }
    switch (state_) {
    case state_t::connected:
    case state_t::kept_alive:
        // Posted even though the connection is ready, because do_async_request locks mutex_, held
        // here.
        post([continuation]() mutable { continuation({}); });
        break;
    case state_t::disconnected:
        // Addresses from an earlier lookup save another one.
        if (cached_addresses_)
            unsafe_connect(continuation);
        else
            unsafe_resolve(continuation);
        break;
    default:
        // The state is one of a set-up still running. Starting a second would replace the stream
        // that the first one is using.
        throw std::runtime_error("concurrent connect detected");
    }
    unsafe_arm_deadline();
}

template <typename T>
void connection_impl_t::do_async_request(internal_request_t request, update_callback_t<T> callback,
                                         std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    // From here on the body type is a template parameter, so the steps down to on_read need no
    // further visit.
    std::visit(
        [&](auto& message) { unsafe_do_async_request<T>(std::move(message), std::move(callback), token); },
        request);
}

template <typename T, typename Request>
void connection_impl_t::unsafe_do_async_request(Request message, update_callback_t<T> callback,
                                                const std::optional<std::string>& token) {
    unsafe_arm_deadline();
    try {
        if (proxy_) {
            message.set(http::field::proxy_connection, "keep-alive");
            if (!message.target().empty() && message.target().front() == '/')
                message.target(proxy_target(_config, std::string_view(message.target())));
        }
        // set replaces a field of the same name, so a message that comes through here again on a
        // resend does not gather duplicates.
        message.set(http::field::host, host_field(_config));
        message.set(http::field::user_agent, user_agent);
        _config.set_auth_headers(message, token);
    } catch (const std::exception& error) {
        TRACE2(boost::format("request refused: %s") % error.what());
        // Nothing has been written yet, so the connection and its state are left as they are for
        // the next request.
        unsafe_disarm_deadline();
        unsafe_fail_request<T>(std::move(callback),
                               api_error_t(make_error_code(request_errc::refused_request)));
        return;
    }
    // async_write needs the message to stay in place until it completes. The handlers hold it
    // further, until the response is in, for a resend and for the check of the content coding.
    auto shared = std::make_shared<Request>(std::move(message));
    TRACE2(boost::format(
               "async request %s%s body size: %s bearer token: %s authorization token: %s headers: %s") %
           _config.host % std::string(shared->target()) % shared->body().size() % masked(token) %
           masked(_config.authorization_token) % header_text(*shared));
    auto handler = [self = shared_from_this(), shared, callback](const error_code& error, std::size_t) {
        self->on_write<T>(shared, callback, error);
    };
    http::async_write(*stream_, *shared, handler);
}

// The parser for T must have been created by on_write; code that can also run after a failed write
// has to rule that case out first.
template <typename T> connection_impl_t::parser_t<T>& connection_impl_t::parser() {
    if constexpr (std::is_same_v<T, std::string>)
        return *string_parser_;
    else
        return *vector_parser_;
}

template <typename T, typename Request>
void connection_impl_t::on_write(std::shared_ptr<Request> request, update_callback_t<T> callback,
                                 const error_code& error) {
    if (error) {
        TRACE2(boost::format("async request error: %s") % code_text(error));
        // Called before the lock is taken, as handle_request_error locks mutex_ itself.
        handle_request_error<T>(error, std::move(callback), std::move(request), failure_t::write);
        return;
    }
    TRACE2("async request sent");
    std::lock_guard lock(mutex_);
    // Bytes left over from an earlier exchange would be parsed as the start of this response, and
    // would count as received data in handle_request_error.
    read_buffer_.consume(read_buffer_.size());
    // Beast sizes each read by the buffer's free capacity (at least 512 bytes); an empty buffer
    // would read large bodies 512 bytes at a time.
    read_buffer_.reserve(read_chunk_size);
    if constexpr (std::is_same_v<T, std::string>) {
        // A Beast parser serves a single message, so each response gets a new one.
        string_parser_.emplace();
    } else {
        // It was built on the body inside the old vector parser, so it goes before that parser is
        // replaced.
        _body_fill.reset();
        vector_parser_.emplace();
    }
    auto& response_parser = parser<T>();
    // Set before reading starts, so that a response whose Content-Length is too high fails before
    // its body is fetched.
    response_parser.body_limit(limits_.body);
    if constexpr (std::is_same_v<T, std::string>) {
        auto handler = [self = shared_from_this(), request, callback](const error_code& e,
                                                                      std::size_t bytes) {
            self->on_read<T>(request, callback, e, bytes);
        };
        http::async_read(*stream_, read_buffer_, response_parser, handler);
    } else {
        // Vector bodies are read in two steps, so that on_header can choose the way of reading
        // once the length is known.
        auto handler = [self = shared_from_this(), request, callback](const error_code& e,
                                                                      std::size_t bytes) {
            self->on_header(request, callback, e, bytes);
        };
        http::async_read_header(*stream_, read_buffer_, response_parser, handler);
    }
}

template <typename Request>
void connection_impl_t::on_header(std::shared_ptr<Request> request,
                                  update_callback_t<std::vector<char>> callback, const error_code& error,
                                  std::size_t bytes) {
    using T = std::vector<char>;
    std::unique_lock lock(mutex_);
    auto& response_parser = *vector_parser_;
    // A response without a body, such as a 304, is complete after its header. on_read locks mutex_
    // itself, so the lock has to go first.
    if (error || response_parser.is_done()) {
        lock.unlock();
        on_read<T>(std::move(request), std::move(callback), error, bytes);
        return;
    }
    // Smaller bodies go through the parser: measured on segments of a few MiB, the direct reads
    // were slower there.
    const auto length = response_parser.content_length();
    // Direct reading needs the exact size beforehand. A chunked body, or one that ends when the
    // server closes, has no such size and stays with the parser too.
    if (response_parser.chunked() || !length || *length < large_body_size) {
        auto handler = [self = shared_from_this(), request, callback](const error_code& e, std::size_t n) {
            self->on_read<T>(request, callback, e, n);
        };
        http::async_read(*stream_, read_buffer_, response_parser, handler);
        return;
    }
    // The parser checked the length against the body limit. What came in with the header goes
    // first; the rest is read into the body itself.
    TRACE2(boost::format("reading a body of %s bytes") % *length);
    _body_fill.emplace(response_parser.get().body(), static_cast<std::size_t>(*length));
    // If 3000 bytes of the body came in with the header, they are copied here and the direct reads
    // go on from there. Anything beyond the end of the body stays in the buffer and is discarded
    // before the next response.
    while (read_buffer_.size() > 0 && !_body_fill->done()) {
        const auto n = boost::asio::buffer_copy(_body_fill->prepare(), read_buffer_.data());
        _body_fill->commit(n);
        read_buffer_.consume(n);
    }
    lock.unlock();
    read_body_some(std::move(request), std::move(callback));
}

template <typename Request>
void connection_impl_t::read_body_some(std::shared_ptr<Request> request,
                                       update_callback_t<std::vector<char>> callback) {
    using T = std::vector<char>;
    // True at once when the whole body came in together with the header.
    if (_body_fill->done()) {
        _body_fill->finish();
        // The byte count is used only in a trace, so 0 does no harm.
        on_read<T>(std::move(request), std::move(callback), {}, 0);
        return;
    }
    auto handler = [self = shared_from_this(), request = std::move(request),
                    callback = std::move(callback)](const error_code& error, std::size_t n) mutable {
        // Counted before the error is looked at, since a read can deliver bytes along with one.
        self->_body_fill->commit(n);
        if (error) {
            self->_body_fill->finish();
            // A body the peer cut short fails as it does through the parser.
            self->on_read<T>(
                std::move(request), std::move(callback),
                error == boost::asio::error::eof ? error_code(http::error::partial_message) : error, n);
            return;
        }
        // Each round starts from a completion handler and not from inside the call that began the
        // read, so a large body does not deepen the stack.
        self->read_body_some(std::move(request), std::move(callback));
    };
    // Reads straight into the body, which belongs to the parser in the core; the handler's
    // reference keeps both alive meanwhile.
    stream_->async_read_some(_body_fill->prepare(), std::move(handler));
}

template <typename T, typename Request>
void connection_impl_t::on_read(std::shared_ptr<Request> request, update_callback_t<T> callback,
                                const error_code& error, std::size_t bytes) {
    if (error == http::error::body_limit) {
        TRACE2("response body over its limit");
        std::lock_guard lock(mutex_);
        unsafe_disarm_deadline();
        // The rest of the body is still unread on this connection and would be taken for the start
        // of the next response, so it cannot be kept.
        unsafe_disconnect();
        unsafe_fail_request<T>(std::move(callback),
                               api_error_t(api_error_t::kind_t::content, "response body too large"));
        return;
    }
    if (error) {
        TRACE2(boost::format("async response error: %s(%s)") % code_text(error) %
               error.location().to_string());
        handle_request_error<T>(error, std::move(callback), std::move(request), failure_t::read);
        return;
    }
    TRACE2(boost::format("got %s bytes") % bytes);
    std::lock_guard lock(mutex_);
    auto response = parser<T>().release();
    unsafe_disarm_deadline();
    // A callback may start the next request from now on. state_ is settled only at the end, but
    // the lock is held until then and the new request needs it.
    request_in_flight_ = false;
    const unsigned status = response.result_int();
    using result_t = connection_interface_t::update_result_t<T>;
    if (status == 304) {
        TRACE2("async request not modified");
        // An index without a value makes the empty optional, so the caller can tell this from an
        // empty body.
        post([callback = std::move(callback)] { callback(result_t(std::in_place_index<1>)); });
    } else if (status >= 200 && status < 300) {
        for (const auto& field : response)
            TRACE2_L(1, boost::format("response field: %s=%s") % std::string(field.name_string()) %
                            (field.name() == http::field::set_cookie ? std::string("***")
                                                                     : std::string(field.value())));
        std::optional<std::string> etag;
        if (auto found = response.find(http::field::etag); found != response.end())
            etag = std::string(found->value());
        T data = std::move(response.body());
        // Encoded bytes are never handed on as the body: a coding the request did not name (a
        // server may send one anyway) or one the client cannot decode fails the request.
        const auto codings = codings_of(response, http::field::content_encoding);
        const auto asked = codings_of(*request, http::field::accept_encoding);
        const bool asked_for = std::all_of(codings.begin(), codings.end(), [&](const std::string& coding) {
            return std::find(asked.begin(), asked.end(), coding) != asked.end();
        });
        // With deflate asked for, a reply in gzip was not asked for, and one in "deflate, deflate"
        // was but cannot be decoded; a single deflate goes on. No coding at all passes as well.
        if (!codings.empty() && (!asked_for || codings != std::vector<std::string>{"deflate"})) {
            const auto text = joined(codings);
            TRACE2(boost::format("unusable content coding: %s") % text);
            // The response was read to its end, so only this request fails; the connection is
            // still judged by the keep-alive step below.
            post([callback = std::move(callback),
                  error = api_error_t(api_error_t::kind_t::connection,
                                      asked_for ? "response content coding '" + text + "' cannot be decoded"
                                                : "response content coding '" + text +
                                                      "' was not asked for")] { callback(error); });
        } else {
            // An empty body holds no zlib stream to decode and is handed on as it is.
            if (!codings.empty() && !data.empty()) {
                TRACE2(boost::format("inflating %s bytes\n%s") % data.size() %
                       hexdump(std::string_view(data.data(), data.size())));
                T inflated;
                // The limit applies to the output, since a small body can inflate to a very large
                // one.
                auto failure =
                    inflate_zlib(std::string_view(data.data(), data.size()), inflated, limits_.inflated);
                TRACE2(boost::format("inflated %s -> %s") % data.size() % inflated.size());
                if (failure == make_error_code(zlib_failure_t::too_large)) {
                    unsafe_disconnect();
                    unsafe_fail_request<T>(std::move(callback), api_error_t(api_error_t::kind_t::content,
                                                                            "inflated body too large"));
                    return;
                }
                if (failure) {
                    // Reported, not resent: the same body would fail again.
                    TRACE2("request failed, no keep alive: give up");
                    // The return skips the keep-alive step, which would make the connection usable
                    // again. Marking it is enough, because the next unsafe_connect replaces the
                    // stream.
                    state_ = state_t::disconnected;
                    unsafe_fail_request<T>(std::move(callback), api_error_t(failure));
                    return;
                }
                data = std::move(inflated);
            }
            TRACE2(boost::format("async request OK size %s etag: %s") % data.size() %
                   (etag ? *etag : std::string("-")));
            // The lambda is mutable so that the body can be moved on to the callback without a
            // copy.
            post([callback = std::move(callback),
                  value = maybe_etagged_t<T>(std::move(data), std::move(etag))]() mutable {
                callback(result_t(std::in_place_index<1>, std::move(value)));
            });
        }
    } else {
        // Any other status fails the request, redirects included: they are not followed, and the
        // body is dropped.
        TRACE2(boost::format("async request http error: %s(%s)") % api_error_t(response.result()).message %
               status);
        post([callback = std::move(callback), error = api_error_t(response.result())] { callback(error); });
    }
    // Only the body was moved out above, so the version and the Connection field, which decide
    // this, are still there.
    if (response.keep_alive()) {
        TRACE2("keep alive accepted");
        state_ = state_t::kept_alive;
    } else {
        TRACE2("keep alive rejected");
        unsafe_disconnect();
    }
}

// Chooses between a resend and a failure. A resend needs a kept-alive connection, and it runs on a
// new one whose state is connected; if that fails too, the test below no longer holds, so a
// request is resent at most once.
template <typename T, typename Request>
void connection_impl_t::handle_request_error(error_code error, update_callback_t<T> callback,
                                             std::shared_ptr<Request> request, failure_t failure) {
    // A resend fetches its token here, before the lock.
    std::optional<std::string> token;
    // Without a token there is no resend, but the original error still reaches the callback.
    bool token_ok = true;
    try {
        token = _config.bearer_token_getter();
    } catch (const std::exception&) {
        token_ok = false;
    }
    std::lock_guard lock(mutex_);
    // The kind of failure is tested first, because after a failed write the parser may not exist.
    // A single byte in the buffer or the parser shows that the server had begun to answer.
    const bool no_response_byte =
        failure == failure_t::read && read_buffer_.size() == 0 && !parser<T>().got_some();
    // A GET that finds the connection closed before any response byte is resent, while a POST in
    // the same place fails, as the server may have acted on it. After a failed write the method
    // does not matter.
    if (state_ == state_t::kept_alive && token_ok &&
        (failure == failure_t::write || (no_response_byte && is_idempotent(request->method())))) {
        TRACE2("request failed, assuming keep alive timed out: retry");
        // Makes unsafe_async_request set up a new connection instead of using this one again.
        state_ = state_t::disconnected;
        try {
            // The message moves out here, and nothing below needs it. The callback is copied,
            // since a resend that cannot start still has to be reported.
            unsafe_async_request<T>(internal_request_t(std::in_place_type<Request>, std::move(*request)),
                                    callback, std::move(token));
            return;
        } catch (const std::exception& e) {
            log_message(boost::format("request resend could not start: %s") % e.what());
        }
    }
    TRACE2("request failed, no keep alive: give up");
    state_ = state_t::disconnected;
    unsafe_disarm_deadline();
    // Reports the first failure, also when the resend could not be started, and admits the next
    // request.
    unsafe_fail_request<T>(std::move(callback), api_error_t(error));
}

} // namespace korvane
