/*
 * Tests name lookup through resolver_t, along with the error category and the executor beneath it.
 * A lookup's callback stores its result in an outcome_t, which the test reads either after driving
 * an io_context itself or after waiting while running_context_t drives one on another thread. The
 * servers to ask are set through a static function, so they belong to the whole process and have
 * to be set before a lookup starts and reset afterwards. Tests of the polling thread have no
 * direct view of it, so they capture trace output from stderr and search it for start, poll and
 * stop lines.
 */
#include "networking/transport/cares_category.hpp"
#include "networking/transport/detail/c_ares_executor.hpp"
#include "networking/transport/resolver.hpp"
#include "support/rig.hpp"
#include "utils/trace.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

// Result of one lookup. The mutex guards the fields when the callback runs on another thread;
// tests that run the context on their own thread read the fields without it.
struct outcome_t {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    boost::system::error_code error;
    resolver_t::results_t addresses;

    // The callback captures this, so the outcome must stay alive and in place until the lookup has
    // called back or dropped the callback.
    resolver_t::callback_t callback() {
        return [this](const boost::system::error_code& e, resolver_t::results_t a) {
            std::lock_guard lock(mutex);
            ++calls;
            error = e;
            addresses = std::move(a);
            changed.notify_all();
        };
    }
    bool wait(std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex);
        // The predicate also covers a callback that ran before the wait began. The wait ends at
        // the first call and gives false on timeout, so a test that forbids a second call has to
        // check the count itself.
        return changed.wait_for(lock, limit, [&] { return calls > 0; });
    }
};

// An I/O context run by one thread of the test.
struct running_context_t {
    // Members are built in this order and the thread needs the first two: without the work guard,
    // run() would find nothing to do and return at once.
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread{[this] { context.run(); }};
    ~running_context_t() {
        work.reset();
        // stop() makes run() return even while handlers or lookups are pending. The join has to
        // follow, since destroying a joinable std::thread terminates the program and the context
        // must outlive run().
        context.stop();
        thread.join();
    }
};

// Tests that call this pass the same function name and level to set_flags with false once they
// have their output.
void enable_trace(const char* function, uint32_t level = 1) {
    trace2::set_flags({nullptr, function, level, 0, 0xffffffffu}, true);
}

// A name server on loopback for the zone "test", and a UDP port that never answers.
class ResolverWithServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig = new test::rig_t;
        std::string big = "big.test=";
        for (int i = 1; i <= 40; ++i)
            big += (i > 1 ? "," : "") + ("127.0.1." + std::to_string(i));
        // Both servers are started once for the suite and report their ports as text; the tests
        // reach them through dns() and silent().
        dns_port = std::stoi(
            rig->start("dnsmasq", {"--record", "a.test=127.0.0.5,::1", "--record", big}).at("port"));
        silent_udp_port = std::stoi(rig->start("silent").at("udp_port"));
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    // The server list is static state of resolver_t and would otherwise carry over into whichever
    // test runs next.
    void TearDown() override { resolver_t::set_servers_for_testing(""); }

    static std::string dns() { return "127.0.0.1:" + std::to_string(dns_port); }
    static std::string silent() { return "127.0.0.1:" + std::to_string(silent_udp_port); }

    static inline test::rig_t* rig = nullptr;
    static inline int dns_port = 0;
    static inline int silent_udp_port = 0;
};

TEST(CaresCategory, NamesStatusesFromItsOwnTable) {
    const auto& category = cares_category();
    EXPECT_STREQ(category.name(), "c-ares");
    EXPECT_EQ(category.message(0), "ARES_SUCCESS");
    EXPECT_EQ(category.message(4), "ARES_ENOTFOUND");
    EXPECT_EQ(category.message(24), "ARES_ECANCELLED");
    EXPECT_EQ(category.message(26), "ARES_ENOSERVER");
    // 26 is the highest status checked that has a name; 27 and -1 lie outside the table and must
    // not be used to index it.
    EXPECT_EQ(category.message(27), "");
    EXPECT_EQ(category.message(-1), "");
    char small[6];
    // Six bytes hold five characters and the terminator, so "ARES_ENOTFOUND" is cut to "ARES_" and
    // stays a valid string.
    EXPECT_STREQ(category.message(4, small, sizeof small), "ARES_");
    EXPECT_TRUE(boost::system::error_code(4, category).failed());
}

