/*
 * Copies the state of the attached store, its player and the screens into the menu, one way, each
 * time sync_main_menu runs. It gathers the facts first, derives a table of outlet states from
 * them, applies the table by item name, and then sets two whole menus and the monitor list. Apart
 * from that it passes a monitor toggle on to the screens and carries out two commands, opening the
 * site's dashboard and playing a tag. Until a store is attached, the sync and both commands do
 * nothing.
 */
#include "desktop/Application/MenuSync/MainMenuSync.hpp"

#include "app/Classes/JsonValue.hpp"
#include "app/Classes/PlayerModel.hpp"
#include "desktop/Application/MenuItemModel.hpp"
#include "desktop/Application/MenuModel.hpp"

#include "Classes/CameraViewOptions.hpp"

#include <QString>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <optional>

namespace {

// An outlet's states at one sync; an unset state is left as the item has it.
struct outlet_t {
    const char* name;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    // Stored as the opposite of the item's own flag: true here becomes set_visible(false).
    std::optional<bool> hidden;
};

// The item's setters signal only a real change, so an open menu is left alone.
void apply(MenuItemModel* item, const outlet_t& outlet) {
    // An outlet name missing from the menu is skipped silently, so an item renamed in the menu
    // stops being synced until its row is renamed too.
    if (!item)
        return;
    if (outlet.enabled)
        item->set_enabled(*outlet.enabled);
    if (outlet.checked)
        item->set_checked(*outlet.checked);
    if (outlet.hidden)
        item->set_visible(!*outlet.hidden);
}

} // namespace

MainMenuSync::MainMenuSync(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)), _menu(_config.menu) {
    // The signal carries tag then enabled, the call takes enabled then tag. Both types convert to
    // each other implicitly, so a swap would still compile.
    if (_menu)
        connect(_menu, &MainMenuModel::external_monitor_toggled, this, [this](qint64 tag, bool enabled) {
            if (_config.screens)
                _config.screens->setScreenEnabled(enabled, tag);
        });
}

void MainMenuSync::attach(DataStore* store) {
    _store = store;
}

