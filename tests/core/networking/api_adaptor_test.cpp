#include "networking/api/api_adaptor.hpp"

#include "core/networking/recording_connection.hpp"
#include "support/trace_capture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace test_types {

// A resource of the traits' kind, so get and update are tested apart from the service's types.
struct thing_t {
    korvane::schemas::uuid_t id;
    int size = 0;
};
void from_json(const nlohmann::json& j, thing_t& t) {
    t.id = korvane::schemas::uuid_t(j.at("id").get<std::string>());
    t.size = j.value("size", 0);
}
void to_json(nlohmann::json& j, const thing_t& t) {
    j = nlohmann::json{{"id", std::string(t.id)}, {"size", t.size}};
}

} // namespace test_types

namespace korvane {
template <> struct api_collection_t<test_types::thing_t> : std::true_type {
    static constexpr const char* path = "things";
};
template <> struct is_api_get_object_t<test_types::thing_t> : std::true_type {};
template <> struct is_api_update_object_t<test_types::thing_t> : std::true_type {};
} // namespace korvane

namespace {

using korvane::api_adaptor_t;
using korvane::api_error_t;
using korvane::test::recording_connection_t;
using test_types::thing_t;
using reply_t = recording_connection_t::reply_t;
using verb = boost::beast::http::verb;
namespace schemas = korvane::schemas;

const schemas::uuid_t X("6f1c2a3e-0000-4000-8000-000000000001");
const schemas::uuid_t A("6f1c2a3e-0000-4000-8000-0000000000aa");
const schemas::uuid_t B("6f1c2a3e-0000-4000-8000-0000000000bb");

std::string body_text(const recording_connection_t::call_t& call) {
    if (!call.request.body)
        return "<none>";
    const auto& data = call.request.body->data;
    if (auto* text = std::get_if<std::string>(&data))
        return *text;
    const auto& bytes = std::get<std::vector<char>>(data);
    return std::string(bytes.begin(), bytes.end());
}

class ApiAdaptor : public ::testing::Test {
protected:
    void SetUp() override { api.set_connection(connection); }
    recording_connection_t connection;
    api_adaptor_t api;
};

TEST_F(ApiAdaptor, OperationsBuildTheirRequests) {
    struct case_t {
        std::function<void(api_adaptor_t&)> start;
        verb method;
        std::string path;
        std::string body;
        std::string content_type;
        bool deflate;
        std::optional<std::string> etag;
    };
    auto ignore = [](auto) {};
    schemas::new_tag_t tag;
    tag.id = A;
    tag.timestamp_utc = "2026-01-01T00:00:00Z";
    thing_t update{X, 3};
    std::vector<case_t> cases{
        {[&](auto& a) { a.async_ping(ignore); }, verb::get, "/api/v2/ping", "<none>", "", true, {}},
        {[&](auto& a) { a.async_get_json("livestreams/7", ignore); },
         verb::get,
         "/api/v2/livestreams/7",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) { a.async_get_json_update("recordings/1", "\"e1\"", ignore); }, verb::get,
         "/api/v2/recordings/1", "<none>", "", true, "\"e1\""},
        {[&](auto& a) { a.async_get_playlist(ignore, X, "cam0", 12.9f); },
         verb::get,
         "/api/v2/playlists/" + std::string(X) + "?stream=cam0&from=12",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) { a.async_get_playlist(ignore, X, "cam 0", 3.f, "mp4"); },
         verb::get,
         "/api/v2/playlists/" + std::string(X) + "?stream=cam%200&from=3&av_format=mp4",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) {
             a.async_get_playlist(ignore, X, "cam0", std::vector{A, B});
         },
         verb::get,
         "/api/v2/playlists/" + std::string(X) + "?stream=cam0&q=(tag_id:" + std::string(A) +
             ",tag_id:" + std::string(B) + ")",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) { a.async_get_playlist(ignore, X, "cam0", std::vector<schemas::uuid_t>{}); },
         verb::get,
         "/api/v2/playlists/" + std::string(X) + "?stream=cam0&q=()",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) {
             a.async_post_json({{"b", 1}, {"a", "ü"}}, "tags", ignore);
         },
         verb::post,
         "/api/v2/tags",
         "{\"a\":\"ü\",\"b\":1}",
         "application/json",
         false,
         {}},
        {[&](auto& a) {
             a.async_post(api_adaptor_t::request_body_t{"text/csv", std::string("a,b")}, "exports", ignore);
         },
         verb::post,
         "/api/v2/exports",
         "a,b",
         "text/csv",
         false,
         {}},
        {[&](auto& a) {
             a.async_update_json({{"id", 1}}, "recordings/1", ignore);
         },
         verb::put,
         "/api/v2/recordings/1",
         "{\"id\":1}",
         "application/json",
         false,
         {}},
        {[&](auto& a) { a.async_download_file(ignore, "/segments/a.mp4"); },
         verb::get,
         "/segments/a.mp4",
         "<none>",
         "",
         false,
         {}},
        {[&](auto& a) { a.template async_get<thing_t>(X, ignore); },
         verb::get,
         "/api/v2/things/" + std::string(X),
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) {
             a.template async_get<thing_t>(X, ignore, api_adaptor_t::query_t{{"b", "2"}, {"a", "1"}});
         },
         verb::get,
         "/api/v2/things/" + std::string(X) + "?a=1&b=2",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) { a.template async_get_list<schemas::camera_t>(ignore); },
         verb::get,
         "/api/v2/cameras",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) { a.template async_get_list<schemas::stream_t>(ignore, api_adaptor_t::query_t{}); },
         verb::get,
         "/api/v2/streams",
         "<none>",
         "",
         true,
         {}},
        {[&](auto& a) { a.async_post(tag, ignore); },
         verb::post,
         "/api/v2/tags",
         nlohmann::json(tag).dump(),
         "application/json",
         false,
         {}},
        {[&](auto& a) { a.async_update(update, ignore); },
         verb::put,
         "/api/v2/things/" + std::string(X),
         R"({"id":")" + std::string(X) + R"(","size":3})",
         "application/json",
         false,
         {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        c.start(api);
        auto call = connection.last();
        EXPECT_EQ(call.request.method, c.method) << i;
        EXPECT_EQ(call.request.path, c.path) << i;
        EXPECT_EQ(body_text(call), c.body) << i;
        EXPECT_EQ(call.request.body ? call.request.body->content_type : "", c.content_type) << i;
        EXPECT_EQ(call.request.accept_deflate, c.deflate) << i;
        EXPECT_EQ(call.etag, c.etag) << i;
    }
    EXPECT_EQ(connection.calls().size(), cases.size());
}