// The addresses the system's host table gives a name, sorted; c-ares reads the same table.
std::vector<boost::asio::ip::address> host_table_addresses(const std::string& name) {
    std::vector<boost::asio::ip::address> found;
    std::ifstream table("/etc/hosts");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, alias;
        // Blank lines and lines that hold only a comment have no first field.
        if (!(fields >> address))
            continue;
        while (fields >> alias) {
            // Host names compare without regard to case.
            if (strcasecmp(alias.c_str(), name.c_str()) != 0)
                continue;
            boost::system::error_code bad;
            auto parsed = make_address(address, bad);
            // The overload with an error code does not throw, so a malformed address is passed
            // over. An address listed twice for the name is kept once, which lets the result be
            // compared with a resolver's answer element by element.
            if (!bad && std::find(found.begin(), found.end(), parsed) == found.end())
                found.push_back(parsed);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Resolver, AnswersLocalNamesWithoutAQueryAndNeverInsideTheCall) {
    struct case_t {
        const char* host;
        std::vector<boost::asio::ip::address> expected; // sorted; the answer's order is the resolver's
    };
    // "localhost" is what the host table says: 127.0.0.1 alone here, ::1 as well on a stock system.
    const auto localhost = host_table_addresses("localhost");
    ASSERT_FALSE(localhost.empty()) << "/etc/hosts names no address for localhost";
    const std::vector<case_t> cases{
        {"127.0.0.1", {make_address("127.0.0.1")}},
        {"::1", {make_address("::1")}},
        {"localhost", localhost},
    };
    // The only name server is a socket of the test that never answers and counts what came.
    int name_server = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(name_server, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(name_server, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    socklen_t length = sizeof bound;
    ::getsockname(name_server, reinterpret_cast<sockaddr*>(&bound), &length);
    resolver_t::set_servers_for_testing("127.0.0.1:" + std::to_string(ntohs(bound.sin_port)));
    // A destructor does the cleanup because a failed ASSERT returns from the test early. It runs
    // after the final recv() below, which still needs the socket.
    struct restore_t {
        int socket;
        ~restore_t() {
            resolver_t::set_servers_for_testing("");
            ::close(socket);
        }
    } restore{name_server};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Strand form, called from outside the context.
        {
            boost::asio::io_context context;
            // The guard keeps the context from running out of work and stopping while an answer is
            // still on its way. run_one_for() then gives zero only when its 30 seconds pass, which
            // ends the loop below.
            auto work = boost::asio::make_work_guard(context);
            outcome_t outcome;
            resolver_t resolver(boost::asio::make_strand(context.get_executor()));
            resolver.async_resolve(c.host, std::string("80"), outcome.callback());
            // Nothing has run the context yet, so a count above zero here could only come from a
            // callback made inside async_resolve().
            EXPECT_EQ(outcome.calls, 0);
            while (outcome.calls == 0 && context.run_one_for(30s)) {
            }
            ASSERT_EQ(outcome.calls, 1);
            EXPECT_FALSE(outcome.error);
            std::sort(outcome.addresses.begin(), outcome.addresses.end());
            EXPECT_EQ(outcome.addresses, c.expected);
        }
        // Context form, called from a thread that runs the context.
        {
            boost::asio::io_context context;
            auto work = boost::asio::make_work_guard(context);
            outcome_t outcome;
            resolver_t resolver(context);
            // Starts at -1 so that a posted handler that never ran cannot pass for one that saw
            // zero calls.
            int calls_on_return = -1;
            // Inside a handler the thread is already running the context, where a dispatch would
            // run the callback at once, before async_resolve() returns. A post defers it, and this
            // case tells the two apart.
            boost::asio::post(context, [&] {
                resolver.async_resolve(c.host, std::nullopt, outcome.callback());
                calls_on_return = outcome.calls;
            });
            while (outcome.calls == 0 && context.run_one_for(30s)) {
            }
            EXPECT_EQ(calls_on_return, 0);
            ASSERT_EQ(outcome.calls, 1);
            std::sort(outcome.addresses.begin(), outcome.addresses.end());
            EXPECT_EQ(outcome.addresses, c.expected);
        }
    }
    char datagram[512];
    // A datagram would have waited in the socket's buffer since it arrived, so one check that does
    // not block covers all the lookups above.
    EXPECT_LT(::recv(name_server, datagram, sizeof datagram, MSG_DONTWAIT), 0) << "a query was sent";
}

TEST(Resolver, AnAddressAnsweredAfterTheResolverIsGoneComesAsCancelled) {
    boost::asio::io_context context;
    outcome_t outcome;
    {
        resolver_t resolver(context);
        resolver.async_resolve("127.0.0.1", std::nullopt, outcome.callback());
    }
    // The context first runs after the resolver is gone, so the answer is still undelivered when
    // the destructor runs. Without a guard run() returns once no work is left, so a second queued
    // callback would be counted too.
    context.run();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.message(), "ARES_ECANCELLED");
    EXPECT_TRUE(outcome.addresses.empty());
}

TEST_F(ResolverWithServer, AnswersFromTheNameServer) {
    struct case_t {
        const char* host;
        std::vector<std::string> servers; // tried in order
        int status;
        std::size_t ipv4;
        std::size_t ipv6;
    };
    const std::vector<case_t> cases{
        {"a.test", {dns()}, 0, 1, 1},
        {"missing.test", {dns()}, 4, 0, 0},
        // Forty A records do not fit a UDP answer: c-ares retries over TCP.
        {"big.test", {dns()}, 0, 40, 0},
        // The first server never answers; the lookup times out there and goes on to the next.
        {"a.test", {silent(), dns()}, 0, 1, 1},
    };
    running_context_t running;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::string servers;
        for (const auto& s : c.servers)
            servers += (servers.empty() ? "" : ",") + s;
        resolver_t::set_servers_for_testing(servers);
        outcome_t outcome;
        resolver_t resolver(boost::asio::make_strand(running.context.get_executor()));
        resolver.async_resolve(c.host, std::nullopt, outcome.callback());
        // Longer than the default limit, because the last case has to sit through the silent
        // server's timeout first.
        ASSERT_TRUE(outcome.wait(60s));
        // The callback runs on the context's thread. This lock is the last local declared, so it
        // is released before the resolver and the outcome are destroyed.
        std::lock_guard lock(outcome.mutex);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error.value(), c.status);
        if (c.status) {
            EXPECT_STREQ(outcome.error.category().name(), "c-ares");
            EXPECT_EQ(outcome.error.message(), "ARES_ENOTFOUND");
        }
        auto v4 = std::count_if(outcome.addresses.begin(), outcome.addresses.end(),
                                [](const auto& a) { return a.is_v4(); });
        EXPECT_EQ(static_cast<std::size_t>(v4), c.ipv4);
        // What is not IPv4 is IPv6: a.test has two addresses, one of them IPv4, which leaves one.
        EXPECT_EQ(outcome.addresses.size() - v4, c.ipv6);
        if (std::string(c.host) == "a.test") {
            EXPECT_NE(
                std::find(outcome.addresses.begin(), outcome.addresses.end(), make_address("127.0.0.5")),
                outcome.addresses.end());
        }
    }
}

