// The recorded session's lifecycle in the application state, on the manual clock: requests from
// the dashboard page's notification, URL events and session switches, their fetches' outcomes,
// closing with player views on screen, termination and the per-recording preferences.

#include "app/Extensions/NotificationNames.hpp"
#include "data_store_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using korvane::test::DataStoreFixture;

// Both ids contain hex letters, so a test can upper-case one and tell whether the store compares
// and stores the lower-case form.
const QString recording_a = "6f1c2a3e-0000-4000-8000-00000000000a";
const QString recording_b = "6f1c2a3e-0000-4000-8000-00000000000b";

// Fills in just an id and a name and leaves the rest of the manifest at its defaults. The id is
// also part of the name, so recordings made from different ids differ in both.
Recording recording_with_id(const QString& id) {
    korvane::schemas::local_recording_t manifest;
    manifest.id = korvane::schemas::uuid_t(id.toStdString());
    manifest.name = "Session " + id.toStdString();
    return Recording::recordingWithSchema(manifest);
}

class SessionLifecycle : public DataStoreFixture {
protected:
    void SetUp() override {
        // The site already has a server address here, so a request can start its fetch at once.
        // UrlEvents leaves this step out because it tests the wait for that address.
        enter_one_site("http://127.0.0.1:1");
        // What the dashboard page model does with the page's request.
        center.add_observer(NotificationNames::loadRecording, nullptr, &center,
                            [this](const platform::notification_t& notification) {
                                store->load_recording_from_dashboard(notification.user_info);
                            });
    }
    // Goes through the notification center rather than calling the store, as the page's request
    // does. Delivering the posts before returning lets a test check the store on its next line.
    void request(const QVariantMap& arguments) {
        center.post(NotificationNames::loadRecording, nullptr, arguments);
        deliver_posts();
    }
    // Answers a fetch by its position in the order of requests, which lets a test answer an old
    // one late. The queue is run afterwards so that work the completion puts there is done before
    // the checks. The fatal assertion leaves this helper, not the calling test.
    void succeed(std::size_t fetch, const QString& id) {
        ASSERT_LT(fetch, fetches.size());
        fetches[fetch]->completion(recording_with_id(id), std::nullopt);
        queue.run_due();
    }
    // An empty error stands for an answer that carries neither a recording nor a reason.
    void fail(std::size_t fetch, std::optional<QString> error) {
        ASSERT_LT(fetch, fetches.size());
        fetches[fetch]->completion(std::nullopt, std::move(error));
        queue.run_due();
    }
    // Requested and answered: the session is open.
    void open(const QString& id) {
        request({{"recordingId", id}, {"seconds", 3.0}});
        // The newest fetch is the one just requested. If there were none, size() - 1 would wrap to
        // the largest size_t and the bounds check in succeed() would stop there.
        succeed(fetches.size() - 1, id);
        ASSERT_TRUE(store->player());
    }
    bool printed(const QString& line) const { return lines().contains(line); }
};

TEST_F(SessionLifecycle, ARequestFetchesItsRecordingOfTheSiteAndOpensAPlayerAtItsStartTime) {
    struct case_t {
        const char* name;
        QVariantMap arguments;
        float seconds;
    };
    // A start time counts when it is a number: 12.5 and the integer 0 pass through. A missing
    // value and the text "12" both give -1, so -1 means that no start time was given and stays
    // distinct from a real 0.
    const std::vector<case_t> cases = {
        {"seconds", {{"recordingId", recording_a}, {"seconds", 12.5}}, 12.5f},
        {"no seconds", {{"recordingId", recording_a}}, -1.0f},
        {"seconds as text", {{"recordingId", recording_a}, {"seconds", "12"}}, -1.0f},
        {"upper-case id", {{"recordingId", recording_a.toUpper()}, {"seconds", 0}}, 0.0f},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Emptied for each case so that index 0 is this case's fetch.
        fetches.clear();
        request(test.arguments);
        EXPECT_EQ(store->selected_view(), View::Player);
        EXPECT_EQ(store->recording_id(), recording_a) << "the parsed id, in lower case";
        ASSERT_EQ(fetches.size(), 1u);
        EXPECT_EQ(fetches[0]->recording, QUuid(recording_a));
        EXPECT_EQ(fetches[0]->site, store->siteID());
        EXPECT_FALSE(store->player()) << "nothing until the fetch answers";
        succeed(0, recording_a);
        ASSERT_TRUE(store->player());
        EXPECT_EQ(players.back()->seconds, test.seconds);
        EXPECT_FALSE(store->recording().isNull());
        EXPECT_TRUE(printed("creating player"));
        // The session must be closed before the next case, since a request made while one is open
        // is ignored. No view has reported that it draws the player, so closing destroys it at
        // once instead of leaving it pending.
        store->close_recording();
        EXPECT_EQ(players.back()->destroys, 1);
        EXPECT_FALSE(store->player());
        EXPECT_TRUE(store->recording().isNull());
    }
}

