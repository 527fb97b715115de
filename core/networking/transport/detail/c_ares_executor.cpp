/*
 * Runs c-ares lookups for many channels on one thread that polls their sockets together with a
 * wake-up pipe. Other threads start lookups or queue channels for release under mutex_ and then
 * write to the pipe, so that the loop builds its poll set again. c-ares reports socket changes
 * through sock_state_cb, which can happen inside a call that already holds mutex_; hence the
 * recursive mutex. Answers arrive in on_addrinfo, which converts the addresses and runs the
 * caller's callback. Shutdown sets stopping_, wakes the thread and joins it before the pipe is
 * closed.
 */
#include "networking/transport/detail/c_ares_executor.hpp"

#include "networking/transport/cares_category.hpp"
#include "utils/contracts.hpp"
#include "utils/trace.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace korvane {

namespace {

std::mutex test_servers_mutex;
std::string test_servers;

void on_addrinfo(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    // Takes back the callback that resolve released into the C argument, so that it is freed on
    // every path out of here.
    std::unique_ptr<c_ares_executor_t::callback_t> holder(static_cast<c_ares_executor_t::callback_t*>(arg));
    // The channel is being destroyed: the callback is dropped without a call, so a caller must not
    // count on getting an answer.
    if (status == ARES_EDESTRUCTION) {
        if (result)
            ares_freeaddrinfo(result);
        return;
    }
    if (status != ARES_SUCCESS) {
        if (result)
            ares_freeaddrinfo(result);
        boost::system::error_code error(status, cares_category());
        // This runs on the stack of c-ares with mutex_ held: an exception leaving the callback
        // would have to pass through C code.
        do_try("cares callback error", [&] { (*holder)(error, {}); }, {});
        return;
    }
    // Can stay empty on success, when no node holds an IPv4 or IPv6 address; the callback then
    // gets no error and no addresses.
    c_ares_executor_t::results_t addresses;
    for (auto* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
        if (node->ai_family == AF_INET6 && node->ai_addr) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
            addresses.emplace_back(boost::asio::ip::address_v6(bytes, in6->sin6_scope_id));
        } else if (node->ai_family == AF_INET && node->ai_addr) {
            const auto* in4 = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
            // address_v4 takes the number in host order: the bytes 7f 00 00 01 become 0x7f000001,
            // which is 127.0.0.1.
            addresses.emplace_back(boost::asio::ip::address_v4(ntohl(in4->sin_addr.s_addr)));
        }
    }
    if (result)
        ares_freeaddrinfo(result);
    do_try("cares callback success", [&] { (*holder)({}, std::move(addresses)); }, {});
}

} // namespace