TEST_F(ResolverWithServer, DestroyingTheResolverCancelsItsLookupOnce) {
    resolver_t::set_servers_for_testing(silent());
    for (bool strand_form : {true, false}) {
        SCOPED_TRACE(strand_form ? "strand" : "context");
        running_context_t running;
        outcome_t outcome;
        // Set only around the reset() below. A callback that arrives while it is set records a 1,
        // so a final -1 shows that the cancellation came outside the destructor.
        std::atomic<bool> destructor_running{false};
        int calls_seen_in_destructor = -1;
        auto callback = [&, inner = outcome.callback()](const boost::system::error_code& e,
                                                        resolver_t::results_t a) {
            if (destructor_running)
                calls_seen_in_destructor = 1;
            inner(e, std::move(a));
        };
        // Made, used and destroyed on the context's own thread.
        std::promise<void> done;
        // On the context's own thread the destructor could call back inline, which is the case to
        // rule out.
        boost::asio::post(running.context, [&] {
            std::unique_ptr<resolver_t> resolver =
                strand_form
                    ? std::make_unique<resolver_t>(boost::asio::make_strand(running.context.get_executor()))
                    : std::make_unique<resolver_t>(running.context);
            resolver->async_resolve("a.test", std::nullopt, callback);
            destructor_running = true;
            resolver.reset();
            destructor_running = false;
            done.set_value();
        });
        // The posted handler uses locals declared after running, and those are destroyed before
        // its thread is joined. The test therefore waits for the handler to finish before anything
        // can return.
        done.get_future().wait();
        ASSERT_TRUE(outcome.wait());
        std::this_thread::sleep_for(100ms); // room for a wrong second call
        std::lock_guard lock(outcome.mutex);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(calls_seen_in_destructor, -1);
        EXPECT_EQ(outcome.error.value(), 24);
        EXPECT_EQ(outcome.error.message(), "ARES_ECANCELLED");
        EXPECT_TRUE(outcome.addresses.empty());
    }
}

