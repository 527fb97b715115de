// A live window's models as tables over a fake live player: the wrapper's status, joystick,
// resolution and conflict; the colour presets on the manual clock, and their POST to the test
// site server; the content's overlay choice, toolbar and status updates; the overlays' texts,
// badge states and the title band's double click.

#include "app/Views/Live/ColorPresetHelper.hpp"
#include "app/Views/Live/LiveOverlays.hpp"
#include "app/Views/Live/LivePlayerControls.hpp"
#include "app/Views/Live/LivePlayerViewModel.hpp"
#include "app/Views/Live/LivePlayerWrapper.hpp"
#include "app/Views/Live/LiveToolbarModel.hpp"
#include "app/Views/Live/SensitivityOptionsModel.hpp"

#include "app/Classes/CachedApi.hpp"
#include "app/Classes/LiveTexts.hpp"
#include "app/Views/Colors.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include "platform/dispatch/main_queue.hpp"

#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How often a signal came.
template <typename O, typename S> std::shared_ptr<int> count(O* object, S signal) {
    // The lambda shares the counter with the caller, so neither depends on the other's lifetime.
    // The object is also the connection's context, which ends the counting when it is destroyed.
    auto counted = std::make_shared<int>(0);
    QObject::connect(object, signal, object, [counted] { ++*counted; });
    return counted;
}

// A site client signed in to the test site server.
std::unique_ptr<CachedApi> site_api(korvane::test::site_server_t& site) {
    CachedApi::config_t config;
    const QString base = QString("http://127.0.0.1:%1").arg(site.port());
    // The address is captured by value because the client calls these functions after site_api has
    // returned. The third one answers with an empty optional.
    config.context = {[] { return std::optional<QString>("token"); }, [base] { return std::optional(base); },
                      [] { return std::optional<QString>(); }};
    return std::make_unique<CachedApi>(config);
}

// What the wrapper reads, as the test sets it; what it asked, counted.
struct fake_player_t final : LivePlayerControls {
    // A fresh player reports low resolution, no ready video and nothing available, so each test
    // switches on just what it needs.
    bool high = false, video_ready = false;
    bool network_available = false, network_healthy = false;
    bool system_available = false, system_healthy = false;
    bool timing = false;
    double lag = 0, smoothed = 0, offset = 0;
    // The counters only grow. Tests that make several calls take a copy first and compare the
    // difference.
    int toggles = 0, enables = 0, disables = 0, destroys = 0, wipers = 0, reloads = 0, steals = 0;
    std::optional<ptz_t> last_ptz;
    conflict_handler_t conflict;
    std::weak_ptr<void> token;

    bool isHighResolution() const override { return high; }
    bool isVideoReady() const override { return video_ready; }
    bool isNetworkHealthAvailable() const override { return network_available; }
    bool isNetworkHealthy() const override { return network_healthy; }
    bool isSystemHealthAvailable() const override { return system_available; }
    bool isSystemHealthy() const override { return system_healthy; }
    bool isTimingAvailable() const override { return timing; }
    double lag_seconds() const override { return lag; }
    double smoothed_lag_seconds() const override { return smoothed; }
    double clock_offset_seconds() const override { return offset; }
    // The call is counted but high stays as it was. A wrapper that reports high resolution after a
    // switch therefore does so from its own state and not from this player.
    void toggleResolution() override { ++toggles; }
    void enableJoystick() override { ++enables; }
    void disableJoystick() override { ++disables; }
    // The returned pointer stands for the subscription, and the fake keeps just a weak reference
    // to it. When the holder drops it, token expires, which is how a test sees that the
    // subscription ended. The handler is not called here, so a subscriber learns of changes alone
    // and gets no starting value.
    std::shared_ptr<void> observe_conflicting_producer_id(conflict_handler_t handler) override {
        conflict = std::move(handler);
        auto made = std::make_shared<int>(0);
        token = made;
        return made;
    }
    std::optional<ptz_t> getLastPTZ() override { return last_ptz; }
    void startWiper() override { ++wipers; }
    void reloadEncoder() override { ++reloads; }
    void steal() override { ++steals; }
    QObject* view_item() const override { return nullptr; }
    void destroy() override { ++destroys; }
    // A change the player reports, while someone observes.
    void report_conflict(std::optional<QString> id) {
        // The handler stays stored after its subscription ends, so the expired token is what stops
        // a late report from reaching it.
        if (!token.expired() && conflict)
            conflict(std::move(id));
    }
};

// Health has three states: absent while the player has no reading, then false or true. The timing
// figures appear or vanish together. Both are copied from the player when update_status runs, so a
// change in the fake is not seen before that call.
TEST(LivePlayerWrapper, StatusIsAvailabilityTimesHealthAndTimingAllOrNone) {
    struct row_t {
        bool available, healthy;
        std::optional<bool> expected;
    };
    // The second row is the telling one: healthy without available still gives no value, so
    // availability is decided first.
    const std::vector<row_t> health{
        {false, false, std::nullopt}, {false, true, std::nullopt}, {true, false, false}, {true, true, true}};
    LivePlayerWrapper wrapper;
    EXPECT_FALSE(wrapper.is_network_healthy());
    EXPECT_FALSE(wrapper.lag_seconds());
    EXPECT_FALSE(wrapper.switching_resolution());
    EXPECT_FALSE(wrapper.is_reloading());
    EXPECT_FALSE(wrapper.is_key) << "the window hands in the real key state";
    EXPECT_EQ(wrapper.joystick_mode, JoystickMode::foreground);

    auto player = std::make_shared<fake_player_t>();
    wrapper.set_player(player);
    for (const row_t& row : health) {
        SCOPED_TRACE(testing::Message() << row.available << row.healthy);
        player->network_available = row.available;
        player->network_healthy = row.healthy;
        player->system_available = row.available;
        player->system_healthy = row.healthy;
        wrapper.update_status();
        EXPECT_EQ(wrapper.is_network_healthy(), row.expected);
        EXPECT_EQ(wrapper.is_system_healthy(), row.expected);
    }

    player->lag = 0.12;
    player->smoothed = 0.1;
    player->offset = -0.25;
    wrapper.update_status();
    // These are optionals, so the check is for presence. The player already has three numbers, and
    // they must stay hidden while timing is false.
    EXPECT_FALSE(wrapper.lag_seconds() || wrapper.smoothed_lag_seconds() || wrapper.clock_offset_seconds());
    player->timing = true;
    // The counters are connected before the two updates, so each has to reach 2 even though the
    // second update brings the same figures.
    const auto lag_changes = count(&wrapper, &LivePlayerWrapper::lag_secondsChanged);
    const auto health_changes = count(&wrapper, &LivePlayerWrapper::is_network_healthyChanged);
    wrapper.update_status();
    wrapper.update_status();
    EXPECT_EQ(wrapper.lag_seconds(), 0.12);
    EXPECT_EQ(wrapper.smoothed_lag_seconds(), 0.1);
    EXPECT_EQ(wrapper.clock_offset_seconds(), -0.25);
    EXPECT_EQ(*lag_changes, 2) << "every update notifies, also of an equal value";
    EXPECT_EQ(*health_changes, 2);

    // Detached: the figures go, the resolution stays, no joystick call.
    player->high = true;
    // The player is attached again after high was set, and this is the one call before the detach
    // that can carry the new resolution into the wrapper.
    wrapper.set_player(player);
    // The calls are counted after attaching, because attaching itself enables or disables the
    // joystick.
    const int joystick_calls = player->enables + player->disables;
    wrapper.set_player(nullptr);
    EXPECT_FALSE(wrapper.is_network_healthy());
    EXPECT_FALSE(wrapper.lag_seconds());
    EXPECT_TRUE(wrapper.is_high_resolution());
    EXPECT_EQ(player->enables + player->disables, joystick_calls);
}

