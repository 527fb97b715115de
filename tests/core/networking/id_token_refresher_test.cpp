// The token refresher against the test site server's token endpoint.

#include "networking/api/id_token_refresher.hpp"

#include "networking/transport/api_error.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "sites_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/beast/http/status.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using korvane::id_token_refresher_t;
using korvane::test::eventually;
using korvane::test::requests_to;

// Turns the whole-second "exp" of a token into the refresher's time type.
id_token_refresher_t::time_point_t seconds_since_epoch(std::int64_t seconds) {
    return id_token_refresher_t::time_point_t(std::chrono::seconds(seconds));
}

// The site server is shared between tests, so SetUp() clears its settings and records first. The
// runner is a fixture member and therefore outlives every refresher that a test body creates on
// its I/O context.
class Refresher : public ::testing::Test {
protected:
    void SetUp() override { site().reset(); }
    korvane::test::site_server_t& site() { return korvane::test::shared_site_server(); }

    // The authority carries a path by default, so the tests also see that "/oauth/token" is
    // appended to it rather than replacing it.
    id_token_refresher_t::config_t config(const std::string& path = "/realm/a") {
        return {korvane::url_t::from_string(korvane::test::address(site()) + path, true),
                "test-client",
                {"openid", "email", "offline_access"}};
    }

    // A first sign-in as the dashboard hands it over, expiring in `exp_in` seconds.
    id_token_refresher_t::state_t sign_in(double exp_in) {
        auto reply = nlohmann::json::parse(
            site().control("POST", "sign_in", nlohmann::json{{"exp_in", exp_in}}.dump()));
        return {reply.at("id_token"), reply.at("refresh_token"), seconds_since_epoch(reply.at("exp"))};
    }

    // Token requests the server has recorded so far, also those under a prefix such as "/realm/a".
    std::vector<nlohmann::json> grants() { return requests_to(site(), "/oauth/token"); }

    korvane::io_context_runner_t runner{2, true};
};

TEST_F(Refresher, RenewsFiveSecondsBeforeExpiry) {
    auto state = sign_in(7);
    // Capturing starts before the refresher exists, because the first "scheduling refresh" line is
    // looked for below.
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    id_token_refresher_t refresher(config(), state, runner.io_context());
    ASSERT_TRUE(eventually([&] { return refresher.get() != state.id_token; }));
    auto took = std::chrono::steady_clock::now() - start;
    std::string log = testing::internal::GetCapturedStderr();
    // 7 s of life minus the 5 s lead leaves 2 s, and cutting "exp" to whole seconds can take away
    // up to one more. The upper bound leaves room for a slow machine.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 6s);

    auto sent = grants();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("path"), "/realm/a/oauth/token");
    EXPECT_EQ(sent[0].at("status"), 200);
    for (auto& header : sent[0].at("headers"))
        EXPECT_NE(header.at(0), "Authorization");
    // "exp" is whole seconds, so the first renewal is due 1 to 2 s ahead.
    auto at = log.find("scheduling refresh in ");
    ASSERT_NE(at, std::string::npos) << log;
    // 22 is the length of the searched text, so stod() starts at the number and stops at the first
    // character that isn't part of it.
    double first_delay = std::stod(log.substr(at + 22));
    EXPECT_GE(first_delay, 0.9);
    EXPECT_LE(first_delay, 2.0);
    EXPECT_NE(log.find("refresh successful"), std::string::npos) << log;
    // Matches only the leading digits: a token good for 3600 s is renewed after about 3595 s, and
    // the exact figure varies with the time the request took.
    EXPECT_NE(log.find("scheduling refresh in 359"), std::string::npos) << log;
    EXPECT_NE(log.find("refresh_token=***"), std::string::npos) << log;
    // Neither the old tokens nor the new ID token may show up in the log; the line above checks
    // that the grant is logged in masked form.
    EXPECT_EQ(log.find(state.refresh_token), std::string::npos) << log;
    EXPECT_EQ(log.find(state.id_token), std::string::npos) << log;
    EXPECT_EQ(log.find(refresher.get()), std::string::npos) << log;
}

// Unreachable, overloaded or timing out: tried again 1 s later, then 2 s; once the server
// answers, the next renewal is scheduled from the new expiry.
class RefresherRetries : public Refresher, public ::testing::WithParamInterface<std::string> {};

