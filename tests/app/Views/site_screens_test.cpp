// The site list's and the connection-error screen's models over the application state on the
// manual clock: the search box and the filter, the links, the retry's one-second rule, and the
// repeated customer lookup.

#include "app/Views/ConnectionErrorModel.hpp"
#include "app/Views/SitesModel.hpp"

#include "app/Classes/data_store_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace std::chrono_literals;
using korvane::test::DataStoreFixture;

class SiteList : public DataStoreFixture {
protected:
    std::unique_ptr<SitesModel> screen;

    void show(const QVariantList& list) {
        start_with("CODE1");
        deliver(list);
        ASSERT_EQ(store->selected_view(), View::SelectSite);
        screen = std::make_unique<SitesModel>(store.get(), queue);
    }
    // Per site: "i" idle, "c" connecting, "f" failed, "r" retrying (both when failed and retrying).
    std::string states() const {
        std::string result;
        for (int i = 0; i < screen->get_sites().size(); ++i) {
            std::string state;
            if (screen->is_connecting(i))
                state += 'c';
            if (screen->has_connection_error(i))
                state += 'f';
            if (screen->is_retrying(i))
                state += 'r';
            result += (result.empty() ? "" : " ") + (state.empty() ? "i" : state);
        }
        return result;
    }
    // The last attempt's subscription answers that no address can be reached.
    void fail_last_attempt() {
        ASSERT_FALSE(sites->subscriptions.empty());
        answer(sites->subscriptions.size() - 1, std::nullopt);
    }
    void fail_site(int index) {
        screen->enter_site(index);
        fail_last_attempt();
    }
};

TEST_F(SiteList, TheSearchBoxComesWithTheEleventhSiteWhateverTheFilterLeaves) {
    for (int count : {2, 10, 11, 12}) {
        show(site_list(count));
        screen->set_search_text("no such court");
        EXPECT_EQ(screen->shows_search(), count >= 11) << count;
        EXPECT_TRUE(screen->rows().isEmpty()) << count;
        store.reset();
        sites = std::make_shared<korvane::test::fake_sites_t>();
        settings->remove(DataStore::customerCodeKey);
    }
}

TEST_F(SiteList, NoListIsAnEmptyScreen) {
    start_with("CODE1");
    screen = std::make_unique<SitesModel>(store.get(), queue);
    EXPECT_TRUE(screen->get_sites().isEmpty());
    EXPECT_FALSE(screen->shows_search());
    screen->set_search_text("x");
    EXPECT_TRUE(screen->rows().isEmpty());
    EXPECT_TRUE(screen->filtered_site_indices().isEmpty());
}

TEST_F(SiteList, TheFilterMatchesTrimmedNamesInAnyCaseAndKeepsTheListsOrder) {
    QVariantList list;
    for (const char* name : {"North Court", "Arena", "Court of the Ortega", "Sports Hall"}) {
        QVariantMap entry = site(list.size());
        entry["name"] = QString(name);
        list.push_back(entry);
    }
    // An identifier and addresses that hold the query's letters match nothing.
    QVariantMap decoy = site(9);
    decoy["name"] = QString("Pool");
    decoy["id"] = QString("ORT-0000");
    decoy["local_address"] = QString("http://ort.example:1");
    list.push_back(decoy);
    show(list);

    struct case_t {
        const char* search;
        QList<int> indices;
        const char* no_match;
    };
    const case_t cases[] = {
        {"", {0, 1, 2, 3, 4}, ""}, {"   ", {0, 1, 2, 3, 4}, ""},
        {" rT ", {0, 2, 3}, ""},   {"\ncourt\n", {0, 2}, ""},
        {"ARENA", {1}, ""},        {" zz ", {}, "No sites match \u201c zz \u201d."},
    };
    for (const auto& c : cases) {
        screen->set_search_text(QString::fromUtf8(c.search));
        EXPECT_EQ(screen->filtered_site_indices(), c.indices) << c.search;
        EXPECT_EQ(screen->no_match_text(), QString::fromUtf8(c.no_match)) << c.search;
        EXPECT_EQ(screen->search_text(), QString::fromUtf8(c.search)) << "the typed text is kept";
    }
    // A row carries its index in the whole list.
    screen->set_search_text("hall");
    ASSERT_EQ(screen->rows().size(), 1);
    EXPECT_EQ(screen->rows()[0].toMap().value("index").toInt(), 3);
    EXPECT_EQ(screen->rows()[0].toMap().value("name").toString(), "Sports Hall");
}

