#pragma once

// The test site server (tests/support/site_server/) from C++.
//
//   auto& site = korvane::test::shared_site_server();   // started once per test process
//   site.reset();                                       // scripts, log and settings cleared
//   site.script(R"({"path": "/api/v2/x", "status": 500})");
//   ... requests to 127.0.0.1:site.port() ...
//   auto requests = site.requests();                    // what the server received
//
// The shared server serves the fixture folder that tools/make_site_fixtures writes at build
// time; a GoogleTest environment stops it when the tests end. site_server_t may also be made
// directly, over any data folder. The server dies with the test process.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <sys/types.h>

namespace korvane::test {

class site_server_t {
public:
    struct config_t {
        std::string data_dir;
        bool ipv6 = false;
        // Serves data_dir as a demo site (tools/make_demo_site), with the cloud's customer lookup
        // over TLS on a port of its own.
        bool demo = false;
    };
    // Of a demo site's cloud.
    struct cloud_t {
        int port = 0;
        std::string customer_code;
        std::string ca_file;
    };
    // HTTPS with this certificate and key (PEM files, such as the rig's "right" pair).
    struct tls_t {
        std::string cert;
        std::string key;
    };

    explicit site_server_t(config_t config);
    site_server_t(config_t config, tls_t tls);
    ~site_server_t();
    site_server_t(const site_server_t&) = delete;
    site_server_t& operator=(const site_server_t&) = delete;

    // Stopped, the ports refuse connections; started again, it serves the same ports with its
    // log, scripts and settings forgotten. Paused, it accepts connections but answers nothing
    // until resumed, as a host that went away would.
    void stop();
    void start();
    void pause();
    void resume();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    // Where "/_control/" is served: the same port but with TLS.
    int control_port() const { return control_port_; }
    const std::string& data_dir() const { return config_.data_dir; }
    const cloud_t& cloud() const { return cloud_; }

    // "/_control/" calls; each throws std::runtime_error unless the server answers 200.
    void reset();
    void script(const std::string& json);
    void settings(const std::string& json);
    // Sends the bytes as they are on a new plain connection to the control port; returns all the server sent
    // until it closed (send "Connection: close").
    std::string raw_request(const std::string& request);
    // The request log: an array of entries (see tests/support/site_server/control.py).
    nlohmann::json requests();
    // Any other "/_control/" call; returns the reply body.
    std::string control(const std::string& method, const std::string& what, const std::string& body);

    // The build's fixture folder and its "fixtures.json".
    static std::string fixtures_dir();
    static nlohmann::json fixtures();

private:
    // Again: on the ports of the earlier run.
    void launch(bool again);

    config_t config_;
    tls_t tls_;
    pid_t pid_ = -1;
    int port_ = 0;
    int control_port_ = 0;
    cloud_t cloud_;
};

site_server_t& shared_site_server();

} // namespace korvane::test
