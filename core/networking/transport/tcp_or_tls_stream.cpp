/*
 * Routes reads, writes, the TLS handshake and the websocket teardown to a plain TCP stream or to a
 * TLS stream over one. The constructor creates exactly one of _plain and _tls and points _tcp at
 * the TCP layer inside it; later calls branch on _tls. Handlers arrive already type-erased from
 * the header's templates, so the layers' operations are compiled by the instantiations at the end.
 */
#include "networking/transport/tcp_or_tls_stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace korvane {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

// The primary template has no definition, so a Tcp type without a specialization fails to compile.
template <class Tcp> struct tls_over;
template <> struct tls_over<beast::tcp_stream> { using type = beast::ssl_stream<beast::tcp_stream>; };
template <> struct tls_over<net::ip::tcp::socket> { using type = net::ssl::stream<net::ip::tcp::socket>; };

} // namespace

template <class Tcp> struct basic_tcp_or_tls_stream_t<Tcp>::tls_layer_t {
    typename tls_over<Tcp>::type stream;
    tls_layer_t(executor_type executor, net::ssl::context& context) : stream(std::move(executor), context) {}
};

template <class Tcp>
basic_tcp_or_tls_stream_t<Tcp>::basic_tcp_or_tls_stream_t(executor_type executor, net::ssl::context* tls) {
    if (tls) {
        _tls = std::make_unique<tls_layer_t>(std::move(executor), *tls);
        // _tcp owns nothing. It stays valid because the layer lives on the heap and the stream can
        // be neither copied nor moved.
        _tcp = &_tls->stream.next_layer();
    } else {
        _plain = std::make_unique<Tcp>(std::move(executor));
        _tcp = _plain.get();
    }
}

// Defaulted here, where tls_layer_t is complete; std::unique_ptr cannot delete the type the header
// only declares.
template <class Tcp> basic_tcp_or_tls_stream_t<Tcp>::~basic_tcp_or_tls_stream_t() = default;

template <class Tcp> ssl_st* basic_tcp_or_tls_stream_t<Tcp>::tls_handle() noexcept {
    return _tls ? _tls->stream.native_handle() : nullptr;
}

template <class Tcp>
void basic_tcp_or_tls_stream_t<Tcp>::read_some(const read_buffers_t& buffers, read_handler_t handler) {
    if (_tls)
        _tls->stream.async_read_some(buffers, std::move(handler));
    else
        _plain->async_read_some(buffers, std::move(handler));
}

template <class Tcp>
void basic_tcp_or_tls_stream_t<Tcp>::write_some(const write_buffers_t& buffers, read_handler_t handler) {
    if (_tls)
        _tls->stream.async_write_some(buffers, std::move(handler));
    else
        _plain->async_write_some(buffers, std::move(handler));
}

template <class Tcp> void basic_tcp_or_tls_stream_t<Tcp>::handshake(done_handler_t handler) {
    if (_tls) {
        _tls->stream.async_handshake(net::ssl::stream_base::client, std::move(handler));
        return;
    }
    // The executor is read before the handler is moved into the lambda. Posting makes the error
    // arrive after this call has returned, as an asynchronous operation must, instead of running
    // the handler inside it.
    auto executor = net::get_associated_executor(handler, get_executor());
    net::post(std::move(executor), [handler = std::move(handler)]() mutable {
        std::move(handler)(net::error::operation_not_supported);
    });
}

template <class Tcp>
void basic_tcp_or_tls_stream_t<Tcp>::teardown(beast::role_type role, done_handler_t handler) {
    using beast::websocket::async_teardown;
    if (_tls)
        async_teardown(role, _tls->stream, std::move(handler));
    else
        async_teardown(role, *_plain, std::move(handler));
}

// Instantiates the whole class, teardown included. The socket variant below is listed member by
// member to leave teardown out, so a new out-of-line member needs its own line there.
template class basic_tcp_or_tls_stream_t<beast::tcp_stream>;

// The HTTP connection ends no websocket session.
template basic_tcp_or_tls_stream_t<net::ip::tcp::socket>::basic_tcp_or_tls_stream_t(executor_type,
                                                                                    net::ssl::context*);
template basic_tcp_or_tls_stream_t<net::ip::tcp::socket>::~basic_tcp_or_tls_stream_t();
template ssl_st* basic_tcp_or_tls_stream_t<net::ip::tcp::socket>::tls_handle() noexcept;
template void basic_tcp_or_tls_stream_t<net::ip::tcp::socket>::read_some(const read_buffers_t&,
                                                                         read_handler_t);
template void basic_tcp_or_tls_stream_t<net::ip::tcp::socket>::write_some(const write_buffers_t&,
                                                                          read_handler_t);
template void basic_tcp_or_tls_stream_t<net::ip::tcp::socket>::handshake(done_handler_t);

} // namespace korvane