TEST_F(SessionLifecycle, AFailedLoadStaysOnThePlayerScreenWithTheErrorCard) {
    struct case_t {
        std::optional<QString> error;
        QString shown;
    };
    // With an error, the card shows the server's text unchanged. Without one it shows a fixed
    // sentence, while the printed line ends after "Error: " because value_or() supplies an empty
    // string.
    const std::vector<case_t> cases = {
        {QString("server: http error: Not Found"), "server: http error: Not Found"},
        {std::nullopt, "The server did not return a valid recording."}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.shown.toStdString());
        request({{"recordingId", recording_a}});
        fail(fetches.size() - 1, test.error);
        EXPECT_EQ(store->selected_view(), View::Player);
        EXPECT_EQ(store->recording_load_error(), test.shown);
        EXPECT_FALSE(store->player());
        EXPECT_TRUE(printed("Could not get recording. Error: " + test.error.value_or(QString())));
        // The card's button.
        store->close_recording_and_show_dashboard();
        EXPECT_EQ(store->selected_view(), View::Dashboard);
        // Closing takes 0.1 s on the manual clock. The flag has to be down again before the next
        // case, as requests are ignored while it is up.
        queue.advance(100ms);
        EXPECT_FALSE(store->is_closing_recording);
        EXPECT_TRUE(players.empty());
    }
}

TEST_F(SessionLifecycle, APlayerThatCannotBeMadeShowsTheErrorCard) {
    // The fetch succeeds and the failure comes later, when the store builds the player. The
    // exception must not leave the store: its text goes to the log, the card gets a general
    // sentence, and the recording that was already fetched is dropped again.
    player_factory = [](DataStore&, const Recording&, float) -> PlayerModel* {
        throw std::runtime_error("no view");
    };
    request({{"recordingId", recording_a}});
    succeed(0, recording_a);
    EXPECT_FALSE(store->player());
    EXPECT_TRUE(store->recording().isNull());
    EXPECT_EQ(store->recording_load_error(), "The session could not be opened.");
    EXPECT_TRUE(printed("could not create the player: no view"));
}

TEST_F(SessionLifecycle, AnIdThatIsNoUuidFailsAtOnceWithoutAFetch) {
    // A path, a number and a missing value. None parses as a UUID, so the error is there without
    // any answer or clock step. The cases need no closing between them, since a failed load leaves
    // no session open to block the next request.
    for (const QVariant& id : {QVariant("../../users"), QVariant(42), QVariant()}) {
        SCOPED_TRACE(id.toString().toStdString());
        request({{"recordingId", id}});
        EXPECT_TRUE(fetches.empty());
        EXPECT_EQ(store->selected_view(), View::Player);
        EXPECT_FALSE(store->recording_load_error().isEmpty());
        EXPECT_TRUE(store->recording_id().isNull()) << "no preferences keyed by page text";
    }
}

