// The site API client against the test site server: headers, ETag revalidation, envelopes,
// requests with a body and what is refused before anything is sent.

#include "app/Classes/CachedApi.hpp"

#include "src/Classes/qt_wait.hpp"
#include "support/rig.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::scratch_dir_t;
using korvane::test::site_server_t;

const std::string sources_answer =
    R"({"_meta": {"status": "SUCCESS"}, "json": [{"id": "5ac00000-0000-4000-8000-000000000001", "name": "cam"}]})";

// A site whose API answers from files written here.
struct site_t {
    scratch_dir_t data;
    std::unique_ptr<site_server_t> server;
    site_t() {
        data.write("api/v2/sources.json", sources_answer);
        data.write("api/v2/views.json", R"({"_meta": {"status": "SUCCESS"}, "json": []})");
        data.write("api/v2/users/u-1.json", R"({"_meta": {"status": "SUCCESS"}, "json": {"id": "u-1"}})");
        server = std::make_unique<site_server_t>(site_server_t::config_t{data.path().string(), false});
    }
    // Made at the first call and shared by the tests of the process, so what one test logs or
    // scripts stays until reset() is called.
    static site_t& get() {
        static site_t instance;
        return instance;
    }
};

// One header of a logged request; none when absent.
std::optional<std::string> header(const nlohmann::json& entry, const std::string& name) {
    // The log keeps headers as pairs of name and value. HTTP header names do not depend on case,
    // so "userid" would match "Userid"; with a repeated name the first one is returned.
    for (const auto& pair : entry.at("headers"))
        if (strcasecmp(pair.at(0).get<std::string>().c_str(), name.c_str()) == 0)
            return pair.at(1).get<std::string>();
    return std::nullopt;
}

// The client gets its token, site and user id through functions that read the members below, so a
// test assigns a member and the next request uses it. The cap is different: it is copied into the
// client, and a new value counts only after make_api().
class CachedApiTest : public ::testing::Test {
protected:
    site_server_t& server = *site_t::get().server;
    std::optional<QString> token = QString("token-1");
    std::optional<QString> base = QString("http://127.0.0.1:%1").arg(server.port());
    std::optional<QString> user;
    std::int64_t cap = 64 * 1024 * 1024;
    std::unique_ptr<CachedApi> api;

    void SetUp() override {
        // The server outlives each test; without this the requests counted by a test would include
        // those of the tests before it.
        server.reset();
        server.settings(R"({"any_encoding": true})");
        make_api();
    }
    void make_api() {
        CachedApi::config_t config;
        config.context = {[this] { return token; }, [this] { return base; }, [this] { return user; }};
        config.session.max_body_bytes = cap;
        api = std::make_unique<CachedApi>(config);
    }
    QString url(const std::string& endpoint) { return *base + QString::fromStdString(endpoint); }

    // Waits for one callback and returns what it got.
    template <typename T>
    std::optional<T> wait(const std::function<void(std::function<void(std::optional<T>)>)>& start) {
        // Two variables, because an empty result has two causes: the callback came with none, or
        // it never came. Only the second fails the expectation below, so a caller that expects
        // none still proves that the callback ran.
        bool called = false;
        std::optional<T> got;
        start([&](std::optional<T> value) {
            called = true;
            got = std::move(value);
        });
        EXPECT_TRUE(eventually_with_events([&] { return called; }));
        return got;
    }
    std::optional<QVariantList> get_many(const std::string& endpoint, bool use_etag) {
        return wait<QVariantList>(
            [&](auto callback) { api->do_get_many(QString::fromStdString(endpoint), use_etag, callback); });
    }
    std::optional<QVariantMap> get_one(const std::string& endpoint) {
        return wait<QVariantMap>(
            [&](auto callback) { api->do_get_one(QString::fromStdString(endpoint), callback); });
    }
    std::optional<QVariantMap> send(const std::string& endpoint, const QVariantMap& data) {
        return wait<QVariantMap>([&](auto callback) {
            api->_do_request_with_data(QString::fromStdString(endpoint), "POST", data, callback);
        });
    }
};