TEST(ApiPath, SortsAndEncodesTheQuery) {
    std::string x(X);
    EXPECT_EQ(api_adaptor_t::path<thing_t>(x, api_adaptor_t::query_t{{"b", "2"}, {"a", "1"}}),
              "things/" + x + "?a=1&b=2");
    EXPECT_EQ(api_adaptor_t::path<thing_t>(x, api_adaptor_t::query_t{}), "things/" + x);
    EXPECT_EQ(api_adaptor_t::path<schemas::camera_t>(), "cameras");
    EXPECT_EQ(api_adaptor_t::path<schemas::recording_t>(x, api_adaptor_t::query_t{{"b", "2"}, {"a", "1"}}),
              "recordings/" + x + "?a=1&b=2");
    EXPECT_EQ(api_adaptor_t::path<schemas::recording_update_t>(x), "recordings/" + x);
    EXPECT_EQ(api_adaptor_t::path<schemas::source_t>(), "sources");
    EXPECT_EQ(api_adaptor_t::path<schemas::view_t>(x), "views/" + x);
    EXPECT_EQ(api_adaptor_t::path<schemas::new_tag_t>(), "tags");
    EXPECT_EQ(
        api_adaptor_t::path<schemas::stream_t>(std::nullopt, api_adaptor_t::query_t{{"q", "a b&c=d/é"}}),
        "streams?q=a%20b%26c%3Dd%2F%C3%A9");
}

