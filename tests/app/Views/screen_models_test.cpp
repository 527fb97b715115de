// The screens' models: the registration on the manual clock over the application state, the
// splash's bar, the new-version badge's actions, the spinner and the animated logo.

#include "app/Views/AnimatedImageViewWrapper.hpp"
#include "app/Views/NewVersionModel.hpp"
#include "app/Views/RegistrationModel.hpp"
#include "app/Views/SpinnerModel.hpp"
#include "app/Views/SplashModel.hpp"
#include "app/Views/Views.hpp"

#include "app/Classes/data_store_fixture.hpp"
#include "src/Classes/qt_wait.hpp"

#include "app/Extensions/NotificationNames.hpp"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using korvane::test::DataStoreFixture;

// Each test drives the model with set_customer_code and submit, moves the manual clock and answers
// the recorded lookups by hand, so both delays can be checked to the millisecond.
class Registration : public DataStoreFixture {
protected:
    std::unique_ptr<RegistrationModel> screen;

    // No code stored: the state object shows the registration screen.
    void SetUp() override {
        start_with(nullptr);
        ASSERT_EQ(store->selected_view(), View::RegisterCustomerCode);
        screen = std::make_unique<RegistrationModel>(store.get(), queue);
    }
    std::string flags() const {
        return std::string(screen->is_validating() ? "V" : "-") + (screen->is_invalid_code() ? "I" : "-") +
               (screen->show_valid_feedback() ? "F" : "-") + (screen->can_submit() ? " submit" : "") +
               (screen->field_enabled() ? " field" : "");
    }
};

TEST_F(Registration, EnterThenValidateWithinASecondStartsOneLookup) {
    screen->set_customer_code("ABCDEFGH");
    EXPECT_EQ(flags(), "--- submit field");
    screen->submit();
    EXPECT_EQ(flags(), "V--");
    queue.advance(500ms);
    // The second submission comes 500 ms into the wait. If it restarted the wait there would be no
    // lookup at 1000 ms, and if it queued its own there would be two by the end.
    screen->submit();
    queue.advance(499ms);
    EXPECT_TRUE(sites->lookups.empty()) << "the lookup waits a second";
    queue.advance(1ms);
    ASSERT_EQ(sites->lookups.size(), 1u);
    EXPECT_EQ(sites->lookups[0].code, "ABCDEFGH");
    queue.advance(5000ms);
    EXPECT_EQ(sites->lookups.size(), 1u);
}

TEST_F(Registration, AnIncompleteCodeIsNeverSubmitted) {
    // Seven characters are one short of the eight-character codes that the other tests submit.
    for (const char* code : {"", "ABCDEFG"}) {
        screen->set_customer_code(code);
        EXPECT_FALSE(screen->can_submit()) << code;
        screen->submit();
        // Twice the one-second wait, so a lookup wrongly scheduled would have started by now.
        queue.advance(2000ms);
        EXPECT_EQ(flags(), "--- field") << code;
    }
    EXPECT_TRUE(sites->lookups.empty());
}

TEST_F(Registration, ARejectedCodeShowsTheErrorUntilTheNextSubmission) {
    screen->set_customer_code("WRONGCOD");
    screen->submit();
    queue.advance(1000ms);
    ASSERT_EQ(sites->lookups.size(), 1u);
    // The failure is reported by calling the recorded callback; the field and the button come back
    // at once, without moving the clock.
    sites->lookups[0].failure(KorvaneApiError::CustomerNotFound);
    EXPECT_EQ(flags(), "-I- submit field");
    EXPECT_EQ(screen->customer_code(), "WRONGCOD") << "left for correction";
    screen->set_customer_code("WRONGCOE");
    EXPECT_TRUE(screen->is_invalid_code()) << "editing keeps the error line";
    screen->submit();
    EXPECT_EQ(flags(), "V--") << "the error goes as the new submission starts";
    queue.advance(1000ms);
    ASSERT_EQ(sites->lookups.size(), 2u);
    sites->lookups[1].failure(KorvaneApiError(0));
    EXPECT_EQ(flags(), "-I- submit field");
    EXPECT_FALSE(settings->value(DataStore::customerCodeKey).isValid()) << "nothing stored";
}