// In foreground mode the joystick follows the key window, in background mode it is on either way,
// and in disabled mode it is off either way.
TEST(LivePlayerWrapper, JoystickFollowsModeAndKey) {
    struct row_t {
        JoystickMode mode;
        bool key;
        bool enables;
    };
    const std::vector<row_t> table{
        {JoystickMode::foreground, true, true}, {JoystickMode::foreground, false, false},
        {JoystickMode::background, true, true}, {JoystickMode::background, false, true},
        {JoystickMode::disabled, true, false},  {JoystickMode::disabled, false, false}};
    LivePlayerWrapper wrapper;
    wrapper.update_joystick(); // no player: nothing to call
    auto player = std::make_shared<fake_player_t>();
    wrapper.set_player(player);
    EXPECT_EQ(player->disables, 1) << "not key until the window says so";
    for (const row_t& row : table) {
        SCOPED_TRACE(text_of(row.mode).toStdString() + (row.key ? " key" : " not key"));
        wrapper.joystick_mode = row.mode;
        wrapper.is_key = row.key;
        // Each update must make exactly one of the two calls, even when it repeats the last one:
        // both background rows enable, one right after the other.
        const int enables = player->enables, disables = player->disables;
        wrapper.update_joystick();
        EXPECT_EQ(player->enables - enables, row.enables ? 1 : 0);
        EXPECT_EQ(player->disables - disables, row.enables ? 0 : 1);
    }
    // Mode names are matched with their exact case, and player types by their whole name, so
    // "Background" and "pano" give nothing.
    EXPECT_EQ(joystick_mode_from("background"), JoystickMode::background);
    EXPECT_FALSE(joystick_mode_from("Background"));
    EXPECT_EQ(live_player_type_from("camera_preview_pano"), LivePlayerType::camera_preview_pano);
    EXPECT_FALSE(live_player_type_from("pano"));
}

TEST(LivePlayerWrapper, ResolutionAndReloadLastUntilVideoIsReady) {
    LivePlayerWrapper wrapper;
    auto player = std::make_shared<fake_player_t>();
    wrapper.set_player(player);
    // The player is at low resolution, so a request for low has nothing to toggle and must not
    // start a switch that no video would end.
    wrapper.set_resolution_low();
    EXPECT_EQ(player->toggles, 0) << "already at low resolution";
    EXPECT_FALSE(wrapper.switching_resolution());

    // The wrapper takes on the requested resolution at once and marks the switch as running until
    // the video is back. The repeated request below finds high already set and must not toggle the
    // player back.
    wrapper.set_resolution_high();
    EXPECT_EQ(player->toggles, 1);
    EXPECT_TRUE(wrapper.is_high_resolution());
    EXPECT_EQ(wrapper.switching_resolution(), QString("High-Res"));
    wrapper.set_resolution_high();
    EXPECT_EQ(player->toggles, 1);
    // A reload is set beside the running switch, to show that one update with ready video ends
    // both and an update without it ends neither.
    wrapper.set_is_reloading(true);
    wrapper.update_status();
    EXPECT_EQ(wrapper.switching_resolution(), QString("High-Res")) << "video not ready yet";
    EXPECT_TRUE(wrapper.is_reloading());
    player->video_ready = true;
    wrapper.update_status();
    EXPECT_FALSE(wrapper.switching_resolution());
    EXPECT_FALSE(wrapper.is_reloading());

    player->video_ready = false;
    // Video is not ready again here, so the readiness rule cannot end this switch. What clears it
    // is set_player, even with the same player.
    wrapper.set_resolution_low();
    EXPECT_EQ(wrapper.switching_resolution(), QString("Low-Res"));
    wrapper.set_player(player);
    EXPECT_FALSE(wrapper.switching_resolution()) << "a new player ends the switch";
}

// The wrapper holds one subscription at a time, for its current player. The last reported id
// belongs to the wrapper, so changing players ends the old subscription but leaves the id until
// the new player reports something.
TEST(LivePlayerWrapper, ConflictComesFromChangesOfTheCurrentPlayerOnly) {
    LivePlayerWrapper wrapper;
    auto first = std::make_shared<fake_player_t>();
    auto second = std::make_shared<fake_player_t>();
    wrapper.set_player(first);
    EXPECT_FALSE(wrapper.conflicting_producer_id()) << "no value delivered at subscription";
    first->report_conflict(QString("run:someone"));
    EXPECT_EQ(wrapper.conflicting_producer_id(), QString("run:someone"));
    first->report_conflict(std::nullopt);
    EXPECT_FALSE(wrapper.conflicting_producer_id());
    // A conflict is left standing on purpose, so that the change of player below has a value to
    // keep.
    first->report_conflict(QString("run:other"));

    wrapper.set_player(second);
    EXPECT_TRUE(first->token.expired()) << "the old subscription ended";
    EXPECT_EQ(wrapper.conflicting_producer_id(), QString("run:other")) << "kept until the player changes it";
    second->report_conflict(std::nullopt);
    EXPECT_FALSE(wrapper.conflicting_producer_id());
    wrapper.set_player(nullptr);
    // With no player there is no one to observe, so the second subscription has to be released as
    // well.
    EXPECT_TRUE(second->token.expired());
}

