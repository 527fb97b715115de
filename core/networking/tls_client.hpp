#pragma once

// TLS client set-up shared by the HTTP connection and the websocket clients.
//
//   auto context = korvane::make_tls_client_context();
//   boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(executor, context);
//   if (auto error = korvane::prepare_tls_client_stream(stream, host)) ...fail...
//   stream.async_handshake(boost::asio::ssl::stream_base::client, ...);

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace korvane {

// A TLS client context that negotiates the highest version both sides support and verifies the
// server's chain against the system's trust store (SSL_CERT_FILE / SSL_CERT_DIR apply).
boost::asio::ssl::context make_tls_client_context();

// Checks that the certificate names the host (or carries the address, for an IP literal) and
// sends the host as the server name unless it is an IP literal.
boost::system::error_code prepare_tls_client_stream(
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host);

bool is_ip_literal(const std::string& host);

}  // namespace korvane
