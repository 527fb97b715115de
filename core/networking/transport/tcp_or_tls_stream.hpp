#pragma once

// A connection's byte stream: plain TCP, or TLS over TCP, chosen when it is made. The protocol
// operations above it (the websocket's, HTTP's) then see one stream type and are compiled once
// instead of once per layer; each read or write reaches its layer through one indirect call.
//
//   korvane::tcp_or_tls_stream_t stream(executor, tls ? &context : nullptr);
//   stream.next_layer().async_connect(endpoints, ...);   // TCP beneath, TLS or not
//   if (stream.is_tls()) stream.async_handshake(...);    // the TLS client handshake
//   boost::beast::websocket::stream<korvane::tcp_or_tls_stream_t> ws(executor, &context);

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

struct ssl_st;

namespace boost::asio::ssl {
class context;
}

namespace korvane {

// The first N non-empty buffers of a sequence, as a sequence of its own. A read or write of
// fewer buffers than it was given is what read_some and write_some may do anyway; their callers
// go on with the rest.
template <class Buffer, std::size_t N> class buffer_run_t {
public:
    using value_type = Buffer;
    using const_iterator = const Buffer*;

    template <class Sequence> explicit buffer_run_t(const Sequence& sequence) {
        const auto end = boost::asio::buffer_sequence_end(sequence);
        for (auto it = boost::asio::buffer_sequence_begin(sequence); it != end && _count < N; ++it) {
            const Buffer buffer(*it);
            if (buffer.size() != 0)
                _items[_count++] = buffer;
        }
    }

    const Buffer* begin() const noexcept { return _items.data(); }
    const Buffer* end() const noexcept { return _items.data() + _count; }

private:
    std::array<Buffer, N> _items;
    std::size_t _count = 0;
};

// A completion handler of one signature whose type does not name the operation it completes: what
// the layers' operations are compiled for, once. It runs where that operation's handler would (on
// its associated executor, as an I/O executor) and frees its memory, which comes from Asio's
// per-thread recycling, before it calls the handler.
template <class... Args> class erased_handler_t {
public:
    using executor_type = boost::asio::any_io_executor;

    template <class Handler>
    erased_handler_t(Handler&& handler, const executor_type& fallback)
        : _executor(boost::asio::get_associated_executor(handler, fallback)),
          _impl(make<std::decay_t<Handler>>(std::forward<Handler>(handler))) {}

    executor_type get_executor() const noexcept { return _executor; }

    void operator()(Args... args) {
        auto* impl = _impl.release();
        impl->invoke(impl, std::forward<Args>(args)...);
    }

private:
    struct impl_t {
        void (*invoke)(impl_t*, Args...);
        void (*destroy)(impl_t*);
    };
    template <class Handler> struct holder_t : impl_t { Handler handler; };
    struct destroy_t {
        void operator()(impl_t* impl) const noexcept { impl->destroy(impl); }
    };

    template <class Handler> static std::unique_ptr<impl_t, destroy_t> make(Handler&& handler) {
        using holder = holder_t<std::decay_t<Handler>>;
        boost::asio::recycling_allocator<holder> allocator;
        holder* memory = allocator.allocate(1);
        try {
            ::new (static_cast<void*>(memory))
                holder{{&invoke_holder<holder>, &destroy_holder<holder>}, std::forward<Handler>(handler)};
        } catch (...) {
            allocator.deallocate(memory, 1);
            throw;
        }
        return std::unique_ptr<impl_t, destroy_t>(memory);
    }
    template <class Holder> static void invoke_holder(impl_t* impl, Args... args) {
        auto* holder = static_cast<Holder*>(impl);
        auto handler = std::move(holder->handler);
        destroy_holder<Holder>(impl);
        std::move(handler)(std::forward<Args>(args)...);
    }
    template <class Holder> static void destroy_holder(impl_t* impl) noexcept {
        auto* holder = static_cast<Holder*>(impl);
        holder->~Holder();
        boost::asio::recycling_allocator<Holder>().deallocate(holder, 1);
    }

    executor_type _executor;
    std::unique_ptr<impl_t, destroy_t> _impl;
};

// Tcp is boost::beast::tcp_stream (with its time-outs) or a bare boost::asio::ip::tcp::socket;
// the TLS layer over it is Beast's or Asio's stream respectively, as before this type.
template <class Tcp> class basic_tcp_or_tls_stream_t {
public:
    using executor_type = boost::asio::any_io_executor;
    using error_code = boost::system::error_code;
    using read_handler_t = erased_handler_t<error_code, std::size_t>;
    using done_handler_t = erased_handler_t<error_code>;
    // Asio writes at most this many buffers in one call; reads are of one or two.
    using read_buffers_t = buffer_run_t<boost::asio::mutable_buffer, 8>;
    using write_buffers_t = buffer_run_t<boost::asio::const_buffer, 64>;

    // TLS when a context is given (it must outlive the stream), plain TCP otherwise.
    basic_tcp_or_tls_stream_t(executor_type executor, boost::asio::ssl::context* tls);
    ~basic_tcp_or_tls_stream_t();
    basic_tcp_or_tls_stream_t(const basic_tcp_or_tls_stream_t&) = delete;
    basic_tcp_or_tls_stream_t& operator=(const basic_tcp_or_tls_stream_t&) = delete;

    executor_type get_executor() noexcept { return _tcp->get_executor(); }
    bool is_tls() const noexcept { return _tls != nullptr; }
    // The TCP layer, beneath TLS or not: connecting, time-outs, cancelling and closing go there.
    // Named so that boost::beast::get_lowest_layer finds it, which a websocket's time-out closes.
    Tcp& next_layer() noexcept { return *_tcp; }
    // The TLS session's handle, for its set-up before the handshake; null over plain TCP.
    ssl_st* tls_handle() noexcept;

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const read_buffers_t& run) {
                read_some(run, read_handler_t(std::move(handler), get_executor()));
            },
            token, read_buffers_t(buffers));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const write_buffers_t& run) {
                write_some(run, read_handler_t(std::move(handler), get_executor()));
            },
            token, write_buffers_t(buffers));
    }

    // The TLS client handshake; over plain TCP it completes with operation_not_supported.
    template <class Token> auto async_handshake(Token&& token) {
        return boost::asio::async_initiate<Token, void(error_code)>(
            [this](auto handler) { handshake(done_handler_t(std::move(handler), get_executor())); }, token);
    }

    // The end of a websocket session on this stream: the TLS shutdown, then TCP's.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, basic_tcp_or_tls_stream_t& stream,
                               Handler&& handler) {
        stream.teardown(role, done_handler_t(std::forward<Handler>(handler), stream.get_executor()));
    }

private:
    struct tls_layer_t;

    void read_some(const read_buffers_t& buffers, read_handler_t handler);
    void write_some(const write_buffers_t& buffers, read_handler_t handler);
    void handshake(done_handler_t handler);
    void teardown(boost::beast::role_type role, done_handler_t handler);

    std::unique_ptr<Tcp> _plain;
    std::unique_ptr<tls_layer_t> _tls;
    Tcp* _tcp;
};

// The websockets' stream.
using tcp_or_tls_stream_t = basic_tcp_or_tls_stream_t<boost::beast::tcp_stream>;
// The HTTP connection's, whose deadline is its own.
using tcp_or_tls_socket_t = basic_tcp_or_tls_stream_t<boost::asio::ip::tcp::socket>;

} // namespace korvane