class ColorPresets : public ::testing::Test {
protected:
    // The queue stands before the helper that is made from it, so it is built first and destroyed
    // last.
    platform::manual_main_queue_t queue;
    std::shared_ptr<ColorPresetHelper> presets = ColorPresetHelper::make(queue);
    std::vector<QString> persisted;

    void SetUp() override {
        // The callback records what is selected when it runs, which can differ from the name whose
        // choice scheduled it.
        presets->on_change = [this] { persisted.push_back(presets->selected_color_preset()); };
    }
    // A choice calls back half a second later. The clock is turned past that and the record
    // cleared, so what a test finds afterwards comes from its own step and not from this
    // preparation.
    void select(const QString& name) {
        presets->set_color_preset(name);
        queue.advance(500ms);
        persisted.clear();
    }
};

// A step looks for the selected name in the list and moves by one place. At either end, in an
// empty list, or with a name the list does not hold, it changes nothing and schedules no callback.
TEST_F(ColorPresets, UpAndDownStopAtTheEndsAndFindTheFirstOfEqualNames) {
    struct row_t {
        QStringList list;
        QString selected;
        bool up;
        QString expected; // empty: nothing selected, nothing sent
    };
    const QStringList three{"day", "dusk", "night"};
    // From "dusk", up goes from index 1 to 0, "day", and down goes to index 2, "night". In a, b,
    // a, c the first "a" counts: down gives "b" and not "c", and up is already at the end.
    const std::vector<row_t> table{
        {three, "dusk", true, "day"},
        {three, "dusk", false, "night"},
        {three, "day", true, ""},
        {three, "night", false, ""},
        {{}, "", true, ""},
        {{}, "", false, ""},
        {three, "gone", true, ""},
        {three, "", false, ""},
        {{"a", "b", "a", "c"}, "a", false, "b"},
        {{"a", "b", "a", "c"}, "a", true, ""},
    };
    for (const row_t& row : table) {
        SCOPED_TRACE(row.list.join(",").toStdString() + " from '" + row.selected.toStdString() + "' " +
                     (row.up ? "up" : "down"));
        presets->set_color_presets(row.list);
        select(row.selected);
        if (row.up)
            presets->change_color_preset_up();
        else
            presets->change_color_preset_down();
        queue.advance(500ms);
        // An empty expectation means that the selection stays as it was, which includes a name
        // such as "gone" that is in no list.
        EXPECT_EQ(presets->selected_color_preset(), row.expected.isEmpty() ? row.selected : row.expected);
        // A step that cannot move must leave the record empty. Sending the unchanged name again
        // would fail here.
        EXPECT_EQ(persisted,
                  row.expected.isEmpty() ? std::vector<QString>{} : std::vector<QString>{row.expected});
    }
}

// Calls are neither merged nor cancelled. The choices fall at 0, 200 and 300 ms, so their
// callbacks are due at 500, 700 and 800 ms. By then the last choice is in force, and all three
// read "night".
TEST_F(ColorPresets, EachSelectionCallsBackHalfASecondLaterWithWhatIsThenSelected) {
    presets->set_color_presets({"day", "dusk", "night"});
    presets->set_color_preset("day");
    queue.advance(200ms);
    presets->set_color_preset("dusk");
    queue.advance(100ms);
    presets->set_color_preset("night");
    // 200, 100 and 199 make 499 ms, one short of the first callback.
    queue.advance(199ms);
    EXPECT_TRUE(persisted.empty());
    queue.advance(1ms);
    // This brings the clock to 900 ms, past the last callback at 800.
    queue.advance(400ms);
    EXPECT_EQ(persisted, (std::vector<QString>{"night", "night", "night"}));

    // The same name again still sends.
    persisted.clear();
    presets->set_color_preset("night");
    queue.advance(500ms);
    EXPECT_EQ(persisted, std::vector<QString>{"night"});

    // Without a callback yet, the delayed call does nothing; the pending call keeps the helper.
    presets->on_change = nullptr;
    std::weak_ptr<ColorPresetHelper> weak = presets;
    presets->set_color_preset("day");
    // The test gives up its own share while a call is pending. The helper lives until that call
    // has run and then goes with it.
    presets.reset();
    EXPECT_FALSE(weak.expired());
    queue.advance(500ms);
    EXPECT_TRUE(weak.expired());
}

// The content's model over a wrapper with a fake player and a site client against the test site.
class LiveContent : public ::testing::Test {
protected:
    platform::manual_main_queue_t queue;
    std::shared_ptr<LivePlayerWrapper> wrapper = std::make_shared<LivePlayerWrapper>();
    std::shared_ptr<ColorPresetHelper> presets = ColorPresetHelper::make(queue);
    std::shared_ptr<fake_player_t> player = std::make_shared<fake_player_t>();
    bool readonly = false;
    // The client belongs to the test that sets this pointer. It stays null in tests that post
    // nothing.
    CachedApi* api = nullptr;

    std::unique_ptr<LivePlayerViewModel> make(LivePlayerType type) {
        LivePlayerViewModel::config_t config;
        config.wrapper = wrapper;
        config.color_presets = presets;
        // The two lambdas read the fixture when the model asks, so a test may change readonly or
        // api after the model is made.
        config.is_user_readonly = [this] { return readonly; };
        config.cached_api = [this] { return api; };
        config.title = "Court 1";
        config.type = type;
        config.min_size = QSizeF(480, 270);
        config.queue = &queue;
        return std::make_unique<LivePlayerViewModel>(config);
    }
};