TEST_F(Registration, AfterTheCheckMarkTheCodeIsStoredAndTheStateRestarted) {
    screen->set_customer_code("GOODCODE");
    screen->submit();
    queue.advance(1000ms);
    ASSERT_EQ(sites->lookups.size(), 1u);
    sites->lookups[0].success(site_list(1));
    EXPECT_EQ(flags(), "--F");
    // The check mark stands for 1500 ms. One millisecond before that nothing is stored and no
    // second lookup has started.
    queue.advance(1499ms);
    EXPECT_FALSE(settings->value(DataStore::customerCodeKey).isValid());
    EXPECT_EQ(sites->lookups.size(), 1u);
    queue.advance(1ms);
    EXPECT_EQ(settings->value(DataStore::customerCodeKey).toString(), "GOODCODE");
    EXPECT_EQ(store->customer_code(), "GOODCODE");
    // The feedback is over and the code is still in the field, so the screen could submit it
    // again.
    EXPECT_EQ(flags(), "--- submit field");
    // start looked the customer up again; its one site is entered.
    ASSERT_EQ(sites->lookups.size(), 2u);
    EXPECT_EQ(sites->lookups[1].code, "GOODCODE");
    deliver(site_list(1));
    answer(0, QString("http://127.0.0.1:9"));
    EXPECT_EQ(store->selected_view(), View::Dashboard);
}

TEST_F(Registration, AnAnswerAfterTheScreenIsGoneChangesNothing) {
    screen->set_customer_code("GOODCODE");
    screen->submit();
    queue.advance(1000ms);
    // The lookup's callbacks outlive the model in sites->lookups, so the answer below arrives for
    // a screen already destroyed.
    screen.reset();
    sites->lookups[0].success(site_list(1));
    // Longer than the 1500 ms of the check mark, after which a living screen would have stored the
    // code.
    queue.advance(2000ms);
    EXPECT_FALSE(settings->value(DataStore::customerCodeKey).isValid());
}

TEST_F(Registration, AFreshScreenStartsEmpty) {
    screen->set_customer_code("WRONGCOD");
    screen->submit();
    queue.advance(1000ms);
    sites->lookups[0].failure(KorvaneApiError::CustomerNotFound);
    // Store and queue stay the same, so this shows that the typed code and the error belong to the
    // model and not to the state.
    screen = std::make_unique<RegistrationModel>(store.get(), queue);
    EXPECT_EQ(screen->customer_code(), "");
    EXPECT_EQ(flags(), "--- field");
}

class Splash : public DataStoreFixture {};

TEST_F(Splash, ShowsTheBarOnceASiteIsSelectedWithTheDashboardsProgress) {
    start_with("CODE1");
    SplashModel splash;
    splash.set_data_store(store.get());
    EXPECT_FALSE(splash.bar_visible());
    int progress_changes = 0;
    // Counts the notifications that QML bindings rely on; the right value without a signal would
    // leave the bar standing still.
    QObject::connect(&splash, &SplashModel::progressChanged, [&] { ++progress_changes; });
    deliver(site_list(1));
    answer(0, QString("http://127.0.0.1:9"));
    EXPECT_TRUE(splash.bar_visible());
    ASSERT_NE(dashboard, nullptr);
    // Progress reaches the splash by two routes, through the state here and from the dashboard
    // itself below. Both values are exact in binary, so the float survives the comparison as a
    // double.
    store->update_dashboard_loading_progress(0.25f);
    EXPECT_DOUBLE_EQ(splash.progress(), 0.25);
    dashboard->set_load_progress(0.75f);
    EXPECT_DOUBLE_EQ(splash.progress(), 0.75);
    // A lower bound, since selecting the site may signal a change as well.
    EXPECT_GE(progress_changes, 2);
    store->enter_customer_code();
    EXPECT_FALSE(splash.bar_visible());
}

class NewVersion : public DataStoreFixture {};

TEST_F(NewVersion, TextPostsTheUpdateDialogAndXDismisses) {
    make_store();
    int posted = 0;
    QObject context;
    center.add_observer(NotificationNames::showUpdateDialog, nullptr, &context,
                        [&](const platform::notification_t&) { ++posted; });
    NewVersionModel badge(center);
    badge.set_data_store(store.get());
    badge.show_update_dialog();
    // Posting and dismissing are separate actions: after the post arrives the badge is still not
    // dismissed.
    deliver_posts();
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(store->is_new_version_dismissed());
    badge.dismiss();
    EXPECT_TRUE(store->is_new_version_dismissed());
}