void MainMenuSync::sync_main_menu() {
    if (!_menu || !_store)
        return;
    const DataStore& store = *_store;
    const PlayerModel* player = store.player();
    const bool session = player != nullptr;
    // Read once, so the rows below agree with one another. Without a session the default state
    // stands in.
    const PlayerModel::menu_state_t facts = session ? player->menu_state() : PlayerModel::menu_state_t{};
    // Nothing of the session's data counts before its view is valid.
    const bool view = session && facts.has_valid_view;
    // Each of these needs the view as well: a session that has a field calibration but no valid
    // view yet counts as uncalibrated, and Raw Video ends up disabled and unchecked.
    const bool calibrated = view && facts.has_field_calibration;
    const bool tracking = view && facts.has_player_tracking;
    const bool colour = view && facts.has_color_correction;
    const bool following = view && facts.has_track_for_follow;
    const CameraViewOptions* options = view ? facts.options : nullptr;
    // Without options a flag reads as false, so the items are unchecked instead of keeping the
    // last session's checks.
    auto option = [options](std::atomic<bool> CameraViewOptions::*flag) {
        return options && (options->*flag).load();
    };
    const bool readonly = store.is_user_readonly();
    const bool mode0 = store.user_interface_mode() == DataStore::UserInterfaceMode::Mode0;
    const QVariant sites = store.sites();
    const bool one_site_or_none = !sites.isValid() || sites.toList().size() == 1;

    using O = CameraViewOptions;
    // The columns are name, enabled, checked and hidden, with {} for a state left alone. Clipping
    // is the inverse of its flag, noClip true giving no check, and it tests options itself because
    // negating option() would check the item when there are none. The tagging and playlists checks
    // need only a session, so they can be on while the items are disabled.
    const outlet_t outlets[] = {
        {"webDashboardMenuItem", true, {}, {}},
        {"changeSiteMenuItem", !store.selected_site().isEmpty(), {}, one_site_or_none},
        {"closeSessionMenuItem", !store.recording().isNull(), {}, {}},
        {"playerTrackingMenuItem", calibrated && tracking, {}, {}},
        {"playerTrackingSyncMenuItem", calibrated && following, {}, {}},
        {"developerMenuItem", view, {}, readonly},
        // Its enabled state is the playback menu's, below.
        {"toggleSlowmotionMenuItem", {}, view && facts.is_slow_motion, {}},
        // A read-only user records no joystick track.
        {"createResumeJoystickTrackMenuItem", calibrated && !readonly, {}, {}},
        {"showWorldCalibrationMenuItem", calibrated, option(&O::showWorldRegistration), {}},
        {"showRawVideoMenuItem", calibrated, option(&O::showRawVideo), {}},
        {"enableColorCorrectionMenuItem",
         calibrated && colour,
         colour && option(&O::enableColorCorrection),
         {}},
        {"enableCrossfadeMenuItem", calibrated, option(&O::enableCrossfade), {}},
        {"enableClippingMenuItem", calibrated, options && !options->noClip.load(), {}},
        {"playerTrackingToggleMarkersMenuItem",
         calibrated && tracking,
         tracking && option(&O::showAllPlayerMarkers),
         {}},
        {"playerTrackingToggleLabelsMenuItem",
         calibrated && tracking,
         tracking && option(&O::showAllPlayerLabels),
         {}},
        {"playerTrackingToggleMotionTrailsMenuItem",
         calibrated && tracking,
         tracking && option(&O::showMotionTrails),
         {}},
        {"showFPSMenuItem", view, option(&O::showFPS), {}},
        {"showPTZMenuItem", calibrated, option(&O::showPTZ), {}},
        {"playbackMenuItem", view, {}, {}},
        {"showTaggingViewMenuItem", view && mode0, session && facts.is_tagging_view_visible, readonly},
        {"showPlaylistsViewMenuItem", view && mode0, session && facts.is_playlists_view_visible, readonly},
        {"userInterfaceMenuItem", view, {}, {}},
    };
    for (const outlet_t& outlet : outlets)
        apply(_menu->item(QString::fromLatin1(outlet.name)), outlet);
    // Disabling the item that opens a menu does not disable the items inside, and a shortcut tests
    // only its own item. Without this loop Ctrl+P would still trigger with no valid view.
    for (const char* name : {"playbackMenu", "userInterfaceMenu"})
        if (MenuModel* menu = _menu->menu(QString::fromLatin1(name)))
            for (MenuItemModel* item : menu->items())
                item->set_enabled(view);
    sync_external_monitors();
}

// Without screens the list is empty and the menu shows its placeholder. _menu must be set;
// sync_main_menu tests it before coming here.
void MainMenuSync::sync_external_monitors() {
    QVector<MainMenuModel::external_monitor_t> monitors;
    if (_config.screens)
        for (const ExternalMonitorInfo& screen : _config.screens->getMonitorInfos())
            monitors.push_back({screen.name, screen.enabled, screen.tag});
    // An unchanged list leaves the submenu, which may be open, as it is.
    _menu->set_external_monitors(monitors);
}

void MainMenuSync::visit_web_dashboard() {
    if (!_store)
        return;
    const QVariantMap site = _store->selected_site();
    if (site.isEmpty())
        return;
    // An address that is not text is passed on as an empty string, so open_link's result alone
    // decides which message is printed.
    const QVariant address = site.value(QStringLiteral("remote_address"));
    if (_store->open_link(JsonValue::isText(address) ? address.toString() : QString()))
        _store->print(QStringLiteral("default browser was successfully opened"));
    else
        _store->print(QStringLiteral("could not open the site's remote address in the default browser"));
}

// The value is tested before the player, so an entry without a usable number is dropped silently
// and the message appears only for a tag that could have been played.
void MainMenuSync::play_tag(const QVariantMap& user_info) {
    if (!_store)
        return;
    const QVariant value = user_info.value(QStringLiteral("seconds"));
    if (!JsonValue::isNumber(value))
        return;
    PlayerModel* player = _store->player();
    if (!player) {
        _store->print(QStringLiteral("ignoring a tag to play while no session is open"));
        return;
    }
    // The test below is written as a negated >= because NaN fails every comparison: seconds < 0
    // would let it through to play_from. So -3.5 and NaN both become 0, and 12.5 stays.
    float seconds = value.toFloat();
    // Negative or no number: from the start.
    if (!(seconds >= 0.0f))
        seconds = 0.0f;
    player->play_from(seconds);
}