// Two conditions must meet before the toolbar goes: the user is read-only, and the type is the ptz
// or the bullet preview. Either one alone leaves it in place.
TEST_F(LiveContent, TheToolbarIsLeftOutOnlyForReadOnlyPtzAndBulletPreviews) {
    struct row_t {
        LivePlayerType type;
        bool readonly, toolbar;
    };
    const std::vector<row_t> table{{LivePlayerType::livestream, true, true},
                                   {LivePlayerType::camera_preview_pano, true, true},
                                   {LivePlayerType::camera_preview_ptz, true, false},
                                   {LivePlayerType::camera_preview_bullet, true, false},
                                   {LivePlayerType::camera_preview_ptz, false, true},
                                   {LivePlayerType::camera_preview_bullet, false, true}};
    for (const row_t& row : table) {
        SCOPED_TRACE(text_of(row.type).toStdString() + (row.readonly ? " read-only" : ""));
        readonly = row.readonly;
        EXPECT_EQ(make(row.type)->needs_toolbar(), row.toolbar);
    }
}

// The model shows one overlay at a time and chooses it from states that all stay set in the
// wrapper. A weaker state is covered, not erased, so it returns when the stronger one ends.
TEST_F(LiveContent, TheConflictGoesOverTheSwitchOverTheReloadAndStatusUpdatesEveryHalfSecond) {
    auto model = make(LivePlayerType::livestream);
    EXPECT_EQ(model->overlay(), "");
    EXPECT_FALSE(model->shows_timing());
    wrapper->set_player(player);
    wrapper->set_is_reloading(true);
    EXPECT_EQ(model->notice(), "Reloading...");
    // The reload is still set, but the switch's text takes its place.
    wrapper->set_resolution_high();
    EXPECT_EQ(model->overlay(), "notice");
    EXPECT_EQ(model->notice(), "Switching to High-Res...");
    player->report_conflict(QString("run:other"));
    EXPECT_EQ(model->overlay(), "conflict");
    // The conflict has an overlay of its own, so the notice text is empty while it stands and
    // returns once the conflict is gone.
    EXPECT_EQ(model->notice(), "");
    player->report_conflict(std::nullopt);
    EXPECT_EQ(model->notice(), "Switching to High-Res...");

    // Timing shows at the first tick that finds it, all three together.
    const auto timing = count(model.get(), &LivePlayerViewModel::shows_timingChanged);
    // The model starts its updates here, before the player has timing. The first tick comes 500 ms
    // later: at 499 ms nothing shows yet.
    model->appeared();
    player->timing = true;
    queue.advance(499ms);
    EXPECT_FALSE(model->shows_timing());
    queue.advance(1ms);
    EXPECT_TRUE(model->shows_timing());
    EXPECT_EQ(*timing, 1);
    player->video_ready = true;
    // This tick finds ready video, and the wrapper then drops the switch and the reload together,
    // which leaves no overlay.
    queue.advance(500ms);
    EXPECT_EQ(model->overlay(), "") << "video is back: the notices end";
    // The wrapper signals at every update, even for equal values. The model has to compare before
    // it passes a change on, so the count stays at 1.
    EXPECT_EQ(*timing, 1) << "unchanged figures do not notify the strip again";

    model->disappeared();
    player->timing = false;
    // Two ticks would fall within this second. The old answer stays because none of them runs,
    // although the player has lost its timing.
    queue.advance(1s);
    EXPECT_TRUE(model->shows_timing()) << "no updates while off screen";
}

// A post needs a view that has appeared, a source in the wrapper and a site client. The helper
// calls back half a second after each choice, and the view then posts the preset selected at that
// moment.
TEST_F(LiveContent, EachSelectionPostsTheLastSelectedPresetForTheSourceHalfASecondLater) {
    auto& site = korvane::test::shared_site_server();
    site.reset();
    site.settings(R"({"any_encoding": true})");
    const auto client = site_api(site);
    api = client.get();
    auto model = make(LivePlayerType::livestream);

    // Selected before the view is on screen: no callback yet, nothing sent.
    presets->set_color_presets({"day", "dusk", "night"});
    presets->set_color_preset("day");
    queue.advance(500ms);
    // No source: nothing is sent either.
    model->appeared();
    presets->set_color_preset("dusk");
    queue.advance(500ms);

    Source source;
    source.id = QUuid("{5AC00000-0000-4000-8000-0000000000AB}");
    wrapper->source = source;
    // From "dusk", down selects "night", and 100 ms later up selects "dusk" again. The callbacks
    // fall due at 500 and 600 ms, after both steps, so there are two posts and both say "dusk".
    presets->change_color_preset_down();
    queue.advance(100ms);
    presets->change_color_preset_up();
    queue.advance(500ms);
    ASSERT_TRUE(korvane::test::eventually_with_events([&] { return site.requests().size() >= 2; }));
    // The wait above ends as soon as two requests are in. The extra time lets a third one arrive,
    // which the exact count would then catch.
    korvane::test::run_events_for(200ms);
    const auto log = site.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& entry : log) {
        EXPECT_EQ(entry.at("method"), "POST");
        // The source was given an upper-case id in braces; the path must carry it in lower case
        // without them.
        EXPECT_EQ(entry.at("path"), "/api/v2/sources/5ac00000-0000-4000-8000-0000000000ab/set-color-preset");
        // The bodies are compared as parsed JSON, so spacing does not matter, but an additional
        // field would.
        EXPECT_EQ(nlohmann::json::parse(entry.at("body").get<std::string>()),
                  nlohmann::json({{"color_preset", "dusk"}}));
    }

    // The callback holds the view weakly: a view gone sends nothing.
    model.reset();
    // The helper outlives the view and still runs its callback half a second later, so the
    // callback must notice by itself that its view is gone.
    presets->set_color_preset("night");
    queue.advance(500ms);
    korvane::test::run_events_for(200ms);
    EXPECT_EQ(site.requests().size(), 2u);
}