TEST(ApiParseJson, ReadsOneValueAndUnwrapsTheEnvelope) {
    struct case_t {
        std::string body;
        std::string expected; // compact dump; "throws" for a parse error
    };
    std::vector<case_t> cases{
        {R"({"json": [1, 2], "other": 3})", "[1,2]"},
        {R"({"JSON": [1]})", R"({"JSON":[1]})"},
        {R"([{"json": 1}])", R"([{"json":1}])"},
        {R"({"json": null})", "null"},
        {"42 and then some text", "42"},
        {R"({"a": 1} {"b": 2})", R"({"a":1})"},
        {R"("text")", R"("text")"},
        {"{\"a\": ", "throws"},
        {"// comment\n1", "throws"},
        {"", "throws"},
        {"nope", "throws"},
    };
    for (const auto& c : cases) {
        std::vector<char> bytes(c.body.begin(), c.body.end());
        try {
            EXPECT_EQ(api_adaptor_t::parse_json(bytes).dump(), c.expected) << c.body;
        } catch (const nlohmann::json::parse_error&) {
            EXPECT_EQ("throws", c.expected) << c.body;
        }
    }
}

TEST_F(ApiAdaptor, RepliesBecomeOutcomes) {
    std::vector<api_adaptor_t::json_outcome_t> plain;
    std::vector<api_adaptor_t::json_update_outcome_t> conditional;
    std::vector<api_adaptor_t::outcome_t<schemas::ping_t>> pings;
    std::vector<std::optional<api_error_t>> simple;
    auto plain_cb = [&](auto o) { plain.push_back(std::move(o)); };
    auto conditional_cb = [&](auto o) { conditional.push_back(std::move(o)); };
    auto simple_cb = [&](auto o) { simple.push_back(std::move(o)); };

    api.async_get_json("a", plain_cb);
    connection.complete(reply_t::data(R"({"json": {"k": 1}})", "\"t\""));
    api.async_get_json("a", plain_cb);
    connection.complete(reply_t::not_modified());
    api.async_get_json("a", plain_cb);
    connection.complete(reply_t::data("{broken"));
    api.async_get_json("a", plain_cb);
    connection.complete(reply_t::error(api_error_t(boost::beast::http::status::not_found)));
    ASSERT_EQ(plain.size(), 4u);
    auto& ok = std::get<1>(plain[0]);
    EXPECT_EQ(static_cast<const nlohmann::json&>(ok).dump(), R"({"k":1})");
    EXPECT_EQ(ok.etag, "\"t\"");
    EXPECT_STREQ(std::get<0>(plain[1]).what(), "content: no data despite not using etag");
    EXPECT_EQ(std::get<0>(plain[2]).kind, api_error_t::kind_t::content);
    EXPECT_STREQ(std::get<0>(plain[3]).what(), "server: http error: Not Found");

    api.async_get_json_update("recordings/1", "\"t\"", conditional_cb);
    connection.complete(reply_t::not_modified());
    api.async_get_json_update("recordings/1", std::nullopt, conditional_cb);
    connection.complete(reply_t::data(R"({"id": "x", "streams": [1, 2]} trailing)", "\"u\""));
    api.async_get_json_update("recordings/1", std::nullopt, conditional_cb);
    connection.complete(reply_t::data("]"));
    ASSERT_EQ(conditional.size(), 3u);
    EXPECT_FALSE(std::get<1>(conditional[0]).has_value());
    auto& fresh = *std::get<1>(conditional[1]);
    EXPECT_EQ(fresh.value["streams"].size(), 2u);
    EXPECT_EQ(fresh.etag, "\"u\"");
    auto moved = std::move(fresh);
    EXPECT_TRUE(fresh.value.is_null());
    EXPECT_EQ(moved.value["id"], "x");
    EXPECT_EQ(std::get<0>(conditional[2]).kind, api_error_t::kind_t::content);

    api.async_ping([&](auto o) { pings.push_back(std::move(o)); });
    connection.complete(reply_t::data(R"({"ping": "pong"})"));
    api.async_ping([&](auto o) { pings.push_back(std::move(o)); });
    connection.complete(reply_t::data(R"({"ping": 7})"));
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(std::get<1>(pings[0]).ping, "pong");
    EXPECT_EQ(std::get<0>(pings[1]).kind, api_error_t::kind_t::content);

    api.async_post_json({{"a", 1}}, "tags", simple_cb);
    connection.complete(reply_t::data("")); // 201 or 204: a body, possibly empty
    api.async_update_json({{"a", 1}}, "recordings/1", simple_cb);
    connection.complete(reply_t::data(""));
    api.async_update_json({{"a", 1}}, "recordings/1", simple_cb);
    connection.complete(reply_t::error(api_error_t(api_error_t::kind_t::connection, "reset")));
    ASSERT_EQ(simple.size(), 3u);
    EXPECT_FALSE(simple[0]);
    EXPECT_FALSE(simple[1]);
    EXPECT_STREQ(simple[2]->what(), "connection: reset");
}

