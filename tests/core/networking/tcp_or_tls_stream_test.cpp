/*
 * Runs the plain, unencrypted mode of the stream against a real loopback socket. A fixture
 * connects both ends on one io_context; each test then starts its asynchronous operations, calls
 * run() to drive them, and checks what the handlers recorded. Handlers write into locals of the
 * test, so the checks have to come after run().
 */
#include "networking/transport/tcp_or_tls_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = net::ip::tcp;

// A plain stream connected to a socket accepted on loopback, on one io_context run by the test.
struct connected_pair_t {
    // Declared first because the strand, the acceptor and both sockets are built on it and must be
    // destroyed before it.
    net::io_context context;
    net::strand<net::io_context::executor_type> strand = net::make_strand(context);
    // Port 0 lets the system pick a free port, which the connect below reads back from the
    // acceptor.
    tcp::acceptor acceptor{context, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
    tcp::socket server{context};
    tcp_or_tls_stream_t client{context.get_executor(), nullptr};

    connected_pair_t() {
        acceptor.async_accept(server, [](error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
        client.next_layer().async_connect(acceptor.local_endpoint(),
                                          [](error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
        run();
    }
    void run() {
        // A context that ran out of work stays stopped, and a later run would return at once
        // without this restart. The ten seconds keep a lost completion from hanging the test.
        context.restart();
        context.run_for(std::chrono::seconds(10));
    }
};

TEST(TcpOrTlsStream, AWriteOfMoreBuffersThanOneCallTakesArrivesWholeAndInOrder) {
    connected_pair_t pair;
    // 200 pieces, every third empty: more than one write takes, so the write goes on from where
    // the last one stopped.
    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        pieces.push_back(i % 3 == 0 ? std::string() : "piece " + std::to_string(i) + ";");
        expected += pieces.back();
    }
    // These buffers point into the strings of pieces, so they are made once that vector has
    // stopped growing.
    std::vector<net::const_buffer> buffers;
    for (const auto& piece : pieces)
        buffers.push_back(net::buffer(piece));

    std::optional<std::size_t> written;
    net::async_write(pair.client, buffers, [&](error_code ec, std::size_t n) {
        EXPECT_FALSE(ec) << ec.message();
        written = n;
    });
    std::string received(expected.size(), '\0');
    std::optional<std::size_t> read;
    net::async_read(pair.server, net::buffer(received), [&](error_code ec, std::size_t n) {
        EXPECT_FALSE(ec) << ec.message();
        read = n;
    });
    pair.run();
    // An optional without a value equals no size, so a handler that never ran fails here too.
    ASSERT_EQ(written, expected.size());
    ASSERT_EQ(read, expected.size());
    EXPECT_EQ(received, expected);
}

TEST(TcpOrTlsStream, CompletionsRunOnTheHandlersExecutorAndAPlainHandshakeIsRefused) {
    connected_pair_t pair;
    const std::string sent = "over the strand";
    net::async_write(pair.server, net::buffer(sent), [](error_code, std::size_t) {});

    std::string received(sent.size(), '\0');
    bool read_on_strand = false;
    std::optional<error_code> read_error;
    // One read may deliver fewer bytes than asked for, hence the resize to n and the comparison
    // with a prefix of what was sent.
    pair.client.async_read_some(net::buffer(received),
                                net::bind_executor(pair.strand, [&](error_code ec, std::size_t n) {
                                    read_on_strand = pair.strand.running_in_this_thread();
                                    read_error = ec;
                                    received.resize(n);
                                }));
    bool handshake_on_strand = false;
    std::optional<error_code> handshake_error;
    // Without TLS there is nothing to negotiate; the refusal still arrives through the handler, on
    // its strand, while the read is pending.
    pair.client.async_handshake(net::bind_executor(pair.strand, [&](error_code ec) {
        handshake_on_strand = pair.strand.running_in_this_thread();
        handshake_error = ec;
    }));
    pair.run();

    ASSERT_EQ(read_error, error_code());
    EXPECT_TRUE(read_on_strand);
    EXPECT_EQ(received, sent.substr(0, received.size()));
    EXPECT_FALSE(received.empty());
    ASSERT_TRUE(handshake_error);
    EXPECT_EQ(*handshake_error, net::error::operation_not_supported);
    EXPECT_TRUE(handshake_on_strand);
    EXPECT_FALSE(pair.client.is_tls());
    EXPECT_EQ(pair.client.tls_handle(), nullptr);
}

} // namespace
} // namespace korvane
