/*
 * Runs a Python HTTP server as a child process and steers it over signals and plain sockets.
 * launch forks and execs it, then waits for the line on its standard output that names its ports;
 * stop, pause and resume signal that child, and a positive pid_ means there is one. The control
 * calls all go through raw_request, which opens a new connection each time. One instance, created
 * on first use behind a mutex, is shared by the test process and destroyed by a GoogleTest
 * environment.
 */
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#ifndef KORVANE_SOURCE_DIR
#error "KORVANE_SOURCE_DIR must name the source tree"
#endif
#ifndef KORVANE_SITE_FIXTURES_DIR
#error "KORVANE_SITE_FIXTURES_DIR must name the fixture folder"
#endif

namespace korvane::test {

namespace {

constexpr const char* python = "/usr/bin/python3";

// Reads the first line of the child's standard output, bounded by a deadline.
std::string read_first_line(int fd, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        // The remaining time is worked out afresh on each pass, so interrupted polls and partial
        // lines do not extend the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("site server: no port line in time");
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        // A timeout goes back to the deadline check, which then throws.
        if (r <= 0)
            continue;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // End of file shows that the child has gone; it can arrive only because launch closes the
        // parent's own copy of the write end first.
        if (n <= 0)
            throw std::runtime_error("site server: exited before printing its port");
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

// "port=N cloud_port=M customer=CODE ca=PATH"
site_server_t::cloud_t read_cloud(const std::string& line) {
    site_server_t::cloud_t cloud;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
        // For "cloud_port=8443", equals is 10, which gives the name "cloud_port" and the value
        // "8443".
        const auto equals = field.find('=');
        const std::string name = field.substr(0, equals), value = field.substr(equals + 1);
        if (name == "cloud_port")
            cloud.port = std::stoi(value);
        else if (name == "customer")
            cloud.customer_code = value;
        else if (name == "ca")
            cloud.ca_file = value;
    }
    // The port keeps its default of 0 unless a cloud_port field was read, so 0 marks a line
    // without a cloud.
    if (cloud.port == 0)
        throw std::runtime_error("site server: no cloud in " + line);
    return cloud;
}

} // namespace

site_server_t::site_server_t(config_t config) : site_server_t(std::move(config), tls_t{}) {}

site_server_t::site_server_t(config_t config, tls_t tls) : config_(std::move(config)), tls_(std::move(tls)) {
    launch(false);
}

void site_server_t::launch(bool again) {
    std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/support/site_server/site_server.py";
    // The first launch passes port 0 and learns the real port from the child's output; a relaunch
    // passes the remembered port, so addresses already handed out stay valid.
    std::vector<std::string> args{python, script, "--port", std::to_string(again ? port_ : 0)};
    if (config_.demo)
        args.insert(args.end(),
                    {"--cloud-port", std::to_string(again ? cloud_.port : 0), "--demo", config_.data_dir});
    else if (!config_.data_dir.empty()) {
        args.push_back("--data");
        args.push_back(config_.data_dir);
    }
    if (config_.ipv6)
        args.push_back("--ipv6");
    if (!tls_.cert.empty())
        args.insert(args.end(), {"--tls", tls_.cert, tls_.key});
    // The pointers refer into args, which must not change from here on. The array is built before
    // the fork because allocating memory in the child is not async-signal-safe.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends from leaking into executed programs. The child's dup2
    // onto descriptor 1 makes a copy without that flag, so its standard output survives execv.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("site server: pipe failed");
    bool verbose = std::getenv("KORVANE_SITE_SERVER_VERBOSE") != nullptr;
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("site server: fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls here: the test process may have threads.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(out[1], 1);
        if (!verbose) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 2);
        }
        ::execv(python, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // A failure in here must kill and reap the child on the spot, because the destructor does not
    // run when the constructor throws.
    try {
        std::string line = read_first_line(out[0], std::chrono::seconds(30));
        if (line.rfind("port=", 0) != 0)
            throw std::runtime_error("site server: printed " + line);
        // stoi stops at the first character that is not a digit, so further fields after the port
        // do no harm.
        port_ = std::stoi(line.substr(5));
        control_port_ = port_;
        // The searched text is 14 characters long with its leading space, so at + 14 is the first
        // digit. Without this field, control calls use the main port.
        if (auto at = line.find(" control_port="); at != std::string::npos)
            control_port_ = std::stoi(line.substr(at + 14));
        if (config_.demo)
            cloud_ = read_cloud(line);
    } catch (...) {
        ::close(out[0]);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw;
    }
    ::close(out[0]);
}

site_server_t::~site_server_t() {
    stop();
}

void site_server_t::stop() {
    // Makes a second stop harmless, such as the destructor's after an explicit one.
    if (pid_ <= 0)
        return;
    // A paused server takes its stop signal once it runs again.
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    ::waitpid(pid_, nullptr, 0);
    // Once reaped, the pid may be reused by the system, so it must not be signalled again.
    pid_ = -1;
}

void site_server_t::start() {
    if (pid_ > 0)
        return;
    launch(true);
}

void site_server_t::pause() {
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void site_server_t::resume() {
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

std::string site_server_t::raw_request(const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("site server: socket failed");
    // Owns no memory: the deleter closes the socket on return and on every throw below.
    std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(control_port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("site server: connect failed");
    for (std::size_t sent = 0; sent < request.size();) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("site server: send failed");
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[16384];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    return reply;
}

std::string site_server_t::control(const std::string& method, const std::string& what,
                                   const std::string& body) {
    // "Connection: close" is required, since raw_request reads until the server closes the
    // connection.
    std::string reply =
        raw_request(method + " /_control/" + what + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    auto head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200", 0) != 0 || head_end == std::string::npos)
        throw std::runtime_error("site server control: " + what + ": " + reply.substr(0, 200));
    // Skips the four characters of the blank line that ends the headers.
    return reply.substr(head_end + 4);
}

void site_server_t::reset() {
    control("POST", "reset", "{}");
}

void site_server_t::script(const std::string& json) {
    control("POST", "script", json);
}

void site_server_t::settings(const std::string& json) {
    control("POST", "settings", json);
}

nlohmann::json site_server_t::requests() {
    return nlohmann::json::parse(control("GET", "log", "")).at("requests");
}

std::string site_server_t::fixtures_dir() {
    return KORVANE_SITE_FIXTURES_DIR;
}

nlohmann::json site_server_t::fixtures() {
    std::ifstream in(fixtures_dir() + "/fixtures.json");
    if (!in)
        throw std::runtime_error("no fixtures.json in " + fixtures_dir());
    return nlohmann::json::parse(in);
}

namespace {

// Guards both the creation and the teardown of shared_server.
std::mutex shared_mutex;
std::unique_ptr<site_server_t> shared_server;

// Stops the shared server after the last test rather than during static destruction; if no test
// asked for it, the reset does nothing.
class site_server_environment_t : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard lock(shared_mutex);
        shared_server.reset();
    }
};

// The variable exists so that registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, hence the bare new.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new site_server_environment_t);

} // namespace

// If construction throws, the pointer stays empty and the next call tries again. The reference is
// valid until the environment's TearDown.
site_server_t& shared_site_server() {
    std::lock_guard lock(shared_mutex);
    if (!shared_server)
        shared_server =
            std::make_unique<site_server_t>(site_server_t::config_t{site_server_t::fixtures_dir(), false});
    return *shared_server;
}

} // namespace korvane::test