// Seconds get two decimals and keep their sign, so 1.234 reads "1.23 s" and 0.1 reads "0.10 s".
// The double click follows a text setting, and doing nothing is the answer for a value it does not
// know.
TEST(LiveOverlays, FiguresBadgesAndTheDoubleClickRule) {
    struct seconds_row_t {
        double value;
        const char* text;
    };
    for (const auto& row :
         std::vector<seconds_row_t>{{0, "0.00 s"}, {-0.25, "-0.25 s"}, {1.234, "1.23 s"}, {12.5, "12.50 s"}})
        EXPECT_EQ(LiveOverlays::seconds_text(row.value), row.text);
    EXPECT_EQ(LiveOverlays::timing_accessible_label(0.12, 0.1, -0.25),
              "Lag 0.12 s, average lag 0.10 s, offset -0.25 s");

    struct badge_row_t {
        std::optional<bool> healthy;
        const char* word;
        QColor colour;
        const char* tooltip;
    };
    const std::vector<badge_row_t> badges{
        {std::nullopt, "Loading", LiveOverlays::platform_grey(), "Network: loading"},
        {true, "Good", LiveOverlays::platform_green(), "Network: good"},
        {false, "Poor", QColor(223, 18, 40), "Network: poor"}};
    LiveOverlayText text(nullptr, [] { return std::optional<QString>(); });
    for (const badge_row_t& row : badges) {
        // An absent reading becomes an invalid QVariant, which must stay distinct from a QVariant
        // holding false: one reads "Loading", the other "Poor".
        const QVariant value = row.healthy ? QVariant(*row.healthy) : QVariant();
        EXPECT_EQ(text.state_word(value), row.word);
        EXPECT_EQ(text.state_colour(value), row.colour);
        EXPECT_EQ(text.tooltip("Network", value), row.tooltip);
    }

    using LiveOverlays::double_click_t;
    struct click_row_t {
        std::optional<QString> setting;
        double_click_t action;
    };
    // No setting at all means zoom, while a setting that is present has to match exactly:
    // "MAXIMIZE" does nothing.
    for (const auto& row : std::vector<click_row_t>{{QString("Minimize"), double_click_t::minimize},
                                                    {std::nullopt, double_click_t::zoom},
                                                    {QString("Maximize"), double_click_t::zoom},
                                                    {QString("None"), double_click_t::nothing},
                                                    {QString("minimize"), double_click_t::nothing},
                                                    {QString("MAXIMIZE"), double_click_t::nothing}})
        EXPECT_EQ(LiveOverlays::double_click_action(row.setting), row.action)
            << row.setting.value_or("(none)").toStdString();

    QWindow window;
    // The window is zoomed first, so that the empty action after it has a state it could wrongly
    // change.
    LiveOverlays::perform(window, double_click_t::zoom);
    EXPECT_TRUE(window.windowStates() & Qt::WindowMaximized);
    LiveOverlays::perform(window, double_click_t::nothing);
    EXPECT_TRUE(window.windowStates() & Qt::WindowMaximized);
    LiveOverlays::perform(window, double_click_t::minimize);
    EXPECT_TRUE(window.windowStates() & Qt::WindowMinimized);
}

// The toolbar over a wrapper with a fake player, the preset helper on the manual clock, a user and
// a settings file of the test's own; posts go to the test site server.
class LiveToolbar : public ::testing::Test {
protected:
    void SetUp() override {
        // The site server is shared with other tests, so requests left from them have to go before
        // any are counted.
        site.reset();
        site.settings(R"({"any_encoding": true})");
        api = site_api(site);
        user = User{QUuid::createUuid(), "Ana", {}};
        // The middle slot has no name. It shows that a tag keeps its index in this list, so "Save"
        // stays tag 2 though it is the second button.
        user->preferences.default_tag_names = {QString("Goal_[NUM]"), std::nullopt, QString("Save")};
    }

    // A test with a second window passes that window's wrapper; otherwise the fixture's own is
    // used. The toolbar comes back already appeared, so whatever it reads on appearance must be
    // set before this call.
    std::unique_ptr<LiveToolbarModel> make(LivePlayerType type,
                                           std::shared_ptr<LivePlayerWrapper> on = nullptr) {
        LiveToolbarModel::config_t config;
        config.wrapper = on ? on : wrapper;
        config.color_presets = presets;
        config.type = type;
        config.is_user_readonly = [this] { return readonly; };
        config.user = [this] { return user; };
        config.cached_api = [this] { return api.get(); };
        config.center = &center;
        config.settings = settings;
        auto made = std::make_unique<LiveToolbarModel>(config);
        made->appeared();
        return made;
    }
    // The default-tag posts the site received, as (path, tag id, tag name).
    std::vector<std::array<std::string, 3>> tag_posts(std::size_t wanted) {
        // The result of the wait is not checked here, because the callers assert the number of
        // posts. The 100 ms after it let unwanted extra posts arrive, so that an exact count means
        // something.
        korvane::test::eventually_with_events([&] { return site.requests().size() >= wanted; }, 5s);
        korvane::test::run_events_for(100ms);
        std::vector<std::array<std::string, 3>> posts;
        for (const auto& entry : site.requests()) {
            EXPECT_EQ(entry.at("method"), "POST");
            const auto body = nlohmann::json::parse(entry.at("body").get<std::string>());
            // Each of these fields has to be present: at() throws for a missing one, and the test
            // fails.
            posts.push_back({entry.at("path").get<std::string>(), body.at("tag_id").get<std::string>(),
                             body.at("tag_name").get<std::string>()});
        }
        return posts;
    }

    korvane::test::site_server_t& site = korvane::test::shared_site_server();
    // The directory stands before the settings that keep a file in it, so it is created first and
    // removed after the settings object is gone.
    korvane::test::scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir.path() / "settings.ini").string()));
    platform::notification_center_t center;
    platform::manual_main_queue_t queue;
    std::shared_ptr<LivePlayerWrapper> wrapper = std::make_shared<LivePlayerWrapper>();
    std::shared_ptr<ColorPresetHelper> presets = ColorPresetHelper::make(queue);
    std::shared_ptr<fake_player_t> player = std::make_shared<fake_player_t>();
    std::unique_ptr<CachedApi> api;
    std::optional<User> user;
    bool readonly = false;
    // The same id stands in the expected path below, without the braces; the two have to change
    // together.
    const QUuid view_id{"{0b1e0000-0000-4000-8000-0000000000c1}"};
    const std::string tag_path = "/api/v2/views/0b1e0000-0000-4000-8000-0000000000c1/default-tag";
};

