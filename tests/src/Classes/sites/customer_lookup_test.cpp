// The customer lookup against the test site server as the cloud, over TLS with the rig's CA.

#include "Classes/Sites.hpp"

#include "cloud_fixture.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"

#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace {

using namespace std::chrono_literals;
using korvane::test::cloud_t;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::scratch_dir_t;
using platform::settings_store_t;

// What one lookup delivered: the sites, or the failure value.
using outcome_t = std::variant<std::monostate, QVariantList, KorvaneApiError>;

// Looks up customers' sites at a test cloud over TLS and checks what reaches the caller and what
// is left in the settings. A lookup ends in one of two blocks: the list of sites, fresh or from
// the settings, or an error value. The helper lookup() runs the event loop until a block has been
// called and returns its value as an outcome. The cloud server is shared by all the tests and is
// reset before each, while the scratch folder and the settings are new for every test.
class CustomerLookup : public ::testing::Test {
protected:
    cloud_t& cloud = cloud_t::get();
    scratch_dir_t dir;
    // Uses dir, so it has to stay declared after it: members are initialised in the order of their
    // declaration.
    std::shared_ptr<settings_store_t> settings =
        std::make_shared<settings_store_t>(QString::fromStdString((dir / "settings.conf").string()));

    void SetUp() override {
        // The tests count the requests in the server's log, which works only if nothing is left in
        // it from the test before.
        cloud.server->reset();
        cloud.server->settings(R"({"any_encoding": true})");
        settings->set_value(Sites::cloudBaseUrlKey, QString::fromStdString(cloud.base_url()));
        // The cloud's certificate comes from the rig's own authority, which the system does not
        // know. Without this setting the TLS handshake fails, as the last test shows.
        settings->set_value(Sites::extraCaFileKey, QString::fromStdString(cloud.certs.at("ca")));
    }

    // The default of 30 s is longer than the 20 s lookup() waits, so a lookup that hangs fails the
    // test. A test that means to reach the deadline has to pass a shorter one.
    std::unique_ptr<Sites> make_sites(std::chrono::milliseconds timeout = 30s) {
        return std::make_unique<Sites>(
            Sites::config_t{settings, QString::fromStdString(dir.path().string()), timeout});
    }

    // Runs one lookup to its end; also checks that exactly one block ran, on the main thread.
    outcome_t lookup(Sites& sites, const QString& code, std::chrono::milliseconds limit = 20s) {
        outcome_t outcome;
        int calls = 0;
        QThread* thread = nullptr;
        sites.getSitesForCustomerCode(
            code,
            [&](QVariantList list) {
                ++calls;
                thread = QThread::currentThread();
                outcome = list;
            },
            [&](KorvaneApiError error) {
                ++calls;
                thread = QThread::currentThread();
                outcome = error;
            });
        EXPECT_EQ(calls, 0) << "the blocks run later, never inside the call";
        EXPECT_TRUE(eventually_with_events([&] { return calls > 0; }, limit));
        // Keeps the event loop going a little after the first block, so that a second one would
        // have time to arrive and push the count above 1.
        run_events_for(50ms);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(thread, QThread::currentThread());
        return outcome;
    }

    // The list and the code belong together: the fallback uses the stored list only if the stored
    // code is the one being looked up.
    void store(const QVariantList& sites, const QString& code) {
        settings->set_value(Sites::sitesKey, sites);
        settings->set_value(Sites::sitesCustomerCodeKey, code);
    }

    std::size_t customer_requests() {
        std::size_t count = 0;
        for (const auto& entry : cloud.server->requests())
            count += entry.at("path").get<std::string>().rfind("/api/v2/customers/", 0) == 0;
        return count;
    }
};

// Its id, name and addresses differ from those of every site the cloud hands out, so a result
// equal to this list can only have come from the settings.
const QVariantList stored_list{QVariantMap{{"id", "5a17e000-0000-4000-8000-0000000000ff"},
                                           {"name", "Stored"},
                                           {"hostname", ""},
                                           {"local_address", "http://127.0.0.1:1"},
                                           {"remote_address", "http://127.0.0.1:2"}}};