TEST_F(CachedApiTest, GetsCarryTheirHeadersAndRevalidateWithTheEtag) {
    // Nothing is stored for this URL yet, so the request goes out without If-None-Match; the
    // delivered answer stores its ETag, which the second call sends.
    auto first = get_many("/api/v2/sources", true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1);
    EXPECT_EQ(first->at(0).toMap().value("name").toString(), "cam");
    EXPECT_FALSE(get_many("/api/v2/sources", true)) << "a 304 delivers none";

    // Set after the same client has made two requests, so only the third one may carry the Userid
    // header.
    user = QString("u-1");
    ASSERT_TRUE(get_one("/api/v2/users/u-1"));

    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(header(log[0], "Accept"), "application/json");
    EXPECT_EQ(header(log[0], "Authorization"), "Bearer token-1");
    EXPECT_FALSE(header(log[0], "Userid"));
    EXPECT_FALSE(header(log[0], "If-None-Match"));
    ASSERT_TRUE(api->etagFor(url("/api/v2/sources")));
    // Read after the 304, so this also shows that the 304 left the stored ETag as it was sent.
    EXPECT_EQ(header(log[1], "If-None-Match"), api->etagFor(url("/api/v2/sources"))->toStdString());
    EXPECT_EQ(log[1].at("status"), 304);
    EXPECT_EQ(header(log[2], "Userid"), "u-1");
}

TEST_F(CachedApiTest, AnEtagIsStoredOnlyWithADeliveredPayload) {
    // Views go without If-None-Match, yet a delivered answer still refreshes the stored ETag.
    ASSERT_TRUE(get_many("/api/v2/views", false));
    ASSERT_TRUE(api->etagFor(url("/api/v2/views")));
    ASSERT_TRUE(get_many("/api/v2/views", false));
    // The second request is at index 1. The flag governs only what is sent: an ETag was stored by
    // then, and still it stays out of the request.
    EXPECT_FALSE(header(server.requests().at(1), "If-None-Match"));

    // An answer that delivers nothing must not stand for the resource later.
    server.script(
        R"({"path": "/api/v2/sources", "body": "{\"_meta\": {\"status\": \"FAILED\"}}", "headers": {"ETag": "\"bad\""}})");
    EXPECT_FALSE(get_many("/api/v2/sources", true));
    EXPECT_FALSE(api->etagFor(url("/api/v2/sources")));

    // Left to the caller: nothing is stored until it commits.
    server.reset();
    server.settings(R"({"any_encoding": true})");
    CachedApi::CommitEtag commit;
    bool called = false;
    api->_do_get(
        "/api/v2/sources", true, Envelope::Payload::Array,
        [&](std::optional<QVariant> payload, CachedApi::CommitEtag c) {
            // Set only when a payload came: an answer without one leaves it false, and the wait
            // below fails instead of going on to the commit.
            called = payload.has_value();
            commit = std::move(c);
        },
        CachedApi::EtagCommit::ByCaller);
    ASSERT_TRUE(eventually_with_events([&] { return called; }));
    EXPECT_FALSE(api->etagFor(url("/api/v2/sources")));
    commit();
    EXPECT_TRUE(api->etagFor(url("/api/v2/sources")));
    // The 304 behind this empty result needs the committed ETag; without If-None-Match the file
    // would be delivered again.
    EXPECT_FALSE(get_many("/api/v2/sources", true));
}