TEST_F(SessionLifecycle, OnlyTheCurrentRequestsAnswerIsAppliedAndOnlyOnThePlayerScreen) {
    // A newer request replaces the pending one.
    request({{"recordingId", recording_a}});
    // The first request is still pending and no session is open yet, so this one takes its place.
    // Once a player exists, the same request would be ignored.
    request({{"recordingId", recording_b}});
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_TRUE(fetches[0]->cancelled);
    // The fetch was cancelled, but its completion is called anyway, as for an answer already on
    // its way. Cancelling alone is therefore not enough: the store also has to recognise that the
    // answer belongs to an older request.
    succeed(0, recording_a);
    EXPECT_TRUE(players.empty()) << "the replaced request's answer is dropped";
    EXPECT_EQ(store->recording_id(), recording_b);

    // The screen was left before the answer.
    store->close_recording_and_show_dashboard();
    queue.advance(100ms);
    // This was the current request when the screen was left, so being the latest is not enough
    // either. Leaving the player screen ends its claim.
    succeed(1, recording_b);
    EXPECT_TRUE(players.empty()) << "no hidden player";
    EXPECT_EQ(store->selected_view(), View::Dashboard);

    // No answer within the limit.
    request({{"recordingId", recording_a}});
    // The limit is approached in two steps to pin its edge: one second before it there is no
    // error, and exactly on it the load fails and the fetch is cancelled.
    queue.advance(DataStore::recording_fetch_limit - 1s);
    EXPECT_TRUE(store->recording_load_error().isNull());
    queue.advance(1s);
    EXPECT_FALSE(store->recording_load_error().isEmpty());
    EXPECT_TRUE(fetches[2]->cancelled);
    succeed(2, recording_a);
    EXPECT_TRUE(players.empty()) << "a late answer after the time-out";

    // The next request opens normally.
    open(recording_b);
    EXPECT_EQ(players.size(), 1u);
}

TEST_F(SessionLifecycle, ARequestWhileASessionIsOpenChangesNothing) {
    open(recording_a);
    // Written before the ignored request and read after it. If that request had changed the
    // recording id, the lookup would go to the other recording's preferences and find nothing.
    store->set_user_preference_for_current_session("selected_view_id", "v1");
    request({{"recordingId", recording_b}});
    EXPECT_EQ(fetches.size(), 1u);
    EXPECT_EQ(store->recording_id(), recording_a);
    EXPECT_EQ(store->get_user_preference_for_current_session("selected_view_id"), QVariant("v1"));
    EXPECT_EQ(players.size(), 1u);
}

TEST_F(SessionLifecycle, ASwitchClosesTheOldSessionAndRequestsTheNewOneInLowerCase) {
    open(recording_a);
    // The upper-case text is parsed into a QUuid, and the id the store prints and keeps is the
    // lower-case form.
    store->switch_to_other_session(QUuid(recording_b.toUpper()));
    EXPECT_TRUE(printed("switching to " + recording_b));
    EXPECT_EQ(store->selected_view(), View::Root);
    EXPECT_TRUE(store->is_closing_recording);
    // Inside the switch's 0.1 s.
    queue.advance(50ms);
    request({{"recordingId", recording_a}});
    EXPECT_EQ(fetches.size(), 1u) << "ignored during the switch";
    queue.advance(50ms);
    EXPECT_FALSE(store->is_closing_recording);
    EXPECT_EQ(players[0]->destroys, 1);
    // One fetch from open() and one from the switch. A third would mean that the request made
    // during the switch had been kept and run later.
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[1]->recording, QUuid(recording_b));
    EXPECT_EQ(store->recording_id(), recording_b);
    succeed(1, recording_b);
    store->set_user_preference_for_current_session("selected_view_id", "v2");
    // Read straight from the settings to show the key itself: preferences are stored as a map
    // under the lower-case recording id.
    EXPECT_EQ(settings->value(recording_b).toMap().value("selected_view_id"), QVariant("v2"));
}

TEST_F(SessionLifecycle, ThePlayerGoesWhenTheLastViewDrawingItLeavesTheScreen) {
    open(recording_a);
    // Two views draw the same player, so the count goes 2, 1, 0. Closing clears the recording at
    // once, but the player stays with its cleanup pending until the count reaches 0, because a
    // view still on screen would otherwise draw a destroyed player.
    store->player_view_appeared();
    store->player_view_appeared();
    store->close_recording_and_show_dashboard();
    queue.advance(100ms);
    EXPECT_TRUE(store->player());
    EXPECT_TRUE(store->playerCleanupPending);
    EXPECT_TRUE(store->recording().isNull());
    store->player_view_disappeared();
    EXPECT_EQ(players[0]->destroys, 0);
    store->player_view_disappeared();
    EXPECT_EQ(players[0]->destroys, 1);
    EXPECT_FALSE(store->player());
    EXPECT_FALSE(store->playerCleanupPending);
    // A closing with no recording changes nothing but the switch flag.
    store->is_closing_recording = true;
    store->close_recording();
    EXPECT_FALSE(store->is_closing_recording);
    EXPECT_FALSE(store->playerCleanupPending);
}

