/*
 * Builds TLS client contexts that demand a verified server chain and binds each connection to its
 * expected host. prepare_tls_client must run on every stream before its handshake, because the
 * context alone checks the chain but not the name.
 */
#include "networking/transport/tls_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace korvane {

namespace {

// Takes the oldest queued OpenSSL error; prepare_tls_client empties the queue first so that stale
// entries are not reported. The fallback keeps a failure without a queued error from looking like
// success.
boost::system::error_code last_ssl_error() {
    const auto code = ::ERR_get_error();
    if (code == 0)
        return boost::asio::error::invalid_argument;
    return {static_cast<int>(code), boost::asio::error::get_ssl_category()};
}

} // namespace

boost::asio::ssl::context make_tls_client_context() {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

boost::system::error_code prepare_tls_client(ssl_st* handle, const std::string& host) {
    if (!handle || host.empty())
        return boost::asio::error::invalid_argument;
    ::ERR_clear_error();
    // The chain check itself does the name check, so a mismatch fails the handshake with the
    // chain's own verification error.
    X509_VERIFY_PARAM* param = ::SSL_get0_param(handle);
    // Addresses are matched against the certificate's IP entries, and returning early skips the
    // server name extension, which carries DNS names only.
    if (is_ip_literal(host)) {
        if (::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return last_ssl_error();
        return {};
    }
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (::X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
        return last_ssl_error();
    if (!::SSL_set_tlsext_host_name(handle, host.c_str()))
        return last_ssl_error();
    return {};
}

} // namespace korvane