TEST_F(ApiAdaptor, AConditionalGetTracesStatusAndLengthNotTheBody) {
    const auto traces = korvane::test::traces_while("api/api_adaptor.cpp", [&] {
        const auto ignore = [](auto) {};
        api.async_get_json_update("recordings/1", std::nullopt, ignore);
        connection.complete(reply_t::data(R"({"id": "x\u001b[2J", "note": "body text"})", "\"u\""));
        api.async_get_json_update("recordings/1", "\"u\"", ignore);
        connection.complete(reply_t::not_modified());
    });
    EXPECT_NE(traces.find("raw HTTP response body for GET recordings/1: status 2xx, 41 bytes"),
              std::string::npos)
        << traces;
    EXPECT_NE(traces.find("raw HTTP response body for GET recordings/1: status 304, 0 bytes"),
              std::string::npos)
        << traces;
    EXPECT_EQ(traces.find("body text"), std::string::npos) << traces;
    // The id is the service's text too: printed, not obeyed.
    EXPECT_NE(traces.find("id=x\\x1b[2J"), std::string::npos) << traces;
}

TEST_F(ApiAdaptor, InvalidUtf8InABodyFailsBeforeSending) {
    EXPECT_THROW(api.async_post_json({{"a", std::string("\xff")}}, "tags", [](auto) {}),
                 nlohmann::json::type_error);
    EXPECT_TRUE(connection.calls().empty());
}

TEST_F(ApiAdaptor, GetWaitsForTheReplyAndThrowsAfterDisconnecting) {
    std::thread server([&] {
        connection.wait_for_calls(1);
        connection.complete(reply_t::data(R"({"id": ")" + std::string(X) + R"("})", "\"e\""));
        connection.wait_for_calls(2);
        connection.complete(reply_t::error(api_error_t(boost::beast::http::status::not_found)));
    });
    auto thing = api.get<thing_t>(X);
    EXPECT_EQ(thing.id, X);
    EXPECT_EQ(thing.etag, "\"e\"");
    EXPECT_EQ(connection.disconnects(), 0);
    try {
        api.get<thing_t>(X);
        ADD_FAILURE() << "no error";
    } catch (const api_error_t& e) {
        EXPECT_STREQ(e.what(), "server: http error: Not Found");
    }
    EXPECT_EQ(connection.disconnects(), 1);
    server.join();
}

} // namespace
