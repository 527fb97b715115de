#include "networking/transport/api_error.hpp"
#include "networking/transport/connection_interface.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace korvane {
namespace {

TEST(ApiError, CarriesKindCodeAndText) {
    using kind_t = api_error_t::kind_t;
    using status = boost::beast::http::status;
    // The message of a system error differs between platforms, so the expected text below is built
    // from this code instead of being spelled out.
    const auto refused = boost::asio::error::make_error_code(boost::asio::error::connection_refused);
    struct case_t {
        api_error_t error;
        kind_t kind;
        boost::system::error_code code;
        std::string text;
    };
    // The rows for 599 and kind 7 cover values without a name: the number survives in the code or
    // kind, while the text falls back to a placeholder. An error made from a kind and a text alone
    // carries an empty code.
    const std::vector<case_t> cases{
        {api_error_t(status::not_found), kind_t::server, http_status_code(status::not_found),
         "server: http error: Not Found"},
        {api_error_t(static_cast<status>(599)),
         kind_t::server,
         {599, http_status_category()},
         "server: http error: <unknown-status>"},
        {api_error_t(static_cast<kind_t>(7), "x"), static_cast<kind_t>(7), {}, "???: x"},
        {api_error_t(kind_t::content, "bad"), kind_t::content, {}, "content: bad"},
        {api_error_t(kind_t::content, request_errc::undecodable, "bad"), kind_t::content,
         request_errc::undecodable, "content: bad"},
        {api_error_t(refused), kind_t::connection, refused, "connection: " + refused.message()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind);
        EXPECT_EQ(c.error.code, c.code) << c.error.code.message();
        EXPECT_EQ(std::string(c.error.what()), c.text);
        // A copy has to yield the same text and code, since errors are passed by value inside
        // results.
        api_error_t copy = c.error;
        EXPECT_EQ(std::string(copy.what()), c.text);
        EXPECT_EQ(copy.code, c.code);
    }
    // The codes tell the failures apart without their texts.
    EXPECT_NE(api_error_t(refused).code, api_error_t(boost::asio::error::timed_out).code);
    // Callers may compare numbers as well as codes: the value in the "http" category is the status
    // itself, so Not Found gives 404.
    EXPECT_EQ(api_error_t(status::not_found).code.value(), 404);
    EXPECT_STREQ(api_error_t(status::not_found).code.category().name(), "http");
    EXPECT_EQ(api_error_t(status::not_found).code.message(), "Not Found");
    EXPECT_STREQ(make_error_code(request_errc::invalid_port).category().name(), "request");
}

// Delivers one fixed outcome, as a connection would, to check the plain request forms.
class fixed_outcome_connection_t : public connection_interface_t {
public:
    // Outcome 0 delivers an error, 1 an empty optional meaning "not modified", and 2 the value
    // "ok" with an etag. With any other number the callback would not run.
    explicit fixed_outcome_connection_t(int outcome) : outcome_(outcome) {}
    void async_request_string_update(request_t, std::optional<std::string> etag,
                                     update_callback_t<std::string> callback) override {
        deliver(std::move(etag), std::move(callback));
    }
    void async_request_vector_update(request_t, std::optional<std::string> etag,
                                     update_callback_t<std::vector<char>> callback) override {
        deliver(std::move(etag), std::move(callback));
    }
    void disconnect() override {}
    void set_timeout(boost::posix_time::time_duration) override {}
    // Starts with a text so that a later nullopt shows that a request really passed no etag.
    std::optional<std::string> etag_seen = "unset";

private:
    // Runs the callback before returning, so a test can look at the result right after the
    // request.
    template <typename T> void deliver(std::optional<std::string> etag, update_callback_t<T> callback) {
        etag_seen = etag;
        if (outcome_ == 0)
            callback(api_error_t(api_error_t::kind_t::server, "x"));
        if (outcome_ == 1)
            callback(std::optional<maybe_etagged_t<T>>());
        // The list of two characters builds both a std::string and a std::vector<char>, which
        // keeps this template free of special cases.
        if (outcome_ == 2)
            callback(std::optional(maybe_etagged_t<T>(T{'o', 'k'}, "\"e\"")));
    }
    int outcome_;
};

TEST(ConnectionInterface, PlainFormTurnsNotModifiedIntoAContentFailure) {
    for (int outcome : {0, 1, 2}) {
        fixed_outcome_connection_t connection(outcome);
        std::optional<connection_interface_t::result_t<std::string>> text;
        std::optional<connection_interface_t::result_t<std::vector<char>>> bytes;
        // Capturing a local by reference works because deliver calls back before this statement
        // ends.
        connection.async_request_string({}, [&](auto result) { text = std::move(result); });
        EXPECT_EQ(connection.etag_seen, std::nullopt);
        connection.async_request_vector({}, [&](auto result) { bytes = std::move(result); });
        // Stops here if a callback did not run, as the lines below dereference both results.
        ASSERT_TRUE(text && bytes);
        if (outcome == 2) {
            ASSERT_EQ(text->index(), 1u);
            EXPECT_EQ(static_cast<const std::string&>(std::get<1>(*text)), "ok");
            EXPECT_EQ(std::get<1>(*text).etag, "\"e\"");
            EXPECT_EQ(std::get<1>(*bytes).size(), 2u);
            continue;
        }
        ASSERT_EQ(text->index(), 0u);
        ASSERT_EQ(bytes->index(), 0u);
        // An empty optional answers a question the plain form did not ask, so it has to surface as
        // a content error with the code no_data.
        const std::string expected = outcome == 0 ? "server: x" : "content: no data despite not using etag";
        EXPECT_EQ(std::string(std::get<0>(*text).what()), expected);
        EXPECT_EQ(std::string(std::get<0>(*bytes).what()), expected);
        if (outcome == 1) {
            EXPECT_EQ(std::get<0>(*text).code, request_errc::no_data);
        }
    }
}

// The boundaries matter here: 500 to 599 count as transient but 600 does not, and of the 4xx
// statuses tried, 408 and 429 do while 404 does not.
TEST(ApiError, TransientErrorsAreTheBusyAndFailingOnes) {
    using status = boost::beast::http::status;
    struct case_t {
        api_error_t error;
        bool transient;
    };
    // The row with the text "http error: Service Unavailable" has no status behind it and is not
    // transient, so the verdict cannot come from reading the text.
    std::vector<case_t> cases{
        {api_error_t(boost::asio::error::connection_refused), true},
        {api_error_t(status::internal_server_error), true},
        {api_error_t(status::service_unavailable), true},
        {api_error_t(static_cast<status>(599)), true},
        {api_error_t(status::request_timeout), true},
        {api_error_t(status::too_many_requests), true},
        {api_error_t(status::not_found), false},
        {api_error_t(status::created), false},
        {api_error_t(static_cast<status>(600)), false},
        {api_error_t(api_error_t::kind_t::server, "http error: Service Unavailable"), false},
        {api_error_t(api_error_t::kind_t::content, "x"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_transient(c.error), c.transient) << c.error.what();
    EXPECT_EQ(api_error_t(status::not_found).status, 404u);
}

} // namespace
} // namespace korvane
