#include "networking/api_error.hpp"
#include "networking/connection_interface.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace korvane {
namespace {

TEST(ApiError, BuildsItsTextFromKindAndDetail) {
    using kind_t = api_error_t::kind_t;
    struct case_t {
        api_error_t error;
        kind_t kind;
        std::string text;
    };
    const std::vector<case_t> cases{
        {api_error_t(boost::beast::http::status::not_found), kind_t::server,
         "server: http error: Not Found"},
        {api_error_t(static_cast<boost::beast::http::status>(599)), kind_t::server,
         "server: http error: <unknown-status>"},
        {api_error_t(static_cast<kind_t>(7), "x"), static_cast<kind_t>(7), "???: x"},
        {api_error_t(kind_t::content, "bad"), kind_t::content, "content: bad"},
        {api_error_t(boost::asio::error::make_error_code(boost::asio::error::connection_refused)),
         kind_t::connection,
         "connection: " + boost::asio::error::make_error_code(boost::asio::error::connection_refused).message()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.text);
        api_error_t copy = c.error;
        EXPECT_EQ(std::string(copy.what()), c.text);
    }
}

// Delivers one fixed outcome, as a connection would, to check the plain request forms.
class fixed_outcome_connection_t : public connection_interface_t {
public:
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
    std::optional<std::string> etag_seen = "unset";

private:
    template <typename T>
    void deliver(std::optional<std::string> etag, update_callback_t<T> callback) {
        etag_seen = etag;
        if (outcome_ == 0) callback(api_error_t(api_error_t::kind_t::server, "x"));
        if (outcome_ == 1) callback(std::optional<maybe_etagged_t<T>>());
        if (outcome_ == 2) callback(std::optional(maybe_etagged_t<T>(T{'o', 'k'}, "\"e\"")));
    }
    int outcome_;
};

TEST(ConnectionInterface, PlainFormTurnsNotModifiedIntoAContentFailure) {
    for (int outcome : {0, 1, 2}) {
        fixed_outcome_connection_t connection(outcome);
        std::optional<connection_interface_t::result_t<std::string>> text;
        std::optional<connection_interface_t::result_t<std::vector<char>>> bytes;
        connection.async_request_string({}, [&](auto result) { text = std::move(result); });
        EXPECT_EQ(connection.etag_seen, std::nullopt);
        connection.async_request_vector({}, [&](auto result) { bytes = std::move(result); });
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
        const std::string expected = outcome == 0 ? "server: x" : "content: no data despite not using etag";
        EXPECT_EQ(std::string(std::get<0>(*text).what()), expected);
        EXPECT_EQ(std::string(std::get<0>(*bytes).what()), expected);
    }
}

TEST(ApiError, TransientErrorsAreTheBusyAndFailingOnes) {
    using status = boost::beast::http::status;
    struct case_t {
        api_error_t error;
        bool transient;
    };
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
    for (const auto& c : cases) EXPECT_EQ(is_transient(c.error), c.transient) << c.error.what();
    EXPECT_EQ(api_error_t(status::not_found).status, 404u);
}

}  // namespace
}  // namespace korvane