TEST_F(LiveToolbar, TheStripHoldsTheButtonsOfItsTypeAndUser) {
    struct row_t {
        LivePlayerType type;
        bool readonly;
        QStringList buttons;
        bool tags;
    };
    // The livestream and the pano preview share one strip. Read-only users lose what steers or
    // adjusts: the joystick, presets, wiper, sensitivities and tags go, while the reload stays
    // everywhere and the resolution where the type has it.
    const QStringList wide{"joystick", "color_presets", "resolution", "sensitivities", "reload"};
    const std::vector<row_t> table{
        {LivePlayerType::livestream, false, wide, true},
        {LivePlayerType::camera_preview_pano, false, wide, true},
        {LivePlayerType::camera_preview_ptz, false, {"joystick", "wiper", "sensitivities", "reload"}, true},
        {LivePlayerType::camera_preview_bullet, false, {"joystick", "reload"}, true},
        {LivePlayerType::livestream, true, {"resolution", "reload"}, false},
        {LivePlayerType::camera_preview_pano, true, {"resolution", "reload"}, false},
        {LivePlayerType::camera_preview_ptz, true, {"reload"}, false},
        {LivePlayerType::camera_preview_bullet, true, {"reload"}, false},
    };
    // The presets' button depends on there being presets, so the list is filled before the strips
    // are compared.
    presets->set_color_presets({"day", "night"});
    for (const row_t& row : table) {
        SCOPED_TRACE(text_of(row.type).toStdString() + (row.readonly ? " read-only" : ""));
        readonly = row.readonly;
        auto toolbar = make(row.type);
        EXPECT_EQ(toolbar->buttons(), row.buttons);
        // An absent name leaves its index without a button.
        const QVariantList tags = toolbar->default_tags();
        ASSERT_EQ(tags.size(), row.tags ? 2 : 0);
        if (row.tags) {
            // The label is the cleaned name, so "Goal_[NUM]" shows as "Goal".
            EXPECT_EQ(tags[0].toMap().value("label"), "Goal");
            EXPECT_EQ(tags[1].toMap().value("index"), 2);
        }
    }
    readonly = false;
    const auto toolbar = make(LivePlayerType::livestream);
    const auto changes = count(toolbar.get(), &LiveToolbarModel::buttonsChanged);
    // The list is emptied while the toolbar is up. It has to notice by itself and signal once,
    // without being built again.
    presets->set_color_presets({});
    EXPECT_EQ(*changes, 1);
    EXPECT_FALSE(toolbar->buttons().contains("color_presets")) << "no presets, no button";
}

// Open panels belong to the toolbar and go with it, while the joystick's mode belongs to the
// wrapper and survives. Pressing one panel's button closes the other two, and pressing it again
// closes its own.
TEST_F(LiveToolbar, OnePanelAtATimeTheJoystickCyclesAndBothOutliveTheToolbar) {
    wrapper->set_player(player);
    auto toolbar = make(LivePlayerType::livestream);
    // The toolbar is captured by reference, so each call reads the panels as they stand at that
    // moment.
    const auto panels = [&] {
        return std::array<bool, 3>{toolbar->show_color_preset_options(), toolbar->show_resolution_options(),
                                   toolbar->show_sensitivity_options()};
    };
    toolbar->press_color_presets();
    EXPECT_EQ(panels(), (std::array<bool, 3>{true, false, false}));
    toolbar->press_resolution();
    EXPECT_EQ(panels(), (std::array<bool, 3>{false, true, false}));
    toolbar->press_sensitivities();
    EXPECT_EQ(panels(), (std::array<bool, 3>{false, false, true}));
    // The sensitivity model exists while its panel is open and is gone once another panel takes
    // over, so a pointer to it must not be kept across presses.
    EXPECT_TRUE(toolbar->sensitivity());
    toolbar->press_resolution();
    EXPECT_FALSE(toolbar->sensitivity()) << "closed with its panel";
    // The press above opened the resolution panel, so this second press of the same button closes
    // it.
    toolbar->press_resolution();
    EXPECT_EQ(panels(), (std::array<bool, 3>{false, false, false}));

    // foreground → background (red) → disabled (struck) → foreground; the player follows.
    wrapper->is_key = false;
    // The window is not key in this cycle, so foreground does not enable the joystick. That leaves
    // background as the one step of the three that does.
    const std::vector<std::pair<QString, bool>> cycle{
        {"background", true}, {"disabled", false}, {"foreground", false}};
    for (const auto& [mode, enabled] : cycle) {
        const int enables = player->enables;
        toolbar->press_joystick();
        EXPECT_EQ(toolbar->joystick_mode(), mode);
        EXPECT_EQ(toolbar->wants_background_joystick(), mode == "background");
        EXPECT_EQ(player->enables - enables, enabled ? 1 : 0) << mode.toStdString();
    }
    // The cycle ended in foreground, so this press leads to background. The toolbar is then built
    // anew over the same wrapper, with the sensitivity panel still open in the old one.
    toolbar->press_joystick();
    toolbar->press_sensitivities();
    toolbar = make(LivePlayerType::livestream);
    EXPECT_EQ(toolbar->joystick_mode(), "background") << "the window's mode, not a fresh one";
    EXPECT_FALSE(toolbar->show_sensitivity_options()) << "panels start closed";
}