TEST_F(CustomerLookup, DeliversAndStoresTheFiveKeySiteDictionaries) {
    struct case_t {
        const char* code;
        int sites;
    };
    for (const auto& c : std::vector<case_t>{{cloud_t::one_site, 1},
                                             {cloud_t::two_sites, 2},
                                             {cloud_t::eleven_sites, 11},
                                             {cloud_t::no_sites, 0}}) {
        SCOPED_TRACE(c.code);
        auto sites = make_sites();
        auto outcome = lookup(*sites, c.code);
        ASSERT_TRUE(std::holds_alternative<QVariantList>(outcome));
        const auto list = std::get<QVariantList>(outcome);
        ASSERT_EQ(list.size(), c.sites);
        for (int i = 0; i < c.sites; ++i) {
            const auto site = list[i].toMap();
            const auto expected = cloud.site(i);
            // A QVariantMap gives its keys sorted, hence the alphabetical order here. The
            // comparison also rules out a missing key and any sixth one.
            EXPECT_EQ(site.keys(),
                      (QStringList{"hostname", "id", "local_address", "name", "remote_address"}));
            EXPECT_EQ(site.value("id").toString().toStdString(), expected.at("id"));
            EXPECT_EQ(site.value("local_address").toString().toStdString(), expected.at("local_address"));
            EXPECT_EQ(site.value("remote_address").toString().toStdString(), expected.at("remote_address"));
            // Sites with an odd index have no host name in the cloud's answer; the key must still
            // be delivered, with an empty string.
            EXPECT_EQ(site.value("hostname").toString().toStdString(), expected.value("hostname", ""));
            // The check above cannot see this: toString() of a null or invalid value is empty as
            // well. Only the type shows that a real string was stored.
            EXPECT_EQ(site.value("hostname").metaType().id(), QMetaType::QString);
        }
        EXPECT_EQ(settings->value(Sites::sitesKey).toList(), list);
        EXPECT_EQ(settings->value(Sites::sitesCustomerCodeKey).toString(), c.code);
    }
    // A fresh session per lookup: nothing of an earlier one (cookies, connections) carries over.
    auto log = cloud.server->requests();
    // Four lookups, four requests: none is sent twice. The differing peers below mean that the
    // second lookup opened a connection of its own.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].at("target"), std::string("/api/v2/customers/") + cloud_t::one_site);
    EXPECT_NE(log[0].at("peer"), log[1].at("peer"));
}

