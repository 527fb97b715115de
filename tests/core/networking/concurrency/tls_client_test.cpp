// The certificate cases against both TLS clients, the HTTP connection and the websocket: they
// share one set-up, so each case must end the same way for both.

#include "core/networking/concurrency/connection_steps.hpp"
#include "networking/transport/easy_websocket.hpp"
#include "support/http_rig.hpp"
#include "support/io_thread.hpp"
#include "support/websocket_peer.hpp"

#include <boost/asio/ssl/error.hpp>

#include <future>
#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using state_t = connection_impl_t::state_t;

// The servers both clients are tested against. The websocket peer is declared first because nginx
// is started with its port; it is also destroyed last, after the rig that refers to it. The maps
// hold what each start returned, such as ports and file paths.
struct tls_peers_t {
    test::websocket_peer_t upstream;
    test::rig_t rig;
    std::map<std::string, std::string> certs, nginx, s_server;

    tls_peers_t() {
        // Started first, since the path of the CA file is needed for the environment below.
        certs = rig.start("certs");
        nginx = rig.start("nginx", {"--ws-upstream", std::to_string(upstream.port())});
        s_server = rig.start("s_server");
        // Trust only the private CA, and only in this process.
        ::setenv("SSL_CERT_FILE", certs.at("ca").c_str(), 1);
        ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
};

using test::set_up;
using test::state_of;

// The first failure of a websocket client that reaches its websocket handshake or fails first.
struct websocket_outcome_t {
    // Empty when the websocket handshake was reached.
    std::optional<easy_websocket_t::error_t> error;
    bool handshaken = false;
    bool failed = false;
};

// Runs a client until its first outcome and blocks the caller meanwhile, so another thread must be
// running the io_context. The client is closed before the outcome is returned.
websocket_outcome_t websocket_set_up(boost::asio::io_context& io, server_config_t config) {
    auto client = easy_websocket_t::create(io, std::move(config), false);
    // Promise and flag are shared with the callbacks, which may still be called after this
    // function has returned.
    auto done = std::make_shared<std::promise<websocket_outcome_t>>();
    // Lets the first outcome through and drops later ones, such as an error after the handshake;
    // setting the promise twice would throw.
    auto once = std::make_shared<std::once_flag>();
    client->run(
        [done, once](easy_websocket_t::result_t result) {
            if (!result.has_value())
                std::call_once(*once, [&] { done->set_value({result.error(), false, true}); });
        },
        [done, once](bool) {
            std::call_once(*once, [&] { done->set_value({std::nullopt, true, false}); });
            return std::vector<easy_websocket_t::message_t>{};
        });
    auto future = done->get_future();
    if (future.wait_for(60s) != std::future_status::ready)
        throw std::runtime_error("websocket set-up hangs");
    auto outcome = future.get();
    // Replaces the callback's value with what the client itself says, so the tests check its own
    // state.
    outcome.failed = client->failed();
    client->close(false);
    return outcome;
}

std::string read_file(const std::string& path) {
    return test::http_rig_t::read_file(path);
}

// What the peer's trace shows of the ClientHello written since `before` bytes of it.
std::string client_hello_since(const std::string& log, std::size_t before) {
    // Another process writes the trace, so it is read again every 20 ms, up to 200 times or about
    // 4 s, until the server's reply shows that the ClientHello is complete.
    std::string hello;
    for (int i = 0; i < 200 && hello.find("ServerHello") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        hello = read_file(log).substr(before);
    }
    // Cut before the reply, so that a match for "server_name" can come from the client alone. If
    // the reply did not appear, the whole text is returned, so callers look for "ClientHello"
    // first.
    return hello.substr(0, hello.find("ServerHello"));
}

// The peers are started once for the suite, before its first test, so the CA variables are set
// before any client here is made. The io thread is new for each test.
class TlsClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peers = new tls_peers_t; }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
    }

    static server_config_t config(const std::string& host, const std::string& port, const std::string& path) {
        server_config_t c(host, server_config_t::protocol_t::https, path, port);
        // The getter yields no token, since these cases are about the TLS set-up alone.
        c.bearer_token_getter = [] { return std::optional<std::string>(); };
        return c;
    }

    static inline tls_peers_t* peers = nullptr;
    test::io_thread_t io;
};