TEST_F(LiveToolbar, ReloadWiperResolutionAndPresetsReachTheWrapperAndItsPlayer) {
    auto toolbar = make(LivePlayerType::camera_preview_ptz);
    toolbar->press_reload();
    toolbar->press_wiper();
    // The press without a player must not mark a reload, because there is no encoder to restart
    // and no video to end the notice.
    EXPECT_FALSE(wrapper->is_reloading()) << "no player: nothing";
    wrapper->set_player(player);
    toolbar->press_reload();
    EXPECT_TRUE(wrapper->is_reloading());
    EXPECT_EQ(player->reloads, 1);
    toolbar->press_wiper();
    toolbar->press_wiper();
    EXPECT_EQ(player->wipers, 2);

    // "High-Res" while already high still asks the wrapper, which knows there is nothing to do.
    player->high = true;
    // The player is attached again so that the wrapper takes over the high resolution just set.
    wrapper->set_player(player);
    EXPECT_EQ(toolbar->selected_resolution(), "High-Res");
    // The panel is opened first to show that a choice closes it, even one that toggles nothing.
    toolbar->press_resolution();
    toolbar->choose_resolution("High-Res");
    EXPECT_FALSE(toolbar->show_resolution_options());
    EXPECT_EQ(player->toggles, 0);
    toolbar->choose_resolution("Low-Res");
    EXPECT_EQ(player->toggles, 1);
    // The fake player still says high. The answer is the requested resolution, taken at once.
    EXPECT_EQ(toolbar->selected_resolution(), "Low-Res");
    EXPECT_FALSE(LiveToolbarModel::resolution_from("low-res"));

    // The source's presets are copied in on appearance, the selection only when it has one;
    // nothing of it goes to the site.
    int callbacks = 0;
    presets->on_change = [&] { ++callbacks; };
    // This setter changes the name without scheduling the callback, unlike set_color_preset.
    // Appearance must do the same, or opening a window would post a preset that nobody chose.
    presets->set_selected_color_preset("dusk");
    Source source;
    source.color_presets = {"day", "dusk"};
    wrapper->source = source;
    // The toolbar is dropped at once; its appearance has already copied the list. This source has
    // no last preset, so "dusk" stays selected.
    make(LivePlayerType::livestream);
    EXPECT_EQ(presets->color_presets(), (QStringList{"day", "dusk"}));
    EXPECT_EQ(presets->selected_color_preset(), "dusk");
    source.last_color_preset = "day";
    wrapper->source = source;
    toolbar = make(LivePlayerType::livestream);
    EXPECT_EQ(presets->selected_color_preset(), "day");
    // A second is twice the callback's delay, so a call scheduled by either appearance would have
    // been counted by now.
    queue.advance(1s);
    EXPECT_EQ(callbacks, 0);
    toolbar->choose_color_preset("dusk");
    queue.advance(500ms);
    EXPECT_EQ(callbacks, 1) << "a row's press is the user's choice";

    EXPECT_EQ(LiveToolbarModel::toggle_background(true, Colors::Red(), false, false), Colors::Red());
    // This call and the next differ in the third argument alone, which chooses between the two
    // greys. With the first argument true, the given colour comes back as it is.
    EXPECT_EQ(LiveToolbarModel::toggle_background(false, Colors::Red(), true, true), Colors::GrayMedium());
    EXPECT_EQ(LiveToolbarModel::toggle_background(false, Colors::Red(), false, true),
              Colors::GrayMediumDark());
}

TEST(DefaultTagNames, LabelsLoseThePlaceholderWithTheSeparatorsRightBeforeIt) {
    // The separators are "-", "|" and "_", and a run of them goes only when it touches the
    // placeholder. "Corner-|_[NUM]" loses all three, but in "Free kick - [NUM]" a space stands
    // before the placeholder, so the dash stays. The placeholder must be whole and upper-case, and
    // every occurrence goes: "a_[NUM]_[NUM]b" becomes "ab".
    const std::vector<std::pair<QString, QString>> table{
        {"Goal_[NUM]", "Goal"},
        {"Free kick - [NUM]", "Free kick - "},
        {"Corner-|_[NUM]", "Corner"},
        {"[NUM]", ""},
        {"Save", "Save"},
        {"Goal [num]", "Goal [num]"},
        {"Shot[NUM] x [NUM]", "Shot x "},
        {"a_[NUM]_[NUM]b", "ab"},
        {"_-[NUM", "_-[NUM"},
        {"[[NUM]]", "[]"},
        {"", ""},
    };
    for (const auto& [name, label] : table)
        EXPECT_EQ(LiveTexts::clean_default_tag_name(name), label) << name.toStdString();
    // A long run of separators costs one pass, not a recursion.
    EXPECT_EQ(LiveTexts::clean_default_tag_name(QString(200000, '_') + "x[NUM]"), QString(200000, '_') + "x");
}

// A start draws an id and keeps it in the wrapper with the tag's name; the stop sends the same
// pair again. Presses, the shortcut and the closing of the window all work on this one record, so
// a tag begun in one way can be ended in another.
TEST_F(LiveToolbar, ATagsStartAndStopPostOneIdWithItsStoredNameFromPressesTheShortcutAndTheClose) {
    auto toolbar = make(LivePlayerType::livestream);
    // No post may come from this press either: the count of two further down leaves no room for
    // it.
    toolbar->toggle_default_tag(0);
    EXPECT_FALSE(wrapper->default_tags[0].active) << "no view id: nothing";
    wrapper->view_id = view_id;

    toolbar->toggle_default_tag(0);
    EXPECT_TRUE(toolbar->default_tags()[0].toMap().value("active").toBool());
    toolbar->toggle_default_tag(0);
    auto posts = tag_posts(2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], posts[1]) << "the stop repeats the start";
    EXPECT_EQ(posts[0][0], tag_path);
    // The post carries the stored name with its placeholder; the cleaned form is for the button.
    EXPECT_EQ(posts[0][2], "Goal_[NUM]");
    // The id is parsed and printed again. Upper case, braces or a text that is no UUID would come
    // out changed and fail the comparison.
    EXPECT_EQ(QUuid(QString::fromStdString(posts[0][1])).toString(QUuid::WithoutBraces).toStdString(),
              posts[0][1])
        << "a lower-case UUID";

    // One running, one not: the window's shortcut flips both; another window's changes nothing.
    site.reset();
    site.settings(R"({"any_encoding": true})");
    // The count starts anew here: one post for this press, two for the other window's shortcut and
    // two for this window's make five.
    toolbar->toggle_default_tag(0);
    auto other = std::make_shared<LivePlayerWrapper>();
    // Both windows show the same view, so the view id cannot tell them apart. The wrapper posted
    // with the shortcut has to do it.
    other->view_id = view_id;
    auto other_toolbar = make(LivePlayerType::livestream, other);
    center.post("tag_shortcut", other.get());
    korvane::test::run_events_for(50ms);
    EXPECT_TRUE(wrapper->default_tags[0].active);
    EXPECT_FALSE(wrapper->default_tags[2].active);
    EXPECT_TRUE(other->default_tags[0].active && other->default_tags[2].active);
    center.post("tag_shortcut", wrapper.get());
    korvane::test::run_events_for(50ms);
    EXPECT_FALSE(wrapper->default_tags[0].active);
    EXPECT_TRUE(wrapper->default_tags[2].active);
    // The posts come in order: the press, the other window's tags 0 and 2, then this window's tags
    // 0 and 2. Index 3 is therefore the stop that belongs to index 0.
    posts = tag_posts(5);
    ASSERT_EQ(posts.size(), 5u);
    EXPECT_EQ(posts[0][1], posts[3][1]) << "the shortcut's stop pairs with the press's start";

    // A rebuilt toolbar shows the running tag; the window's close stops what runs, once.
    other_toolbar.reset();
    // The running state is in the wrapper, so a new toolbar over it shows the tag as active
    // without a post.
    EXPECT_TRUE(make(LivePlayerType::livestream, other)->default_tags()[0].toMap().value("active").toBool());
    // The name changes while the tag runs. The stop still has to say "Save", so it must use the
    // stored name and not the user's current one.
    user->preferences.default_tag_names[2] = QString("Renamed");
    LiveToolbarModel::stop_default_tags(*other, api.get());
    // The first call leaves nothing running, so this one has nothing to post and the total stays
    // at seven: five from before and two stops.
    LiveToolbarModel::stop_default_tags(*other, api.get());
    posts = tag_posts(7);
    ASSERT_EQ(posts.size(), 7u);
    EXPECT_EQ(posts[6][2], "Save") << "the name it started with";
    EXPECT_FALSE(other->default_tags[0].active || other->default_tags[2].active);
}