TEST(AnimatedSpinnerModel, StartsOnceWhenShownTwiceAndStopsWhenHidden) {
    platform::manual_main_queue_t queue;
    SpinnerModel spinner(SpinnerModel::config_t{&queue});
    EXPECT_FALSE(spinner.shown());
    EXPECT_FALSE(spinner.outer().isEmpty());
    EXPECT_FALSE(spinner.inner().isEmpty());
    spinner.show();
    EXPECT_TRUE(spinner.shown());
    EXPECT_FALSE(spinner.spinning()) << "the rotation follows on the main queue";
    // Shown again before the queue has run: the two calls must still make one start, which
    // starts() confirms.
    spinner.show();
    queue.run_due();
    EXPECT_TRUE(spinner.spinning());
    EXPECT_EQ(spinner.starts(), 1);
    spinner.hide();
    // Hiding twice is harmless, and a later show starts the rotation a second time.
    spinner.hide();
    queue.run_due();
    EXPECT_FALSE(spinner.spinning());
    spinner.show();
    queue.run_due();
    EXPECT_EQ(spinner.starts(), 2);
    // Both rings share a canvas: the inner keeps its size relative to the outer.
    EXPECT_EQ(spinner.innerSize(QSizeF(64, 64)), QSizeF(64, 64));
}

TEST(AnimatedSpinnerModel, AMissingRingStaysEmptyAndIsLogged) {
    platform::manual_main_queue_t queue;
    // The capture has to begin before the constructor, which loads the rings and logs the missing
    // one.
    testing::internal::CaptureStderr();
    SpinnerModel spinner(SpinnerModel::config_t{&queue, "spinner-outer.png", "no-such-ring.png"});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Invalid Image"), std::string::npos) << log;
    EXPECT_FALSE(spinner.outer().isEmpty());
    EXPECT_TRUE(spinner.inner().isEmpty());
    // A null image gives no result rather than an empty picture; a real one takes exactly the size
    // asked for.
    EXPECT_FALSE(SpinnerModel::scaled(QImage(), QSize(10, 10)));
    const auto scaled = SpinnerModel::scaled(QImage(views::image_path("spinner-outer.png")), QSize(32, 16));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), QSize(32, 16));
}

// As QML makes it: properties set between the two calls.
struct declared_image_t : AnimatedImageViewWrapper {
    using AnimatedImageViewWrapper::classBegin;
    using AnimatedImageViewWrapper::componentComplete;
};

TEST(SplashLogo, PlaysOnceAndStaysOnItsLastFrame) {
    declared_image_t logo;
    // The order QML follows: the name and the loop count arrive between the two calls, and the
    // image is expected to play only after componentComplete.
    logo.classBegin();
    logo.set_name("logo_anim.gif");
    logo.set_loop_count(1);
    logo.componentComplete();
    ASSERT_GT(logo.frame_count(), 1);
    EXPECT_TRUE(logo.playing());
    // The animation runs in real time, so this waits with events running, for up to ten seconds.
    ASSERT_TRUE(korvane::test::eventually_with_events([&] { return !logo.playing(); }, 10s));
    EXPECT_EQ(logo.frame(), logo.frame_count() - 1);
    const int shown = logo.frames_shown();
    EXPECT_EQ(shown, logo.frame_count());
    // Time for further frames to appear if the image looped; the count must not move.
    korvane::test::run_events_for(1500ms);
    EXPECT_EQ(logo.frames_shown(), shown) << "no second loop";

    declared_image_t missing;
    missing.classBegin();
    // An image that cannot be found has no frames and never plays, rather than failing.
    missing.set_name("no-such-image.gif");
    missing.componentComplete();
    EXPECT_EQ(missing.frame_count(), 0);
    EXPECT_FALSE(missing.playing());
}

TEST(BundleImages, AreFoundByNameWithOrWithoutExtension) {
    // A bare name gets .png added, a name with an extension is used as it is, and an unknown name
    // gives an empty path.
    EXPECT_EQ(views::image_path("korvane-logo"), ":/korvane/images/korvane-logo.png");
    EXPECT_EQ(views::image_path("logo_anim.gif"), ":/korvane/images/logo_anim.gif");
    EXPECT_EQ(views::image_path("missing"), "");
    // Loads the picture through the path, so the resource must really be there and decode.
    EXPECT_EQ(QImage(views::image_path("korvane-logo")).size(), QSize(300, 188));
}

} // namespace