TEST_F(TlsClients, VerifyTheChainAndTheNameAlike) {
    struct case_t {
        std::string host;
        // Selects the port in nginx's map, and with it the certificate the server shows.
        const char* port_key;
        bool succeeds;
    };
    const std::vector<case_t> cases{
        {"localhost", "right_port", true},    {"127.0.0.1", "right_port", true},
        {"localhost", "wrong_port", false},   // the certificate names another host
        {"localhost", "unknown_port", false}, // signed by a CA nobody trusts
        {"127.0.0.1", "wrong_port", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.port_key);
        const auto port = peers->nginx.at(c.port_key);

        connection_t connection(config(c.host, port, ""), nullptr);
        ASSERT_TRUE(connection.impl()->has_tls_context());
        // An empty error code means success. The code is kept, as the second set-up and the
        // websocket client must both give the same one.
        const auto http_error = set_up(*connection.impl(), true);
        EXPECT_EQ(!http_error, c.succeeds) << http_error.message();
        EXPECT_EQ(state_of(*connection.impl()), c.succeeds ? state_t::connected : state_t::disconnected);
        if (!c.succeeds) {
            // Ready again: the next set-up goes to the cached addresses and fails the same way.
            EXPECT_EQ(set_up(*connection.impl(), false), http_error);
        }

        // The same host and port, hence the same certificate; the path is the one for the
        // websocket.
        const auto ws = websocket_set_up(io.context, config(c.host, port, "ws/echo"));
        EXPECT_EQ(ws.handshaken, c.succeeds);
        if (c.succeeds) {
            EXPECT_FALSE(ws.error) << ws.error->step << ": " << ws.error->ec.message();
            // The checks below compare errors, and a successful case has none.
            continue;
        }
        ASSERT_TRUE(ws.error);
        EXPECT_EQ(ws.error->step, "ssl handshake");
        EXPECT_TRUE(ws.failed);
        // The same verification gives the same code, whichever client meets it.
        EXPECT_EQ(ws.error->ec, http_error) << ws.error->ec.message() << " / " << http_error.message();
        EXPECT_EQ(ws.error->ec.category(), boost::asio::error::get_ssl_category());
        // Turned into a request error, the failure must look the same from both clients: a
        // connection error with the same code.
        const api_error_t as_request_error = *ws.error;
        EXPECT_EQ(as_request_error.kind, api_error_t::kind_t::connection);
        EXPECT_EQ(as_request_error.code, api_error_t(http_error).code);
    }
}

TEST_F(TlsClients, SendTheServerNameForHostNamesOnly) {
    const auto& log = peers->s_server.at("log");
    const auto port = peers->s_server.at("port");
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        {
            SCOPED_TRACE("http");
            // The log grows through the whole test. Without this mark, the server name sent for
            // localhost would also be found in the case of the address.
            const auto before = read_file(log).size();
            connection_t connection(config(host, port, ""), nullptr);
            EXPECT_FALSE(set_up(*connection.impl(), true));
            connection.disconnect();
            const auto hello = client_hello_since(log, before);
            // Checked first, because an empty trace would otherwise pass as a hello without a
            // server name.
            ASSERT_NE(hello.find("ClientHello"), std::string::npos);
            // The TLS server name extension is for host names and does not allow IP addresses, so
            // it must be present for localhost and absent for 127.0.0.1.
            EXPECT_EQ(hello.find("server_name") != std::string::npos, host == "localhost") << hello;
        }
        {
            SCOPED_TRACE("websocket");
            const auto before = read_file(log).size();
            // s_server answers no upgrade: the client fails after the TLS handshake.
            const auto ws = websocket_set_up(io.context, config(host, port, ""));
            EXPECT_FALSE(ws.handshaken);
            const auto hello = client_hello_since(log, before);
            ASSERT_NE(hello.find("ClientHello"), std::string::npos);
            EXPECT_EQ(hello.find("server_name") != std::string::npos, host == "localhost") << hello;
        }
    }
}

} // namespace
} // namespace korvane