TEST_F(SiteList, ASiteIsEnteredByItsIndexInTheWholeList) {
    show(site_list(4));
    screen->set_search_text("3");
    ASSERT_EQ(screen->filtered_site_indices(), QList<int>{3});
    screen->enter_site(3);
    EXPECT_EQ(store->connecting_to_site_id(), site(3).value("id").toString());
    EXPECT_EQ(states(), "i i i c");
}

TEST_F(SiteList, OnlyHttpAndHttpsAddressesAreLinks) {
    struct case_t {
        const char* address;
        bool link;
    };
    const case_t cases[] = {
        {"http://10.0.0.5:8080", true},
        {"https://court.example", true},
        {"HTTPS://COURT.EXAMPLE/", true},
        {"10.0.0.5", false},
        {"10.0.0.5:8080", false},
        {"ftp://court.example", false},
        {"http://", false},
        {"http://exa mple.com", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SitesModel::is_link(c.address), c.link) << c.address;
}

TEST_F(SiteList, ARetryFailingAtOnceStillSpinsForASecond) {
    show(site_list(2));
    fail_site(1);
    EXPECT_EQ(states(), "i f");
    screen->retry_site(1);
    EXPECT_EQ(states(), "i cr");
    fail_last_attempt();
    EXPECT_EQ(states(), "i fr") << "the panel keeps spinning";
    queue.advance(999ms);
    EXPECT_EQ(states(), "i fr");
    queue.advance(1ms);
    EXPECT_EQ(states(), "i f");
}

TEST_F(SiteList, AFiveSecondAttemptSpinsForFiveSeconds) {
    show(site_list(2));
    fail_site(0);
    screen->retry_site(0);
    queue.advance(1000ms);
    EXPECT_EQ(states(), "cr i");
    EXPECT_TRUE(screen->retry_minimum_elapsed());
    queue.advance(4000ms);
    EXPECT_EQ(states(), "cr i");
    fail_last_attempt();
    EXPECT_EQ(states(), "f i");
    EXPECT_TRUE(screen->retrying_site_id().isNull());
    EXPECT_FALSE(screen->retry_minimum_elapsed());
}

TEST_F(SiteList, CancelDuringARetryClearsItAndTheSecondDoesNothing) {
    show(site_list(2));
    fail_site(0);
    screen->retry_site(0);
    queue.advance(300ms);
    screen->cancel();
    EXPECT_EQ(states(), "i i");
    EXPECT_TRUE(store->connecting_to_site_id().isNull());
    // Retried again: the first retry's second must not end the new one early.
    fail_site(0);
    screen->retry_site(0);
    queue.advance(700ms);
    EXPECT_FALSE(screen->retry_minimum_elapsed()) << "the cancelled retry's task acted";
    fail_last_attempt();
    EXPECT_EQ(states(), "fr i");
    queue.advance(300ms);
    EXPECT_EQ(states(), "f i");
}

TEST_F(SiteList, AnotherSiteClickedWhileOneConnectsIsEnteredInstead) {
    show(site_list(3));
    screen->enter_site(0);
    EXPECT_EQ(states(), "c i i");
    screen->enter_site(2);
    EXPECT_EQ(states(), "i i c");
    fail_last_attempt();
    EXPECT_EQ(states(), "i i f");
}

TEST_F(SiteList, ARetryOfAnotherSiteEndsTheFirstRetrysClaim) {
    show(site_list(2));
    fail_site(0);
    screen->retry_site(0);
    queue.advance(500ms);
    fail_site(1);
    screen->retry_site(1);
    queue.advance(500ms);
    EXPECT_FALSE(screen->retry_minimum_elapsed()) << "site 0's second ended site 1's retry";
    EXPECT_EQ(states(), "i cr");
    queue.advance(500ms);
    fail_last_attempt();
    EXPECT_EQ(states(), "i f");
}

class ConnectionError : public DataStoreFixture {
protected:
    std::unique_ptr<ConnectionErrorModel> screen;

    // The start-up lookup with a stored code failed with that value.
    void show(KorvaneApiError error) {
        start_with("CODE1");
        ASSERT_EQ(sites->lookups.size(), 1u);
        sites->lookups[0].failure(error);
        ASSERT_EQ(store->selected_view(), View::ConnectionError);
        screen = std::make_unique<ConnectionErrorModel>(store.get(), queue);
    }
    std::string shown() const {
        return screen->is_connecting() ? std::string("Connecting...")
                                       : screen->get_error_message().toStdString();
    }
};

TEST_F(ConnectionError, TheFirstTextIsWordedFromTheStartUpFailure) {
    const std::pair<KorvaneApiError, const char*> cases[] = {
        {KorvaneApiError::CustomerNotFound, "Customer code does not exist."},
        {KorvaneApiError::NoSites, "Connection error. Please try again."},
    };
    for (const auto& [error, text] : cases) {
        sites = std::make_shared<korvane::test::fake_sites_t>();
        show(error);
        EXPECT_EQ(shown(), text);
        EXPECT_TRUE(screen->connection_error());
        EXPECT_FALSE(screen->is_connecting());
    }
}

TEST_F(ConnectionError, TwoQuickClicksStartOneLookupASecondLater) {
    show(KorvaneApiError::NoSites);
    screen->submit();
    EXPECT_EQ(shown(), "Connecting...");
    EXPECT_FALSE(screen->connection_error());
    queue.advance(200ms);
    screen->submit();
    queue.advance(799ms);
    EXPECT_EQ(sites->lookups.size(), 1u);
    queue.advance(1ms);
    ASSERT_EQ(sites->lookups.size(), 2u);
    EXPECT_EQ(sites->lookups[1].code, "CODE1");
    queue.advance(5000ms);
    EXPECT_EQ(sites->lookups.size(), 2u);
}

TEST_F(ConnectionError, ARepeatedFailureIsWordedFromItsOwnReason) {
    show(KorvaneApiError::NoSites);
    screen->submit();
    queue.advance(1000ms);
    sites->lookups.back().failure(KorvaneApiError::CustomerNotFound);
    EXPECT_EQ(shown(), "Customer code does not exist.");
    EXPECT_TRUE(screen->connection_error());
    screen->submit();
    queue.advance(1000ms);
    sites->lookups.back().failure(KorvaneApiError::NoSites);
    EXPECT_EQ(shown(), "Connection error. Please try again.");
}

TEST_F(ConnectionError, WithoutACodeConnectReturnsToTheFailedState) {
    show(KorvaneApiError::NoSites);
    store->set_customer_code(QString());
    screen->submit();
    queue.advance(1000ms);
    EXPECT_EQ(sites->lookups.size(), 1u) << "nothing looked up";
    EXPECT_FALSE(screen->is_connecting());
    EXPECT_EQ(shown(), "Connection error. Please try again.");
}

TEST_F(ConnectionError, OneSiteKeepsTheScreenUntilItsDashboardReplacesIt) {
    show(KorvaneApiError::NoSites);
    screen->submit();
    queue.advance(1000ms);
    deliver(site_list(1));
    queue.advance(1499ms);
    EXPECT_EQ(shown(), "Connecting...");
    EXPECT_TRUE(store->connecting_to_site_id().isNull());
    queue.advance(1ms);
    EXPECT_FALSE(screen->is_connecting());
    EXPECT_TRUE(screen->connection_error());
    EXPECT_EQ(store->connecting_to_site_id(), site(0).value("id").toString());
    EXPECT_EQ(store->selected_view(), View::ConnectionError);
    answer(sites->subscriptions.size() - 1, QString("http://127.0.0.1:9"));
    EXPECT_EQ(store->selected_view(), View::Dashboard);
}

TEST_F(ConnectionError, AnEmptyListLeadsToRegistration) {
    show(KorvaneApiError::NoSites);
    screen->submit();
    queue.advance(1000ms);
    deliver({});
    queue.advance(1500ms);
    EXPECT_EQ(store->selected_view(), View::RegisterCustomerCode);
    EXPECT_FALSE(settings->value(DataStore::customerCodeKey).isValid());
}

TEST_F(ConnectionError, TheSitesReachTheStateAfterTheScreenIsGone) {
    show(KorvaneApiError::NoSites);
    screen->submit();
    screen.reset();
    queue.advance(1000ms);
    ASSERT_EQ(sites->lookups.size(), 2u) << "the lookup still happens";
    deliver(site_list(2));
    queue.advance(1500ms);
    EXPECT_EQ(store->selected_view(), View::SelectSite);
}

} // namespace