TEST_F(CachedApiTest, TheStatusOfTheEnvelopeCountsNotTheHttpStatus) {
    // Path a has HTTP status 500 but a SUCCESS envelope and is delivered. Path b has HTTP status
    // 200 but spells the envelope's status in lower case and is not. Path c holds an array, and d
    // closes the connection without an answer.
    server.script(
        R"([{"path": "/api/v2/a", "status": 500, "body": "{\"_meta\": {\"status\": \"SUCCESS\"}, \"json\": [{\"x\": 1}]}"},
                      {"path": "/api/v2/b", "status": 200, "body": "{\"_meta\": {\"status\": \"success\"}, \"json\": [{\"x\": 1}]}"},
                      {"path": "/api/v2/c", "status": 200, "body": "{\"_meta\": {\"status\": \"SUCCESS\"}, \"json\": [{\"x\": 1}]}"},
                      {"path": "/api/v2/d", "close": true}])");
    auto a = get_many("/api/v2/a", false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 1);
    EXPECT_FALSE(get_many("/api/v2/b", false));
    EXPECT_FALSE(get_one("/api/v2/c")) << "an array where an object was asked for";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get_many("/api/v2/d", false));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Request error: "), std::string::npos);
}

TEST_F(CachedApiTest, RequestsWithABodyArePrettyJsonAndAlwaysCallBack) {
    Source source;
    source.id = QUuid::fromString(QStringLiteral("5AC00000-0000-4000-8000-0000000000AB"));
    api->update_color_preset_for_source(source, "night");
    api->post_default_tag(QUuid::fromString(QStringLiteral("7A900000-0000-4000-8000-0000000000CD")), "Goal",
                          QUuid::fromString(QStringLiteral("F1E00000-0000-4000-8000-0000000000EF")));
    // Neither call takes a callback, so the server's log is the only sign that both requests were
    // sent.
    ASSERT_TRUE(eventually_with_events([&] { return server.requests().size() == 2; }));
    auto log = server.requests();
    // The two requests may arrive in either order. Sorted by path, "/api/v2/sources/..." comes
    // before "/api/v2/views/...", so index 0 is the colour preset and index 1 the default tag.
    std::sort(log.begin(), log.end(), [](auto& a, auto& b) { return a.at("path") < b.at("path"); });
    EXPECT_EQ(log[0].at("path"), "/api/v2/sources/5ac00000-0000-4000-8000-0000000000ab/set-color-preset");
    EXPECT_EQ(log[1].at("path"), "/api/v2/views/f1e00000-0000-4000-8000-0000000000ef/default-tag");
    EXPECT_EQ(log[0].at("status"), 201) << log[0].value("reason", "");
    EXPECT_EQ(nlohmann::json::parse(log[0].at("body").get<std::string>()),
              (nlohmann::json{{"color_preset", "night"}}));
    EXPECT_NE(log[0].at("body").get<std::string>().find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_EQ(nlohmann::json::parse(log[1].at("body").get<std::string>()),
              (nlohmann::json{{"tag_id", "7a900000-0000-4000-8000-0000000000cd"}, {"tag_name", "Goal"}}));
    EXPECT_EQ(header(log[0], "Content-Type"), "application/json");
    EXPECT_EQ(header(log[0], "Accept"), "application/json");
    EXPECT_EQ(header(log[0], "Authorization"), "Bearer token-1");

    server.reset();
    server.settings(R"({"any_encoding": true})");
    // Four outcomes of a POST: a delivered object, a failed envelope that still carries an object,
    // an answer that is no envelope, and a closed connection. The helper send() waits for the
    // callback, so each of the last three has to call back with none.
    server.script(
        R"([{"path": "/api/v2/ok", "body": "{\"_meta\": {\"status\": \"SUCCESS\"}, \"json\": {\"pan\": 1}}"},
                      {"path": "/api/v2/failed", "body": "{\"_meta\": {\"status\": \"FAILED\"}, \"json\": {\"pan\": 1}}"},
                      {"path": "/api/v2/array", "body": "[1]"},
                      {"path": "/api/v2/dropped", "close": true}])");
    auto ok = send("/api/v2/ok", {{"pan", 1}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->value("pan").toInt(), 1);
    EXPECT_FALSE(send("/api/v2/failed", {}));
    EXPECT_FALSE(send("/api/v2/array", {}));
    EXPECT_FALSE(send("/api/v2/dropped", {}));
}

TEST_F(CachedApiTest, NothingIsSentWithoutATokenOrWithTextThatWouldNotTravel) {
    struct case_t {
        const char* name;
        std::optional<QString> token, base, user;
        std::string endpoint;
    };
    // Each row spoils one thing. The token and site are copied here, before the loop overwrites
    // the members. The length 3 keeps the NUL and the x after it in the user id; without it the
    // text would end at "u", with nothing left to refuse.
    const std::vector<case_t> cases{
        {"no token", std::nullopt, base, std::nullopt, "/api/v2/sources"},
        {"no site", token, std::nullopt, std::nullopt, "/api/v2/sources"},
        {"endpoint with CR LF", token, base, std::nullopt, "/api/v2/sources\r\nX-Evil: 1"},
        {"token with LF", QString("t\nX-Evil: 1"), base, std::nullopt, "/api/v2/sources"},
        {"user id with NUL", token, base, QString::fromUtf8("u\0x", 3), "/api/v2/sources"},
        {"endpoint without slash", token, base, std::nullopt, "api/v2/sources"},
        {"site not a URL", token, QString("not a url"), std::nullopt, "/api/v2/sources"},
    };
    for (const auto& c : cases) {
        token = c.token;
        base = c.base;
        user = c.user;
        bool get_called = false;
        testing::internal::CaptureStdout();
        // A refused GET does not call back at all, while a refused POST calls back with none:
        // send() waits for that callback, and get_called has to stay false.
        api->do_get_many(QString::fromStdString(c.endpoint), true, [&](auto) { get_called = true; });
        auto posted = send(c.endpoint, {{"a", 1}});
        // Time for a late callback or request to show itself before the checks, while get_called,
        // which the callback holds by reference, still exists.
        run_events_for(50ms);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(get_called) << c.name;
        EXPECT_FALSE(posted) << c.name;
        EXPECT_NE(printed.find("Invalid token or URL."), std::string::npos) << c.name;
        EXPECT_EQ(printed.find("token-1"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CachedApiTest, AnAnswerOverTheCapDeliversNone) {
    // The cap is copied when the client is made, hence the new client. The 8192 letters alone
    // exceed 4096 bytes, before the envelope around them is counted.
    cap = 4096;
    make_api();
    server.script(
        R"({"path": "/api/v2/big", "deflate": false, "body": "{\"_meta\": {\"status\": \"SUCCESS\"}, \"json\": [{\"x\": \")" +
        std::string(8192, 'a') + R"(\"}]}"})");
    EXPECT_FALSE(get_many("/api/v2/big", false));
    ASSERT_TRUE(get_many("/api/v2/views", false)) << "a small answer still arrives";
}

} // namespace

namespace {

TEST_F(CachedApiTest, AWeakEtagFromNginxRevalidatesToo) {
    korvane::test::rig_t rig;
    auto nginx = rig.start("nginx");
    std::filesystem::create_directories(nginx.at("root") + "/weak");
    std::ofstream(nginx.at("root") + "/weak/sources.json") << sources_answer;
    base = QString("http://127.0.0.1:%1").arg(QString::fromStdString(nginx.at("http_port")));

    auto first = get_many("/weak/sources.json", true);
    ASSERT_TRUE(first);
    const auto etag = api->etagFor(url("/weak/sources.json"));
    ASSERT_TRUE(etag);
    EXPECT_TRUE(etag->startsWith("W/")) << etag->toStdString();
    EXPECT_FALSE(get_many("/weak/sources.json", true));
    // The site server sees none of these requests, so the 304 is read from nginx's access log. The
    // line may be written after the answer has arrived, hence the polling.
    ASSERT_TRUE(eventually_with_events([&] {
        std::ifstream in(nginx.at("access_log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("GET /weak/sources.json 304") != std::string::npos;
    }));
}

} // namespace
