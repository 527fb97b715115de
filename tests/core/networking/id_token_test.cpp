// Token replies and the refresh grant, without a network; the grant is also checked against the
// test site server's token endpoint, which decodes forms as a sign-in server does.

#include "networking/api/id_token.hpp"
#include "networking/api/renewal_schedule.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::renewal_schedule_t;
namespace id_token = korvane::id_token;

// Base64url without padding: three bytes give four characters, two left over give three and one
// gives two. For "{}" (0x7B 0x7D) the 6-bit groups are 30, 55 and 52, which gives "e30".
std::string b64url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts a byte of 0x80 or more could be negative as a char and set the bits of
        // its neighbours.
        unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        for (int s = 18; s >= 6; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    return out;
}

// Header, payload and a fixed third part, joined by dots; the payload may be any text, so tests
// can also build tokens that must be refused.
std::string token_with(const std::string& payload) {
    return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(payload) + ".c2lnbmF0dXJl";
}

// `extra` goes in directly after the token's closing quote, so it has to begin with a comma when
// it isn't empty.
std::string reply_with(const std::string& id_token, const std::string& extra = "") {
    return R"({"id_token":")" + id_token + "\"" + extra + "}";
}

TEST(IdToken, GrantIsFormEncoded) {
    std::vector<std::string> scopes{"openid", "email", "offline_access"};
    // A "+" in the token becomes %2B because a bare "+" in a form means a space, as it does
    // between the scopes and in "client+1".
    EXPECT_EQ(id_token::grant_body("a+b/c=", scopes, "client 1"),
              "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3D"
              "&scope=openid+email+offline_access&client_id=client+1");
    // The masked form replaces the whole token before it is written, so not even its length or the
    // escaped "&" can be seen.
    EXPECT_EQ(id_token::grant_body("secret&x", scopes, "c", true),
              "grant_type=refresh_token&refresh_token=***&scope=openid+email+offline_access&client_id=c");
    // An empty scope list still sends the "scope" field, with no value.
    EXPECT_EQ(id_token::grant_body("t", {}, "c"),
              "grant_type=refresh_token&refresh_token=t&scope=&client_id=c");
    // The 0xFF byte must come out as two hex digits, without sign extension. "~" is escaped, while
    // "-", ".", "_" and "*" are left as they are.
    EXPECT_EQ(id_token::form_encode("~%\xff\n-._*"), "%7E%25%FF%0A-._*");
}

TEST(IdToken, ReplyGivesTokensAndExpiry) {
    // "?>?>" encodes with both "-" and "_" in the URL-safe alphabet.
    std::string payload = R"({"sub":"x","pad":"?>?>?>~","exp":1700000000})";
    // Guards the test data: if the payload is changed and no longer yields both characters, the
    // URL-safe alphabet would go untested.
    ASSERT_NE(b64url(payload).find('-'), std::string::npos);
    ASSERT_NE(b64url(payload).find('_'), std::string::npos);
    auto token = token_with(payload);

    auto renewal = id_token::parse_reply(reply_with(token, R"(,"refresh_token":"r2")"));
    EXPECT_EQ(renewal.id_token, token);
    EXPECT_EQ(renewal.refresh_token, "r2");
    EXPECT_EQ(renewal.expiry.time_since_epoch(), 1700000000s);

    // No refresh token: the old one stays in force; a fractional "exp" is truncated.
    renewal = id_token::parse_reply(reply_with(token_with(R"({"exp":1700000000.9})")));
    EXPECT_FALSE(renewal.refresh_token);
    EXPECT_EQ(renewal.expiry.time_since_epoch(), 1700000000s);

    // Two parts are enough: the signature is never read.
    auto unsigned_token = b64url("{}") + "." + b64url(R"({"exp":-5})");
    // A time before 1970 is a valid expiry, so a negative "exp" is parsed and not refused.
    EXPECT_EQ(id_token::parse_reply(reply_with(unsigned_token)).expiry.time_since_epoch(), -5s);
}