TEST_F(SessionLifecycle, PreferencesNeedARequestAndNoneRemovesTheKey) {
    // No recording has been requested yet, so there is no key to store this under and the value is
    // dropped rather than kept for the next session.
    store->set_user_preference_for_current_session("selected_view_id", "v0");
    EXPECT_FALSE(store->get_user_preference_for_current_session("selected_view_id").isValid());
    request({{"recordingId", recording_a}});
    EXPECT_TRUE(settings->value(recording_a).isNull()) << "the earlier write was dropped";
    // A stored value that is no map counts as empty. The next write replaces it with a map instead
    // of failing.
    settings->set_value(recording_a, "not a dictionary");
    store->set_user_preference_for_current_session("selected_view_id", "v1");
    store->set_user_preference_for_current_session("other", 2);
    EXPECT_EQ(store->get_user_preference_for_current_session("selected_view_id"), QVariant("v1"));
    // An invalid QVariant removes its own key and leaves the others in the map, so "other" is
    // still 2 afterwards.
    store->set_user_preference_for_current_session("selected_view_id", QVariant());
    EXPECT_FALSE(store->get_user_preference_for_current_session("selected_view_id").isValid());
    EXPECT_EQ(store->get_user_preference_for_current_session("other"), QVariant(2));
}

TEST_F(SessionLifecycle, TerminationDestroysAPlayerStillPendingOnce) {
    open(recording_a);
    store->player_view_appeared();
    store->close_recording_and_show_dashboard();
    queue.advance(100ms);
    ASSERT_TRUE(store->player());
    // One view is still counted as drawing the player, so the usual cleanup would go on waiting.
    // Termination does not wait for it, and it destroys the player exactly once.
    store->terminate_app();
    EXPECT_EQ(players[0]->destroys, 1);
    EXPECT_FALSE(store->player());
    EXPECT_EQ(windows->popups_closed, 1);
    store->terminate_app();
    EXPECT_EQ(windows->popups_closed, 1) << "the second request does nothing";
}

// Starts with no site entered, so each test chooses how far the sites have come when the URL event
// arrives.
class UrlEvents : public DataStoreFixture {};

TEST_F(UrlEvents, ALaunchUrlBeforeTheSitesWaitsForThemAndTheSitesServer) {
    start_with("CODE1");
    const QVariantList list = site_list(3);
    const QString wanted = list[2].toMap().value("id").toString();
    // Names another site and another recording than the event after it, so the checks below can
    // tell which of the two was kept.
    store->load_session_from_url_scheme(list[1].toMap().value("id").toString(), recording_b);
    // The latest event counts, its site id in upper case.
    store->load_session_from_url_scheme(wanted.toUpper(), recording_a);
    EXPECT_TRUE(fetches.empty());
    // The list alone is enough to select the wanted site and subscribe to it, but the fetch needs
    // the server address that comes with the subscription's answer. The single subscription also
    // shows that the replaced event's site was not entered.
    deliver(list);
    ASSERT_EQ(sites->subscriptions.size(), 1u);
    EXPECT_EQ(sites->subscriptions[0]->site, wanted);
    EXPECT_TRUE(fetches.empty()) << "the site has no server yet";
    answer(0, QString("http://127.0.0.1:1"));
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0]->recording, QUuid(recording_a));
    EXPECT_EQ(fetches[0]->site, QUuid(wanted));
    EXPECT_EQ(store->selected_view(), View::Player);
}

TEST_F(UrlEvents, AnEventForAnotherSiteLeavesTheSelectedOneAndAnUnknownSiteStopsThere) {
    enter_one_site("http://127.0.0.1:1");
    store->load_session_from_url_scheme("5a17e000-0000-4000-8000-999999999999", recording_a);
    EXPECT_TRUE(fetches.empty());
    EXPECT_EQ(store->selected_view(), View::SelectSite) << "left for a site not in the list";
    // The one site of the list entered above, so this second event can be matched.
    const QString site = site_list(1)[0].toMap().value("id").toString();
    store->load_session_from_url_scheme(site, recording_a);
    // Entering the site at the start already made a subscription, so the one made for this event
    // is the last. The single fetch afterwards also shows that the event for the unknown site was
    // not held back and run now.
    answer(sites->subscriptions.size() - 1, QString("http://127.0.0.1:1"));
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0]->recording, QUuid(recording_a));
}

} // namespace