// The parameter is JSON text, which is why "down" keeps its own quotes while the status codes are
// bare numbers.
TEST_P(RefresherRetries, UntilTheServerAnswers) {
    auto state = sign_in(-60);
    site().settings(nlohmann::json{{"token", nlohmann::json::parse(GetParam())}}.dump());
    id_token_refresher_t refresher(config(), state, runner.io_context());
    // The server is switched on only after two attempts have failed, so the third is the first
    // that can succeed and both retry delays can be measured.
    ASSERT_TRUE(eventually([&] { return grants().size() >= 2; }));
    site().settings(R"({"token": "up"})");
    ASSERT_TRUE(eventually([&] { return refresher.get() != state.id_token; }));
    auto sent = grants();
    ASSERT_EQ(sent.size(), 3u);
    double first = sent[1].at("time").get<double>() - sent[0].at("time").get<double>();
    double second = sent[2].at("time").get<double>() - sent[1].at("time").get<double>();
    // The bounds sit a little under the nominal 1 s and 2 s to allow for timer and recording
    // jitter.
    EXPECT_GE(first, 0.8);
    EXPECT_GE(second, 1.6);
    EXPECT_LT(second, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Failures, RefresherRetries, ::testing::Values(R"("down")", "503", "429", "408"));

TEST_F(Refresher, RefusedGrantLeavesItIdleWithTheOldToken) {
    for (std::string status : {"400", "401", "404"}) {
        SCOPED_TRACE(status);
        site().reset();
        auto state = sign_in(-60);
        site().settings(R"({"token": )" + status + "}");
        id_token_refresher_t refresher(config(), state, runner.io_context());
        ASSERT_TRUE(eventually([&] { return grants().size() == 1; }));
        // Longer than the 1 s first retry delay, so a refresher that wrongly retried would have
        // sent its second grant by now.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(grants().size(), 1u);
        EXPECT_EQ(refresher.get(), state.id_token);
    }
}

TEST_F(Refresher, ReplyWithoutRefreshTokenKeepsTheOldOne) {
    // Tokens that come back short-lived are renewed no sooner than 5 s later.
    site().settings(R"({"token_rotate": false, "token_exp_in": 2})");
    auto state = sign_in(-60);
    id_token_refresher_t refresher(config(), state, runner.io_context());
    // The second grant comes only after the 5 s floor, hence the explicit 12 s limit.
    ASSERT_TRUE(eventually([&] { return grants().size() >= 2; }, 12s));
    auto sent = grants();
    // The grant body contains the refresh token, so equal bodies show that the old token was used
    // again.
    EXPECT_EQ(sent[0].at("body"), sent[1].at("body"));
    EXPECT_EQ(sent[1].at("status"), 200);
    EXPECT_GE(sent[1].at("time").get<double>() - sent[0].at("time").get<double>(), 4.5);
}

TEST_F(Refresher, DestroyedMidRequestNeverHandlesTheOutcome) {
    site().settings(R"({"token": "slow", "slow_seconds": 2})");
    auto state = sign_in(-60);
    testing::internal::CaptureStderr();
    auto refresher = std::make_unique<id_token_refresher_t>(config(), state, runner.io_context());
    // The server records the request before its 2 s delay is over, so at this point the grant is
    // sent but not answered.
    ASSERT_TRUE(eventually([&] { return grants().size() == 1; }));
    auto start = std::chrono::steady_clock::now();
    refresher.reset();
    // The destructor must not wait for the slow reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Outlasts the server's 2 s delay, so that an outcome handled after destruction would have
    // reached the log.
    std::this_thread::sleep_for(2500ms);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("refresh successful"), std::string::npos) << log;
    // The text has to match the log's spelling letter by letter, since a mismatch would let this
    // check pass whatever is logged.
    EXPECT_EQ(log.find("error refreshig"), std::string::npos) << log;
}

TEST_F(Refresher, AuthorityMustBeHttpsOffLoopback) {
    // With an hour left no renewal falls due while the accepted refreshers below briefly exist.
    auto state = sign_in(3600);
    struct case_t {
        const char* authority;
        bool accepted;
    };
    // Loopback is an address literal in 127.0.0.0/8, ::1 or exactly "localhost"; a name that
    // only looks like one is a public name and gets no refresh token over plain HTTP.
    const case_t cases[] = {
        {"http://127.0.0.1/auth", true},
        {"http://127.255.0.9:8080/auth", true},
        {"http://localhost/auth", true},
        {"http://[::1]/auth", true},
        {"https://sign-in.site.test/auth", true},
        {"https://127.example.net/auth", true},
        {"http://127.example.net/auth", false},
        {"http://127.0.0.1.example.net/auth", false},
        {"http://127.0.0.1x/auth", false},
        {"http://127.1/auth", false},
        {"http://localhost.example.net/auth", false},
        {"http://mylocalhost/auth", false},
        {"http://128.0.0.1/auth", false},
        {"http://[::2]/auth", false},
        {"http://[::ffff:10.0.0.1]/auth", false},
        {"http://example.org/auth", false},
        {"http://10.0.0.1/auth", false},
        {"ftp://127.0.0.1/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        // The local variable hides the member function of the same name, so the call needs
        // `this->`.
        auto config = this->config();
        config.authority = korvane::url_t::from_string(c.authority, true);
        if (c.accepted) {
            EXPECT_NO_THROW(id_token_refresher_t(config, state, runner.io_context()));
        } else {
            // A refused authority is reported by the constructor itself, before any request can be
            // made.
            EXPECT_THROW(id_token_refresher_t(config, state, runner.io_context()), std::runtime_error);
        }
    }
}

TEST(RefresherRetryRule, RetriesConnectionErrorsAndServerTrouble) {
    using korvane::api_error_t;
    using status = boost::beast::http::status;
    EXPECT_TRUE(
        id_token_refresher_t::is_retryable(api_error_t(api_error_t::kind_t::connection, "timer expired")));
    EXPECT_FALSE(id_token_refresher_t::is_retryable(api_error_t(api_error_t::kind_t::content, "x")));
    // 520 and 599 are included so that a rule listing only the common 5xx codes would fail.
    for (unsigned code : {408u, 429u, 500u, 502u, 503u, 504u, 520u, 599u})
        EXPECT_TRUE(id_token_refresher_t::is_retryable(api_error_t(static_cast<status>(code)))) << code;
    for (unsigned code : {400u, 401u, 403u, 404u, 409u})
        EXPECT_FALSE(id_token_refresher_t::is_retryable(api_error_t(static_cast<status>(code)))) << code;
}

TEST(RefresherConfig, ScopeStringJoinsWithPlus) {
    id_token_refresher_t::config_t config;
    EXPECT_EQ(config.scope_string(), "");
    config.scopes = {"openid", "email", "offline_access"};
    EXPECT_EQ(config.scope_string(), "openid+email+offline_access");
}

} // namespace