TEST_F(LiveToolbar, WithoutAUserAtAppearanceThereAreNoTagButtonsUntilItIsBuiltAgain) {
    const auto known = user;
    user.reset();
    auto toolbar = make(LivePlayerType::camera_preview_bullet);
    user = known;
    // The user is back by now, but the tag buttons were settled when the toolbar appeared. A new
    // toolbar finds the two names.
    EXPECT_TRUE(toolbar->default_tags().isEmpty());
    EXPECT_EQ(make(LivePlayerType::camera_preview_bullet)->default_tags().size(), 2);
}

// The joystick and the keyboard have three values each, held apart and written to the settings at
// every move. The livestream and the pano preview share their keys, while the ptz preview has its
// own.
TEST_F(LiveToolbar, SensitivitySlidersStoreEachMoveUnderTheWindowsKeys) {
    struct row_t {
        LivePlayerType type;
        const char* key;
    };
    const std::vector<row_t> table{
        {LivePlayerType::livestream, "livestream_keyboard_zoom_sensitivity"},
        {LivePlayerType::camera_preview_pano, "livestream_keyboard_zoom_sensitivity"},
        {LivePlayerType::camera_preview_ptz, "ptz_keyboard_zoom_sensitivity"}};
    for (const row_t& row : table) {
        SCOPED_TRACE(row.key);
        const SensitivityOptionsModel stored(settings, row.type);
        // The first two rows use the same keys, so the pano row would start with the livestream's
        // values if they were not removed first.
        for (const auto hid :
             {SensitivityOptionsModel::HID::joystick, SensitivityOptionsModel::HID::keyboard})
            for (const QString& key : stored.keys_of(hid))
                settings->remove(key);
        SensitivityOptionsModel panel(settings, row.type);
        EXPECT_EQ(panel.values(), (QVariantList{0.0, 0.0, 0.0})) << "nothing stored: the middle";
        // The joystick is selected when the panel opens, so this value is the joystick's. The same
        // slot set to 0.5 under the keyboard must not touch it.
        panel.set_value(2, 0.25);
        panel.set_selected_hid("Keyboard");
        panel.set_value(2, 0.5);
        EXPECT_EQ(settings->value(row.key).toDouble(), 0.5);
        panel.set_selected_hid("Joystick");
        EXPECT_EQ(panel.values()[2].toDouble(), 0.25) << "the joystick's own value, kept";
        // Values outside the range are held at its ends: 7 becomes 1 and -3 becomes -1.
        panel.set_value(0, 7);
        panel.set_value(1, -3);
        EXPECT_EQ(panel.values(), (QVariantList{1.0, -1.0, 0.25})) << "held within -1 ... 1";
        // A new model over the same settings must find the held values, which shows that what was
        // stored is 1 and -1 and not 7 and -3.
        SensitivityOptionsModel reopened(settings, row.type);
        EXPECT_EQ(reopened.values_of(SensitivityOptionsModel::HID::joystick),
                  (std::array<double, 3>{1, -1, 0.25}));
        EXPECT_EQ(reopened.values_of(SensitivityOptionsModel::HID::keyboard)[2], 0.5);
    }
}

// The producer's name is what follows the first colon, or the whole id when there is none.
// "run-1:Ana:B" therefore names "Ana:B", and the user "B" does not match it. The comparison heeds
// case, and an absent user matches no one.
TEST_F(LiveContent, TheConflictNamesTheProducerOrTheUserAndTakeOverStealsWithAPlayerOnly) {
    struct row_t {
        QString id;
        std::optional<QString> user;
        QString text;
    };
    const QString mine = "You are tracking this stream in another window";
    const std::vector<row_t> table{
        {"run-1:Ana", QString("Ana"), mine},
        {"run-1:Ana", QString("Bo"), "Ana is currently tracking this stream"},
        {"run-1:Ana", std::nullopt, "Ana is currently tracking this stream"},
        {"run-1:ana", QString("Ana"), "ana is currently tracking this stream"},
        {"Ana", QString("Ana"), mine},
        {"run-1:Ana:B", QString("Ana:B"), mine},
        {"run-1:Ana:B", QString("B"), "Ana:B is currently tracking this stream"},
    };
    for (const row_t& row : table)
        EXPECT_EQ(LiveTexts::conflict_text(row.id, row.user), row.text) << row.id.toStdString();

    auto model = make(LivePlayerType::livestream);
    // With no player there is nothing to steal from, so the call must pass without effect.
    model->take_over();
    EXPECT_EQ(model->conflict_text(), "");
    wrapper->set_player(player);
    // The fixture gives the model no user, so the text names the producer.
    player->report_conflict(QString("run-2:Bo"));
    EXPECT_EQ(model->conflict_text(), "Bo is currently tracking this stream");
    model->take_over();
    EXPECT_EQ(player->steals, 1);
}

} // namespace