TEST(IdToken, BrokenRepliesFailWithoutQuotingTokens) {
    const std::string secret = "SeCrEtToKeN";
    struct case_t {
        std::string body;
        std::string error;
    };
    // Each row breaks one step of the parsing, roughly in order: the reply's JSON, the "id_token"
    // text, the token's parts, base64url, the payload's JSON, "exp", and the refresh token.
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit count, and a null
    // "refresh_token" is an error although a missing one is accepted.
    std::vector<case_t> cases{
        {"{\"refresh_token\":\"" + secret + "\", broken", "not JSON"},
        {"[\"" + secret + "\"]", "no text \"id_token\""},
        {R"({"id_token":42})", "no text \"id_token\""},
        {reply_with(secret), "no payload"},
        {reply_with("a." + secret + "!." + secret), "not base64url"},
        {reply_with("a." + b64url("{" + secret) + ".s"), "payload is not JSON"},
        {reply_with(token_with(R"({"sub":"x"})")), "numeric \"exp\""},
        {reply_with(token_with(R"({"exp":"1700000000"})")), "numeric \"exp\""},
        {reply_with(token_with(R"({"exp":true})")), "numeric \"exp\""},
        {reply_with(token_with(R"([1700000000])")), "numeric \"exp\""},
        {reply_with(token_with(R"({"exp":1e300})")), "out of range"},
        {reply_with(token_with(R"({"exp":18446744073709551615})")), "out of range"},
        {reply_with(token_with(R"({"exp":1})"), R"(,"refresh_token":null)"), "not a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            // The result is dropped on purpose: reaching the next line at all means the broken
            // reply was accepted.
            id_token::parse_reply(c.body);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // The JSON library's own parse errors quote the text they last read, so passing such a
            // message on would leak part of a token.
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
        }
    }
}

TEST(IdToken, MaskHidesEveryCredential) {
    auto reply = nlohmann::json::parse(
        R"({"id_token":"a","refresh_token":"b","access_token":"c","token_type":"Bearer",
            "expires_in":3600,"nested":{"client_secret":"d"},"list":[{"code":"e"}]})");
    // Masking goes by key and reaches into nested objects and arrays; "token_type" and
    // "expires_in" keep their values. Comparing parsed JSON makes spacing and key order
    // irrelevant.
    EXPECT_EQ(id_token::masked(reply),
              nlohmann::json::parse(R"({"id_token":"***","refresh_token":"***","access_token":"***",
                  "token_type":"Bearer","expires_in":3600,"nested":{"client_secret":"***"},
                  "list":[{"code":"***"}]})"));
}

TEST(RenewalSchedule, RenewsFiveSecondsAheadOrAtOnce) {
    renewal_schedule_t::time_point_t now{std::chrono::seconds(1700000000)};
    struct case_t {
        std::chrono::microseconds ahead;
        std::chrono::milliseconds delay;
    };
    // The delay is the time left minus 5 s, never below zero and cut to whole milliseconds:
    // 5000999 us leaves 999 us, which becomes 0 ms, while 5001 ms leaves exactly 1 ms.
    std::vector<case_t> cases{
        {-10s, 0ms},   {0s, 0ms},    {5000ms, 0ms},  {5000999us, 0ms},
        {5001ms, 1ms}, {7s, 2000ms}, {65s, 60000ms}, {-1us, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ahead.count());
        EXPECT_EQ(renewal_schedule_t::delay_until_renewal(now + c.ahead, now), c.delay);
        // A schedule with no renewals behind it adds no floor, so its first delay equals the plain
        // calculation.
        EXPECT_EQ(renewal_schedule_t{}.initial(now + c.ahead, now), c.delay);
    }
}

TEST(RenewalSchedule, BacksOffWhileTokensComeBackShortLived) {
    renewal_schedule_t::time_point_t now{std::chrono::seconds(1700000000)};
    renewal_schedule_t schedule;
    std::vector<std::int64_t> delays;
    // Each token is already expired, so the delays show the floor alone: it doubles from 5 s to
    // 160 s, and the next step of 320 s is cut to 300 s.
    for (int i = 0; i < 9; ++i)
        delays.push_back(schedule.after_success(now - 1s, now).count());
    EXPECT_EQ(delays,
              (std::vector<std::int64_t>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000}));
    // A healthy token resets the floor; 6 s ahead still runs no sooner than 5 s, and the floor
    // keeps growing while tokens stay short-lived.
    EXPECT_EQ(schedule.after_success(now + 3600s, now), 3595000ms);
    EXPECT_EQ(schedule.after_success(now + 6s, now), 5000ms);
    // 11 s ahead would mean a delay of 6 s, but the floor has grown to 10 s and the larger value
    // wins.
    EXPECT_EQ(schedule.after_success(now + 11s, now), 10000ms);
    EXPECT_EQ(schedule.after_success(now + 3600s, now), 3595000ms);
    // The same 11 s token after a reset: the floor is back at 5 s, so the token's own 6 s decides.
    EXPECT_EQ(schedule.after_success(now + 11s, now), 6000ms);
}

TEST(RenewalSchedule, RetriesDoubleUpToAMinuteAndResetOnSuccess) {
    renewal_schedule_t::time_point_t now{std::chrono::seconds(1700000000)};
    renewal_schedule_t schedule;
    std::vector<std::int64_t> delays;
    // Doubles from 1 s to 32 s; the next step of 64 s is cut to 60 s and stays there.
    for (int i = 0; i < 8; ++i)
        delays.push_back(schedule.after_failure().count());
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    // One success is enough to bring the retry delay back to 1 s.
    schedule.after_success(now + 3600s, now);
    EXPECT_EQ(schedule.after_failure(), 1000ms);
}