c_ares_executor_t::c_ares_executor_t() {
    // Both ends non-blocking: a full pipe only means a wake-up is already pending.
    if (::pipe2(event_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("could not open resolver event pipe");
    // A constructor that throws gets no destructor call, so the pipe has to be closed here when
    // the thread cannot start.
    try {
        thread_ = std::jthread([this] { run(); });
    } catch (...) {
        ::close(event_pipe_[0]);
        ::close(event_pipe_[1]);
        throw;
    }
}

c_ares_executor_t::~c_ares_executor_t() {
    TRACE2("destruct");
    shutdown();
}

void c_ares_executor_t::set_servers_for_testing(std::string servers) {
    std::lock_guard lock(test_servers_mutex);
    test_servers = std::move(servers);
}

void c_ares_executor_t::wake() {
    // The value does not matter: the polling thread throws it away and needs only the descriptor
    // to become readable.
    const std::uint64_t one = 1;
    // EAGAIN: the pipe is full, so the thread will wake anyway.
    [[maybe_unused]] auto written = ::write(event_pipe_[1], &one, sizeof one);
}

// Callers hold mutex_. The pointer is good only while they keep it, since the polling thread
// removes entries under that mutex.
c_ares_executor_t::channel_entry_t* c_ares_executor_t::unsafe_find(ares_channel channel) {
    for (auto& entry : channels_)
        if (entry.channel == channel)
            return &entry;
    return nullptr;
}

ares_channel c_ares_executor_t::new_channel() {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return nullptr;
    // c-ares keeps the raw address of the context, so it is an object of its own that stays put
    // when the entry is moved into the list. The number lets the socket callback find that entry.
    auto context =
        std::make_shared<channel_context_t>(channel_context_t{this, next_channel_number_.fetch_add(1)});
    ares_options options{};
    options.sock_state_cb = &c_ares_executor_t::sock_state_cb;
    options.sock_state_cb_data = context.get();
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS)
        throw std::runtime_error("c-ares channel allocation failed");
    {
        std::lock_guard servers_lock(test_servers_mutex);
        if (!test_servers.empty() &&
            ares_set_servers_ports_csv(channel, test_servers.c_str()) != ARES_SUCCESS) {
            // The channel is not in channels_ yet, so nothing else would destroy it.
            ares_destroy(channel);
            throw std::runtime_error("c-ares channel allocation failed");
        }
    }
    // No wake-up is needed: a channel without lookups has neither a socket nor a time-out for the
    // poll in progress to miss.
    channels_.push_back(channel_entry_t{std::move(context), channel, {}});
    return channel;
}

void c_ares_executor_t::sock_state_cb(void* data, ares_socket_t socket, int readable, int writable) {
    auto* context = static_cast<channel_context_t*>(data);
    context->executor->handle_sock_state_change(context->number, socket, readable != 0, writable != 0);
}

void c_ares_executor_t::handle_sock_state_change(std::uint64_t number, ares_socket_t socket, bool readable,
                                                 bool writable) {
    std::lock_guard lock(mutex_);
    auto entry = std::find_if(channels_.begin(), channels_.end(),
                              [&](const auto& e) { return e.context->number == number; });
    if (entry != channels_.end()) {
        auto& sockets = entry->sockets;
        auto watch =
            std::find_if(sockets.begin(), sockets.end(), [&](const auto& w) { return w.socket == socket; });
        // c-ares wants neither direction once it is done with a socket. A watch left behind would
        // poll a descriptor number that may since belong to something else.
        if (!readable && !writable) {
            if (watch != sockets.end())
                sockets.erase(watch);
        } else if (watch != sockets.end()) {
            watch->read = readable;
            watch->write = writable;
        } else {
            sockets.push_back({socket, readable, writable});
        }
    }
    // A poll in progress still uses the old descriptor list and has to return. On the polling
    // thread itself this costs just one more pass.
    wake();
}

void c_ares_executor_t::resolve(ares_channel channel, request_t request, callback_t callback) {
    std::lock_guard lock(mutex_);
    // The callback is dropped without a call, as for lookups cut off by a shutdown.
    if (stopping_)
        return;
    ares_addrinfo_hints hints{};
    // Equal flags, both set or both clear, ask for either family; only a request for exactly one
    // narrows the lookup.
    hints.ai_family = request.want_ipv4 == request.want_ipv6 ? AF_UNSPEC
                      : request.want_ipv4                    ? AF_INET
                                                             : AF_INET6;
    // Ownership passes to c-ares and returns in on_addrinfo. An answer known at once, such as a
    // literal address, can run the callback before this call returns, on this thread and under
    // mutex_.
    auto holder = std::make_unique<callback_t>(std::move(callback));
    ares_getaddrinfo(channel, request.host.c_str(), request.service ? request.service->c_str() : nullptr,
                     &hints, &on_addrinfo, holder.release());
    wake();
}

void c_ares_executor_t::remove_channel(ares_channel channel) {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    // Pending lookups end here with a cancel status, so their callbacks run on this thread. The
    // channel itself is only queued, because the polling thread may be waiting on its sockets.
    ares_cancel(channel);
    released_.push_back(channel);
    wake();
}

// Moves released channels without watched sockets to to_destroy and leaves the others for a later
// pass. Both steps use the same test under one lock, so they pick the same channels.
void c_ares_executor_t::unsafe_cleanup(std::vector<ares_channel>& to_destroy) {
    auto idle = [&](ares_channel channel) {
        auto* entry = unsafe_find(channel);
        return entry == nullptr || entry->sockets.empty();
    };
    for (auto channel : released_)
        if (idle(channel))
            to_destroy.push_back(channel);
    std::erase_if(released_, idle);
}

void c_ares_executor_t::free_channels(std::list<channel_entry_t>& entries) {
    while (!entries.empty()) {
        // ares_destroy closes sockets and may call sock_state_cb with this context, so the copy
        // keeps it alive and the entry is removed only afterwards.
        auto context = entries.front().context;
        ares_destroy(entries.front().channel);
        entries.pop_front();
    }
}

void c_ares_executor_t::run() {
    TRACE2("start thread");
    std::unique_lock lock(mutex_);
    std::vector<pollfd> poll_set;
    std::vector<ares_channel> poll_owners;
    while (!stopping_) {
        std::vector<ares_channel> to_destroy;
        unsafe_cleanup(to_destroy);
        // Destroyed before their entries go, since c-ares can still reach the context that an
        // entry owns.
        for (auto channel : to_destroy)
            ares_destroy(channel);
        for (auto channel : to_destroy)
            channels_.remove_if([&](const auto& e) { return e.channel == channel; });

        poll_set.clear();
        poll_owners.clear();
        // Index 0 is the pipe. Its null owner keeps both vectors aligned, and the loop over
        // sockets starts at 1.
        poll_set.push_back({event_pipe_[0], POLLIN, 0});
        poll_owners.push_back(nullptr);
        // Stays -1, a wait without limit, unless a channel has a time-out pending; then the
        // nearest one counts.
        int timeout_ms = -1;
        std::vector<ares_channel> channels;
        for (auto& entry : channels_) {
            channels.push_back(entry.channel);
            for (const auto& watch : entry.sockets) {
                short events = (watch.read ? POLLIN : 0) | (watch.write ? POLLOUT : 0);
                poll_set.push_back({watch.socket, events, 0});
                poll_owners.push_back(entry.channel);
            }
            // Every channel with lookups waiting counts, with or without a socket.
            timeval tv{};
            // The result is null for a channel without waiting lookups. With 1 s and 500
            // microseconds left, the next step gives 1000 + 1499 / 1000 = 1001 ms.
            if (ares_timeout(entry.channel, nullptr, &tv)) {
                // Rounded up so that a wake-up never comes before the time-out is due.
                long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
                int channel_ms = static_cast<int>(std::min<long long>(ms, INT_MAX));
                timeout_ms = timeout_ms < 0 ? channel_ms : std::min(timeout_ms, channel_ms);
            }
        }
        TRACE2_L(1, boost::format("poll %d descriptors timeout %d") % poll_set.size() % timeout_ms);
        lock.unlock();
        ::poll(poll_set.data(), poll_set.size(), timeout_ms);
        // Emptied before the sockets are served, so that a wake-up written from then on stays
        // readable and ends the next poll at once.
        std::uint64_t drain;
        while (::read(event_pipe_[0], &drain, sizeof drain) > 0) {
        }

        for (std::size_t i = 1; i < poll_set.size(); ++i) {
            lock.lock();
            // Only this thread destroys channels, so the owner is still alive; its socket may
            // have gone since the poll set was built.
            auto* entry = unsafe_find(poll_owners[i]);
            const auto fd = poll_set[i].fd;
            if (entry && std::any_of(entry->sockets.begin(), entry->sockets.end(),
                                     [&](const auto& w) { return w.socket == fd; })) {
                const auto revents = poll_set[i].revents;
                // An error is passed on as both directions and a hang-up as readable, so that
                // c-ares meets the failure when it uses the socket.
                const bool readable = revents & (POLLIN | POLLERR | POLLHUP);
                const bool writable = revents & (POLLOUT | POLLERR);
                ares_process_fd(entry->channel, readable ? fd : ARES_SOCKET_BAD,
                                writable ? fd : ARES_SOCKET_BAD);
            }
            lock.unlock();
        }
        lock.lock();
        // Runs the time-outs of channels that had no socket in the poll set.
        for (auto channel : channels)
            if (unsafe_find(channel))
                ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    TRACE2("stop thread");
    free_channels(channels_);
    released_.clear();
    TRACE2("stopped thread");
}

void c_ares_executor_t::shutdown() {
    TRACE2("begin");
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            TRACE2("skip");
            return;
        }
        stopping_ = true;
    }
    wake();
    // Assigning an empty jthread joins the old one, so this must not run on the polling thread.
    // mutex_ is free by now, as run needs it to see stopping_.
    thread_ = std::jthread();
    ::close(event_pipe_[0]);
    ::close(event_pipe_[1]);
    TRACE2("end");
}

} // namespace korvane