TEST_F(CustomerLookup, FailuresFallBackToTheSameCustomersStoredSites) {
    // Whose list is in the settings before the lookup: nobody's, that of the customer looked up,
    // or that of a different customer.
    enum class stored_t { none, same, other };
    enum class expect_t { stored_sites, no_sites, not_found };
    struct case_t {
        const char* name;
        std::string script; // for the customer's path; empty: the fixture answers
        stored_t stored;
        expect_t expected;
        const char* log_line;
    };
    const std::string path = std::string("/api/v2/customers/") + cloud_t::two_sites;
    // Puts the customer's path in front of the given fields. With "status": 500 the result is
    // {"path": "/api/v2/customers/TWOSITES", "status": 500}, so only this customer's request is
    // scripted.
    auto script = [&](const std::string& fields) { return R"({"path": ")" + path + R"(", )" + fields + "}"; };
    // A 404 is a definite answer, so the stored list is not used even though it is the same
    // customer's. The other failures say nothing about the customer and fall back to the stored
    // list, but only under the same code; otherwise the outcome is NoSites. An answer that cannot
    // be read counts as a failure like a dropped connection does.
    const std::vector<case_t> cases{
        {"404 with a stored list", script(R"("status": 404, "body": "{}")"), stored_t::same,
         expect_t::not_found, "customer TWOSITES\u00a0not found"},
        {"500 with a stored list", script(R"("status": 500, "body": "{}")"), stored_t::same,
         expect_t::stored_sites, "http error getting customer TWOSITES: 500"},
        {"500 without", script(R"("status": 500, "body": "{}")"), stored_t::none, expect_t::no_sites,
         "fetching customer failed with reason 0"},
        {"500 with another customer's list", script(R"("status": 500, "body": "{}")"), stored_t::other,
         expect_t::no_sites, "fetching customer failed with reason 0"},
        {"dropped", script(R"("close": true)"), stored_t::same, expect_t::stored_sites,
         "failed getting customer TWOSITES: "},
        {"malformed", script(R"("body": "{\"json\": ")"), stored_t::same, expect_t::stored_sites,
         "failed getting customer TWOSITES: "},
        {"no json member", script(R"("body": "{\"customer\": {}}")"), stored_t::same, expect_t::stored_sites,
         "failed getting customer TWOSITES: "},
        {"an id that is no UUID",
         script(
             R"("body": "{\"json\": {\"id\": \"c0570000-0000-4000-8000-000000000001\", \"name\": \"x\", \"sites\": [{\"id\": \"court-1\"}]}}")"),
         stored_t::same, expect_t::stored_sites, "failed getting customer TWOSITES: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.server->reset();
        cloud.server->settings(R"({"any_encoding": true})");
        cloud.server->script(c.script);
        // Both keys go, since the cases share one settings store. A list left by the case before
        // would turn "500 without" into a successful fallback.
        settings->remove(Sites::sitesKey);
        settings->remove(Sites::sitesCustomerCodeKey);
        if (c.stored != stored_t::none)
            store(stored_list, c.stored == stored_t::same ? cloud_t::two_sites : cloud_t::one_site);
        // Qt 6.4 misses a TLS peer that closes before answering: the deadline ends that wait.
        auto sites = make_sites(3s);
        testing::internal::CaptureStderr();
        auto outcome = lookup(*sites, cloud_t::two_sites);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
        EXPECT_NE(log.find("getting customer from '" + cloud.base_url() + "/api/v2/customers/TWOSITES'"),
                  std::string::npos)
            << log;
        switch (c.expected) {
        case expect_t::stored_sites:
            ASSERT_TRUE(std::holds_alternative<QVariantList>(outcome));
            EXPECT_EQ(std::get<QVariantList>(outcome), stored_list);
            // This log line marks the use of the stored list. The text has to match the log letter
            // by letter, spelling included; the 404 case below checks that it is absent.
            EXPECT_NE(log.find("retreive sites: "), std::string::npos) << log;
            break;
        case expect_t::no_sites:
            ASSERT_TRUE(std::holds_alternative<KorvaneApiError>(outcome));
            EXPECT_EQ(std::get<KorvaneApiError>(outcome), KorvaneApiError::NoSites);
            break;
        case expect_t::not_found:
            ASSERT_TRUE(std::holds_alternative<KorvaneApiError>(outcome));
            EXPECT_EQ(std::get<KorvaneApiError>(outcome), KorvaneApiError::CustomerNotFound);
            EXPECT_NE(log.find("fetching customer failed with reason 1"), std::string::npos) << log;
            EXPECT_EQ(log.find("retreive sites"), std::string::npos) << log;
            break;
        }
        // A failure never replaces the stored list.
        if (c.stored != stored_t::none)
            EXPECT_EQ(settings->value(Sites::sitesKey).toList(), stored_list);
    }
}

TEST_F(CustomerLookup, CodesThatCannotBeLookedUpFailWithoutARequest) {
    auto sites = make_sites();
    // Stores the list under the empty code, so that an empty code would find a matching entry if
    // the lookup got as far as the fallback. It must fail before that, as an unknown customer.
    store(stored_list, "");
    EXPECT_EQ(std::get<KorvaneApiError>(lookup(*sites, "")), KorvaneApiError::CustomerNotFound);

    // No built-in cloud: without the setting a lookup fails at once, with one line.
    settings->remove(Sites::cloudBaseUrlKey);
    testing::internal::CaptureStderr();
    EXPECT_EQ(std::get<KorvaneApiError>(lookup(*sites, cloud_t::one_site)), KorvaneApiError::NoSites);
    const std::string log = testing::internal::GetCapturedStderr();
    // Counting the line ends proves there is exactly one line in the log, where a request that had
    // been tried would add its own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // A site list over plain http from off this machine could send tokens anywhere.
    settings->set_value(Sites::cloudBaseUrlKey, "http://cloud.invalid");
    EXPECT_EQ(std::get<KorvaneApiError>(lookup(*sites, cloud_t::one_site)), KorvaneApiError::NoSites);
    // Covers all three lookups above: the empty code, the missing address and the plain http
    // address are each turned down before anything is sent.
    EXPECT_EQ(customer_requests(), 0u);
}

TEST_F(CustomerLookup, TheCodeTravelsAsOnePathSegment) {
    auto sites = make_sites();
    auto outcome = lookup(*sites, "A/../B?x");
    ASSERT_TRUE(std::holds_alternative<KorvaneApiError>(outcome));
    auto log = cloud.server->requests();
    ASSERT_EQ(log.size(), 1u);
    // The slashes become %2F and the question mark %3F, while the dots stay. Sent as they are,
    // "A/../B?x" could be read as customer B with a query x, which is a different customer from
    // the one typed.
    EXPECT_EQ(log[0].at("target"), "/api/v2/customers/A%2F..%2FB%3Fx");
}

TEST_F(CustomerLookup, AHungCloudTimesOutIntoTheFallback) {
    // The server keeps this answer back under the name "never" until that name is released, so the
    // lookup can end only through its own deadline.
    cloud.server->script(R"({"path": "/api/v2/customers/TWOSITES", "hold": "never"})");
    store(stored_list, cloud_t::two_sites);
    auto sites = make_sites(1s);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = lookup(*sites, cloud_t::two_sites, 10s);
    // At least the full second must have passed: an earlier end would mean the fallback came from
    // some other failure and not from the timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(std::holds_alternative<QVariantList>(outcome));
    EXPECT_EQ(std::get<QVariantList>(outcome), stored_list);
    // Lets go of the held request, so that it does not linger in the server that the following
    // tests share.
    cloud.server->control("POST", "release", R"({"name": "never"})");
}

TEST_F(CustomerLookup, AnUntrustedCloudCertificateIsAFailure) {
    // Removed before the lookup, so the cloud's certificate cannot be traced to a known authority.
    // Nothing is stored either, which is why the failure ends as NoSites.
    settings->remove(Sites::extraCaFileKey);
    auto sites = make_sites();
    testing::internal::CaptureStderr();
    auto outcome = lookup(*sites, cloud_t::one_site);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<KorvaneApiError>(outcome));
    EXPECT_EQ(std::get<KorvaneApiError>(outcome), KorvaneApiError::NoSites);
    EXPECT_NE(log.find("failed getting customer ONESITE1: "), std::string::npos) << log;
    // The connection breaks off in the handshake, so the customer code never leaves the machine:
    // the server logs no request.
    EXPECT_EQ(customer_requests(), 0u);
}

} // namespace
