#pragma once

// The one TLS client set-up of the HTTP connection and the websocket client, so that both
// verify the same way.
//
//   auto context = korvane::make_tls_client_context();
//   boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(executor, context);
//   if (auto error = korvane::prepare_tls_client(stream.native_handle(), host)) ...fail...
//   stream.async_handshake(boost::asio::ssl::stream_base::client, ...);

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <string>

struct ssl_st;

namespace korvane {

// A TLS client context that negotiates the highest version both sides support and verifies the
// server's chain against the system's trust store (SSL_CERT_FILE / SSL_CERT_DIR apply).
boost::asio::ssl::context make_tls_client_context();

// Makes the handshake check that the certificate names the host (or carries the address, for an
// IP literal) and sends the host as the server name unless it is an IP literal. Takes the
// native handle of any TLS stream made on a context from make_tls_client_context.
boost::system::error_code prepare_tls_client(ssl_st* handle, const std::string& host);

bool is_ip_literal(const std::string& host);

} // namespace korvane