TEST_F(ResolverWithServer, DestroyingTheContextReleasesAWaitingLookupUncalled) {
    resolver_t::set_servers_for_testing(silent());
    enable_trace("c_ares_executor_t::run", 0);
    testing::internal::CaptureStderr();
    // Held by pointers so that the context can be destroyed before the resolver, the reverse of
    // the usual order.
    auto context = std::make_unique<boost::asio::io_context>();
    auto resolver = std::make_unique<resolver_t>(*context);
    // The callback keeps a copy of this pointer. Once the test drops its own, watch tells whether
    // the callback still exists: not expired while the lookup waits, expired once the callback is
    // destroyed.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    bool called = false;
    resolver->async_resolve(
        "a.test", std::nullopt,
        [&called, sentinel](const boost::system::error_code&, resolver_t::results_t) { called = true; });
    sentinel.reset();
    EXPECT_FALSE(watch.expired());
    context.reset();
    EXPECT_TRUE(watch.expired());
    // Read straight after the context is destroyed, so the polling thread must have reported its
    // end by the time that destructor returned.
    const std::string output = testing::internal::GetCapturedStderr();
    trace2::set_flags({nullptr, "c_ares_executor_t::run", 0, 0, 0xffffffffu}, false);
    EXPECT_NE(output.find("stopped thread"), std::string::npos) << output;
    // The resolver's context no longer exists at this point, so its destructor has to cope without
    // it and must still not make the call.
    resolver.reset();
    EXPECT_FALSE(called);
}

TEST(Resolver, ResolversOfOneContextShareOneIdlePollingThread) {
    enable_trace("c_ares_executor_t::run");
    testing::internal::CaptureStderr();
    {
        boost::asio::io_context context;
        auto work = boost::asio::make_work_guard(context);
        resolver_t first(context);
        resolver_t second(boost::asio::make_strand(context.get_executor()));
        outcome_t a, b;
        first.async_resolve("127.0.0.1", std::nullopt, a.callback());
        second.async_resolve("::1", std::nullopt, b.callback());
        while ((a.calls == 0 || b.calls == 0) && context.run_one_for(30s)) {
        }
        EXPECT_EQ(a.calls + b.calls, 2);
        // Let the thread settle into its idle poll.
        std::this_thread::sleep_for(200ms);
    }
    // The context went with the scope above, so the captured text covers the thread's whole life,
    // including its stop.
    const std::string output = testing::internal::GetCapturedStderr();
    trace2::set_flags({nullptr, "c_ares_executor_t::run", 1, 0, 0xffffffffu}, false);
    std::size_t starts = 0;
    for (auto at = output.find("start thread"); at != std::string::npos;
         at = output.find("start thread", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u);
    // Takes the last poll line up to its newline. A timeout of -1 means poll blocks until
    // something happens, so an idle thread does not wake at intervals.
    auto last_poll = output.rfind("poll ");
    ASSERT_NE(last_poll, std::string::npos);
    EXPECT_NE(output.substr(last_poll, output.find('\n', last_poll) - last_poll).find("timeout -1"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("stopped thread"), std::string::npos);
}

TEST(CaresExecutor, SecondShutdownSkips) {
    enable_trace("c_ares_executor_t::shutdown", 0);
    testing::internal::CaptureStderr();
    {
        c_ares_executor_t executor;
        executor.shutdown();
        executor.shutdown();
        // After shutdown the executor hands out no more channels and says so with a null pointer.
        EXPECT_EQ(executor.new_channel(), nullptr);
    }
    const std::string output = testing::internal::GetCapturedStderr();
    trace2::set_flags({nullptr, "c_ares_executor_t::shutdown", 0, 0, 0xffffffffu}, false);
    std::size_t skips = 0, ends = 0;
    for (auto at = output.find(": skip"); at != std::string::npos; at = output.find(": skip", at + 1))
        ++skips;
    for (auto at = output.find(": end"); at != std::string::npos; at = output.find(": end", at + 1))
        ++ends;
    EXPECT_EQ(skips, 2u); // the second call and the destructor's
    EXPECT_EQ(ends, 1u);
}

} // namespace
} // namespace korvane
