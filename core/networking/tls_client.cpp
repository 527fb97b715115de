/*
 * Prepares TLS client connections in two steps: the context sets the rules for the certificate
 * chain, then each stream gets its host check and server name, which must happen before the
 * handshake.
 */
#include "networking/tls_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace korvane {

boost::asio::ssl::context make_tls_client_context() {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code error;
    // Only parses the text; no name is looked up.
    boost::asio::ip::make_address(host, error);
    return !error;
}

boost::system::error_code prepare_tls_client_stream(
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host) {
    boost::system::error_code error;
    stream.set_verify_callback(boost::asio::ssl::host_name_verification(host), error);
    if (error) return error;
    if (!is_ip_literal(host) && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
        return {static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category()};
    return {};
}

}  // namespace korvane