class SignInEndpoint : public ::testing::Test {
protected:
    void SetUp() override { site().reset(); }
    korvane::test::site_server_t& site() { return korvane::test::shared_site_server(); }

    // Sends a hand-written form request and returns the HTTP status, or 0 when no reply came.
    // `extra` holds complete header lines, each with its own line ending.
    int post(const std::string& target, const std::string& body, const std::string& extra = "",
             std::string* reply_body = nullptr) {
        auto reply = site().raw_request(
            "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site().port()) +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + extra +
            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        if (reply_body)
            *reply_body = reply.substr(reply.find("\r\n\r\n") + 4);
        // The status follows the nine characters of "HTTP/1.1 ", so it occupies positions 9 to 11;
        // anything too short to hold it, such as the empty reply of a server that is "down",
        // counts as 0.
        return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
    }
};

TEST_F(SignInEndpoint, AcceptsTheGrantAsTheClientEncodesIt) {
    std::vector<std::string> scopes{"openid", "email", "offline_access"};
    // The refresh token is chosen to contain "+", "/", "=", a space and "&", so it survives the
    // form only if the client encodes it properly.
    auto sign_in =
        nlohmann::json::parse(site().control("POST", "sign_in", R"({"refresh_token":"a+b/c= d&e"})"));
    std::string refresh_token = sign_in.at("refresh_token");

    struct case_t {
        std::string target, body, extra;
        int status;
    };
    // In turn: an unencoded token, which the "&" cuts in two, a missing scope, a wrong client, an
    // Authorization header, and the correct grant. The correct one comes last with the same token,
    // so it also shows that refused grants don't use the token up.
    std::vector<case_t> cases{
        {"/oauth/token",
         "grant_type=refresh_token&refresh_token=a+b/c= "
         "d&e&scope=openid+email+offline_access&client_id=test-client",
         "", 400},
        {"/oauth/token", id_token::grant_body(refresh_token, {"openid", "email"}, "test-client"), "", 400},
        {"/oauth/token", id_token::grant_body(refresh_token, scopes, "other"), "", 400},
        {"/oauth/token", id_token::grant_body(refresh_token, scopes, "test-client"),
         "Authorization: Bearer x\r\n", 400},
        {"/realm/a/oauth/token", id_token::grant_body(refresh_token, scopes, "test-client"), "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string body;
        EXPECT_EQ(post(c.target, c.body, c.extra, &body), c.status) << body;
        if (c.status == 200) {
            auto renewal = id_token::parse_reply(body);
            EXPECT_TRUE(renewal.refresh_token);
            EXPECT_GT(renewal.expiry, std::chrono::system_clock::now() + 3000s);
            // The issued refresh token was used up by the rotation.
            EXPECT_EQ(post(c.target, c.body, c.extra), 400);
            // The replacement token from the reply must work in its turn, even though the old one
            // has just been refused.
            EXPECT_EQ(post(c.target, id_token::grant_body(*renewal.refresh_token, scopes, "test-client")),
                      200);
        }
    }
}

} // namespace

namespace {

TEST_F(SignInEndpoint, PingAndTokenFollowTheirSwitches) {
    // Every call sends a new request, so each check sees the switches as they are at that moment.
    auto get_ping = [&] {
        return site().raw_request(
            "GET /api/v2/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site().port()) +
            "\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n");
    };
    auto reply = get_ping();
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
    // With compression off the body arrives as plain text although the request offers deflate, so
    // it can be compared directly.
    site().settings(R"({"deflate": false})");
    EXPECT_EQ(get_ping().substr(get_ping().find("\r\n\r\n") + 4), R"({"ping":"pong"})");
    site().settings(R"({"ping": 503})");
    EXPECT_EQ(get_ping().substr(0, 12), "HTTP/1.1 503");
    site().settings(R"({"ping": "down"})");
    EXPECT_EQ(get_ping(), "");
    site().settings(R"({"ping": "slow", "slow_seconds": 0.3})");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get_ping().substr(0, 12), "HTTP/1.1 200");
    // Slightly under the configured 0.3 s to allow for timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

    site().settings(R"({"token": "down"})");
    EXPECT_EQ(post("/oauth/token", "grant_type=refresh_token"), 0);
    // The form has no refresh token, yet the answer is the configured 502: the switch takes
    // precedence over checking the grant.
    site().settings(R"({"token": 502})");
    EXPECT_EQ(post("/oauth/token", "grant_type=refresh_token"), 502);
    // Clears the "slow" and 502 switches on the shared server; a ping must then succeed again.
    site().reset();
    EXPECT_EQ(
        site()
            .raw_request("GET /api/v2/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site().port()) +
                         "\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n")
            .substr(0, 12),
        "HTTP/1.1 200");
}

} // namespace
