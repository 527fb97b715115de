#pragma once

#include <ares.h>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane {

// Owns the c-ares channels of every resolver of one I/O context and drives them from one
// polling thread, woken through a pipe.
class c_ares_executor_t {
public:
    using results_t = std::vector<boost::asio::ip::address>;
    using callback_t = std::function<void(const boost::system::error_code&, results_t)>;

    struct channel_context_t {
        c_ares_executor_t* executor;
        std::uint64_t number;
    };

    // One socket that c-ares asked us to watch; a channel may have several at once
    // (UDP and TCP, several servers).
    struct socket_watch_t {
        ares_socket_t socket;
        bool read;
        bool write;
    };

    struct channel_entry_t {
        std::shared_ptr<channel_context_t> context;
        ares_channel channel;
        std::vector<socket_watch_t> sockets;
    };

    struct request_t {
        std::string host;
        std::optional<std::string> service;
        bool want_ipv4 = true;
        bool want_ipv6 = true;
    };

    c_ares_executor_t();
    ~c_ares_executor_t();
    c_ares_executor_t(const c_ares_executor_t&) = delete;
    c_ares_executor_t& operator=(const c_ares_executor_t&) = delete;

    // A new channel, or nullptr when the executor is stopping.
    ares_channel new_channel();
    void resolve(ares_channel channel, request_t request, callback_t callback);
    void remove_channel(ares_channel channel);
    void shutdown();

    static void sock_state_cb(void* data, ares_socket_t socket, int readable, int writable);

    // Name servers for channels made from now on, as c-ares's "host:port,..." list; empty
    // restores the system's configuration. Only tests set this, to reach a local server.
    static void set_servers_for_testing(std::string servers);

private:
    void handle_sock_state_change(std::uint64_t number, ares_socket_t socket, bool readable, bool writable);
    void unsafe_cleanup(std::vector<ares_channel>& to_destroy);
    void free_channels(std::list<channel_entry_t>& entries);
    void run();
    void wake();
    channel_entry_t* unsafe_find(ares_channel channel);

    int event_pipe_[2] = {-1, -1};
    std::atomic<std::uint64_t> next_channel_number_{0};
    std::recursive_mutex mutex_;
    std::list<channel_entry_t> channels_;
    std::vector<ares_channel> released_;
    bool stopping_ = false;
    std::jthread thread_;
};

} // namespace korvane