namespace {

// `openssl s_server` with a self-signed certificate on an ephemeral loopback port; what it
// prints goes to a file.
class tls_peer_t {
public:
    // Leaves `port` at 0 if the server doesn't announce itself in time; callers must check it. The
    // certificate is complete before the fork, because system() waits for the command to end.
    tls_peer_t() {
        // The process ID in the name keeps test processes that run at the same time out of each
        // other's files.
        dir = std::filesystem::temp_directory_path() / ("sites-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                          (dir / "k.pem").string() + " -out " + (dir / "c.pem").string() + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("openssl req failed");
        pid = ::fork();
        if (pid == 0) {
            // The child sends both output streams to the file and then becomes openssl. execlp()
            // returns only on failure, and _exit() then ends the child without running the exit
            // handlers it inherited from the test process.
            int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                     (dir / "c.pem").c_str(), "-key", (dir / "k.pem").c_str(), (char*)nullptr);
            ::_exit(127);
        }
        // Port 0 lets the system choose a free port, so the real one has to be read from the
        // server's "ACCEPT" line. The searched text is 17 characters long, which puts stoi() on
        // the first digit.
        korvane::test::eventually([&] {
            auto text = output();
            auto at = text.find("ACCEPT 127.0.0.1:");
            if (at == std::string::npos)
                return false;
            port = std::stoi(text.substr(at + 17));
            return true;
        });
    }
    ~tls_peer_t() {
        // The guard matters because kill() with -1 would signal every process it may reach.
        // Waiting for the child comes before the directory is removed, so nothing is still writing
        // there.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Reads the file afresh on each call and gives an empty string while it doesn't exist yet.
    std::string output() const {
        std::ifstream in(dir / "out.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir;
    pid_t pid = -1;
    int port = 0;
};

TEST_F(Refresher, UntrustedHttpsAuthorityIsRetriedWithoutSendingTheGrant) {
    tls_peer_t peer;
    ASSERT_GT(peer.port, 0) << peer.output();
    auto state = sign_in(-60);
    auto c = config();
    c.authority =
        korvane::url_t::from_string("https://127.0.0.1:" + std::to_string(peer.port) + "/auth", true);
    // The log goes to a file read while the refresher runs, so the wait ends at the second failure.
    const auto log_path = peer.dir / "log.txt";
    // Text still buffered must go to the old stderr before descriptor 2 is redirected; `saved`
    // keeps that target for the way back.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log_fd, 2);
    auto read_log = [&] {
        std::ifstream in(log_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string failure = "error refreshig id token: connection";
    // Counts up to 2 and stops there, so 2 means two or more. The second failure is what proves
    // that the first was retried.
    auto failures = [&] {
        const auto log = read_log();
        const auto first = log.find(failure);
        return first == std::string::npos ? 0 : log.find(failure, first + 1) == std::string::npos ? 1 : 2;
    };
    {
        // The inner scope destroys the refresher before stderr is restored. The loop polls for up
        // to 600 × 50 ms = 30 s.
        id_token_refresher_t refresher(c, state, runner.io_context());
        for (int i = 0; i < 600 && failures() < 2; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(refresher.get(), state.id_token);
    }
    // Flushed while descriptor 2 still points at the log file, so that late lines land there and
    // not on the restored stderr.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(log_fd);
    EXPECT_EQ(failures(), 2) << read_log();
    // s_server prints the data it receives after decrypting it, so a grant sent despite the
    // self-signed certificate would show its path here.
    EXPECT_EQ(peer.output().find("oauth/token"), std::string::npos) << peer.output();
}

} // namespace
