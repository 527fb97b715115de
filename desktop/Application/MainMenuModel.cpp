/*
 * Builds the menu tree once, at construction, then turns a chosen item into work. The item emits
 * triggered, the connected lambda hands its action name to perform, and perform emits a request
 * signal, runs one of two state-changing helpers or looks the name up in a static table and posts
 * the notification found there. Items are tied to behaviour by action strings alone, and to the
 * code that updates them by object names. Later the external-monitors submenu is the one whose
 * items are swapped, by set_external_monitors, which wires the new items itself.
 */
#include "desktop/Application/MainMenuModel.hpp"

#include "desktop/Application/MenuItemModel.hpp"
#include "desktop/Application/MenuModel.hpp"

#include "app/Extensions/NotificationNames.hpp"

#include <map>
#include <vector>

namespace {

// What a command does beyond posting its notification.
enum class effect_t { post, flip_and_post, nothing };

// For effect_t::nothing the notification stays empty, and perform returns before it would be read.
struct command_t {
    effect_t effect;
    QString notification;
};

// Keyed by action name, which need not match the item's name or the notification: showFPSMenuItem
// has the action showFPS, which posts toggleFPS. quitApplication, showLogFilesInFinder,
// setUserInterface and toggleExternalMonitor have no row because perform handles them before it
// looks here, so a row added for one of them would have no effect.
const std::map<QString, command_t>& commands() {
    namespace n = NotificationNames;
    // A function-local static is built at the first call, so the table does not depend on the
    // order in which other files' statics are initialised.
    static const std::map<QString, command_t> table = {
        {"changeSite", {effect_t::post, n::changeSite}},
        {"closeSession", {effect_t::post, n::closeSession}},
        {"enterCustomerCode", {effect_t::post, n::enterCustomerCode}},
        {"checkForUpdates", {effect_t::post, n::showUpdateDialog}},
        {"visitWebDashboard", {effect_t::post, n::visitWebDashboard}},
        {"saveWindowState", {effect_t::post, n::saveWindowState}},
        {"restoreLastWindowState", {effect_t::post, n::restoreLastWindowState}},
        {"toggleTaggingView", {effect_t::flip_and_post, n::toggleTaggingView}},
        {"togglePlaylistsView", {effect_t::flip_and_post, n::togglePlaylistsView}},
        {"togglePlay", {effect_t::post, n::togglePlay}},
        {"stepForward", {effect_t::post, n::stepForward}},
        {"stepBackward", {effect_t::post, n::stepBackward}},
        {"jumpForward", {effect_t::post, n::jumpForward}},
        {"jumpBackward", {effect_t::post, n::jumpBackward}},
        {"toggleSlowmotion", {effect_t::flip_and_post, n::toggleSlowmotion}},
        {"createResumeJoystickTrack", {effect_t::post, n::createResumeJoystickTrack}},
        {"toggleAllPlayerMarkers", {effect_t::flip_and_post, n::toggleAllPlayerMarkers}},
        {"toggleAllPlayerLabels", {effect_t::flip_and_post, n::toggleAllPlayerLabels}},
        {"toggleMotionTrails", {effect_t::flip_and_post, n::toggleMotionTrails}},
        {"synchroniseTracking", {effect_t::nothing, {}}},
        {"showWorldCalibration", {effect_t::flip_and_post, n::toggleWorldCalibration}},
        {"toggleRawVideo", {effect_t::flip_and_post, n::toggleRawVideo}},
        {"toggleColorCorrection", {effect_t::flip_and_post, n::toggleColorCorrection}},
        {"toggleNoClip", {effect_t::flip_and_post, n::toggleNoClip}},
        {"toggleCrossfade", {effect_t::flip_and_post, n::toggleCrossfade}},
        {"showFPS", {effect_t::flip_and_post, n::toggleFPS}},
        {"showPTZ", {effect_t::flip_and_post, n::togglePTZ}},
    };
    return table;
}

using item_config_t = MenuItemModel::config_t;

// The item comes back without a parent; MenuModel::add makes the menu its owner. The name is what
// item() finds and the action is what perform runs, and they may differ: changeSiteMenuItem runs
// changeSite.
MenuItemModel* command(const QString& name, const QString& title, const QString& action,
                       const QString& shortcut = {}, bool checkable = false) {
    return new MenuItemModel(item_config_t{
        .name = name, .title = title, .shortcut = shortcut, .action = action, .checkable = checkable});
}

// Checkable only describes the item. Whether choosing it flips the check is decided by the
// action's row in commands(), so an action used here needs a flip_and_post row.
MenuItemModel* toggle(const QString& name, const QString& title, const QString& action,
                      const QString& shortcut = {}) {
    return command(name, title, action, shortcut, true);
}

// An item of the user-interface menu, its tag the mode.
MenuItemModel* mode(int mode, const QString& title, const QString& shortcut) {
    // Name, tag and stored setting share one number: mode 1 is named userInterfaceMode1, and
    // choosing it writes 1 to the settings.
    return new MenuItemModel(item_config_t{.name = "userInterfaceMode" + QString::number(mode),
                                           .title = title,
                                           .shortcut = shortcut,
                                           .action = "setUserInterface",
                                           .checkable = true,
                                           .tag = mode});
}

// Wraps a menu in the item that opens it, each under its own name, such as playbackMenuItem and
// playbackMenu. The item gets no action, so connect_items does not wire it but still descends into
// its menu.
MenuItemModel* submenu(const QString& item_name, const QString& menu_name, const QString& title,
                       const std::vector<MenuItemModel*>& items) {
    auto* menu = new MenuModel(menu_name, title);
    for (MenuItemModel* item : items)
        menu->add(item);
    // The menu has no owner until this constructor makes the new item its parent.
    return new MenuItemModel(item_config_t{.name = item_name, .title = title}, menu);
}

// The names and actions used here are a contract with the lookups elsewhere. A misspelt action
// makes perform return false and a misspelt name makes item() return null, and neither reports an
// error, so rename on both sides together.
MenuModel* build_menu_bar() {
    auto* bar = new MenuModel(QStringLiteral("mainMenu"), {});
    bar->add(submenu("applicationMenuItem", "applicationMenu", "Korvane",
                     {
                         command("checkForUpdates", "Check for Updates…", "checkForUpdates"),
                         command("enterCustomerCode", "Enter Customer Code…", "enterCustomerCode"),
                         command("changeSiteMenuItem", "Change Site…", "changeSite"),
                         command("showLogFilesInFinder", "Show Log Files", "showLogFilesInFinder"),
                         command("quitApplication", "Quit Korvane", "quitApplication", "Ctrl+Q"),
                     }));
    bar->add(
        submenu("sessionMenuItem", "sessionMenu", "Session",
                {
                    command("webDashboardMenuItem", "Web Dashboard", "visitWebDashboard", "Ctrl+D"),
                    command("closeSessionMenuItem", "Close Session", "closeSession", "Ctrl+W"),
                    toggle("showTaggingViewMenuItem", "Tagging View", "toggleTaggingView", "Ctrl+T"),
                    toggle("showPlaylistsViewMenuItem", "Playlists View", "togglePlaylistsView", "Ctrl+L"),
                    submenu("userInterfaceMenuItem", "userInterfaceMenu", "User Interface",
                            {
                                mode(0, "Standard", "Ctrl+1"),
                                mode(1, "Side Bar on the Right", "Ctrl+2"),
                                mode(2, "Side Bar on the Left", "Ctrl+3"),
                            }),
                    command("saveWindowState", "Save Window State", "saveWindowState", "Ctrl+Shift+S"),
                    command("restoreLastWindowState", "Restore Last Window State", "restoreLastWindowState",
                            "Ctrl+Shift+R"),
                }));
    bar->add(
        submenu("playbackMenuItem", "playbackMenu", "Playback",
                {
                    command("togglePlay", "Play / Pause", "togglePlay", "Ctrl+P"),
                    command("stepForward", "Step Forward", "stepForward", "Ctrl+Right"),
                    command("stepBackward", "Step Backward", "stepBackward", "Ctrl+Left"),
                    command("jumpForward", "Jump Forward", "jumpForward", "Ctrl+Shift+Right"),
                    command("jumpBackward", "Jump Backward", "jumpBackward", "Ctrl+Shift+Left"),
                    toggle("toggleSlowmotionMenuItem", "Slow Motion", "toggleSlowmotion", "Ctrl+Shift+M"),
                }));
    bar->add(submenu(
        "trackingMenuItem", "trackingMenu", "Tracking",
        {
            command("createResumeJoystickTrackMenuItem", "Create or Resume Joystick Track",
                    "createResumeJoystickTrack", "Ctrl+J"),
            submenu(
                "playerTrackingMenuItem", "playerTrackingMenu", "Player Tracking",
                {
                    toggle("playerTrackingToggleMarkersMenuItem", "Player Markers", "toggleAllPlayerMarkers"),
                    toggle("playerTrackingToggleLabelsMenuItem", "Player Labels", "toggleAllPlayerLabels"),
                    toggle("playerTrackingToggleMotionTrailsMenuItem", "Motion Trails", "toggleMotionTrails"),
                    command("playerTrackingSyncMenuItem", "Synchronise Tracking", "synchroniseTracking"),
                }),
        }));
    bar->add(
        submenu("developerMenuItem", "developerMenu", "Developer",
                {
                    toggle("showWorldCalibrationMenuItem", "World Calibration", "showWorldCalibration"),
                    toggle("showRawVideoMenuItem", "Raw Video", "toggleRawVideo"),
                    toggle("enableColorCorrectionMenuItem", "Colour Correction", "toggleColorCorrection"),
                    toggle("enableCrossfadeMenuItem", "Crossfade", "toggleCrossfade"),
                    toggle("enableClippingMenuItem", "Clipping", "toggleNoClip"),
                    toggle("showFPSMenuItem", "Frame Rate", "showFPS"),
                    toggle("showPTZMenuItem", "PTZ Overlay", "showPTZ"),
                }));
    // Empty only until the MainMenuModel constructor calls set_external_monitors, which puts the
    // placeholder in.
    bar->add(submenu("externalMonitorsMenuItem", "externalMonitorsMenu", "External Monitors", {}));
    return bar;
}

// An item comes before the contents of its submenu: the User Interface item is followed by its
// three modes, and only then by Save Window State.
void collect(MenuModel* menu, QVector<MenuItemModel*>& items) {
    for (MenuItemModel* item : menu->items()) {
        items.push_back(item);
        if (item->submenu())
            collect(item->submenu(), items);
    }
}

} // namespace

// The bar becomes a child of this object, so the whole tree is destroyed with it. connect_items
// wires just the items present at that moment; monitor items, made later, are wired where they are
// created.
MainMenuModel::MainMenuModel(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)), _menu_bar(build_menu_bar()) {
    _menu_bar->setParent(this);
    connect_items(_menu_bar);
    // An empty list equals the initial _monitors, so only the unset _monitors_shown lets this
    // first call through to add the placeholder.
    set_external_monitors({});
}

// Walks the tree recursively. The lambda reads the action from the sender at the time of the
// choice, and using this as context ends the connection when the model is destroyed.
void MainMenuModel::connect_items(MenuModel* menu) {
    for (MenuItemModel* item : menu->items()) {
        if (!item->action().isEmpty())
            connect(item, &MenuItemModel::triggered, this,
                    [this](MenuItemModel* sender) { perform(sender->action(), sender); });
        if (item->submenu())
            connect_items(item->submenu());
    }
}

// Searches the QObject tree recursively, which works because a menu is the parent of its items and
// an item the parent of its submenu. The match is by object name, so two items sharing a name
// would leave one of them unreachable.
MenuItemModel* MainMenuModel::item(const QString& name) const {
    return _menu_bar->findChild<MenuItemModel*>(name);
}

MenuModel* MainMenuModel::menu(const QString& name) const {
    // findChild looks at descendants only, so the bar itself has to be compared separately.
    return _menu_bar->objectName() == name ? _menu_bar : _menu_bar->findChild<MenuModel*>(name);
}

QVector<MenuItemModel*> MainMenuModel::all_items() const {
    QVector<MenuItemModel*> items;
    collect(_menu_bar, items);
    return items;
}

// True means the action is known, not that something happened: synchroniseTracking does nothing
// and still returns true. Without a sender, setUserInterface and toggleExternalMonitor change
// nothing, while a flip_and_post command skips the flip and still posts.
bool MainMenuModel::perform(const QString& action, MenuItemModel* sender) {
    if (action == QLatin1String("quitApplication")) {
        Q_EMIT quit_requested();
        return true;
    }
    if (action == QLatin1String("showLogFilesInFinder")) {
        Q_EMIT show_log_files_requested();
        return true;
    }
    if (action == QLatin1String("setUserInterface")) {
        if (sender)
            set_user_interface(sender);
        return true;
    }
    if (action == QLatin1String("toggleExternalMonitor")) {
        if (sender)
            toggle_external_monitor(sender);
        return true;
    }
    const auto found = commands().find(action);
    if (found == commands().end())
        return false;
    const command_t& command = found->second;
    if (command.effect == effect_t::nothing)
        return true;
    // A mixed check counts as off.
    if (command.effect == effect_t::flip_and_post && sender)
        sender->set_checked(!sender->checked());
    // Posted after the flip, so an observer that reads the item sees the new check. Choosing Raw
    // Video while it is off first sets it on, then posts toggleRawVideo.
    _config.center->post(command.notification);
    return true;
}

// Makes the mode items act as a radio group: all are cleared, then the sender is checked, so
// choosing the current mode again leaves it checked.
void MainMenuModel::set_user_interface(MenuItemModel* sender) {
    if (MenuModel* modes = menu(QStringLiteral("userInterfaceMenu")))
        for (MenuItemModel* item : modes->items())
            item->set_checked(false);
    sender->set_checked(true);
    // The old mode must be read before set_value overwrites it below, as the decision needs both.
    // Stored 0 and chosen 2 shows the tagging page, stored 1 and chosen 0 hides it, 1 to 2 makes
    // no call, and choosing 0 again while 0 is stored asks for hiding once more. A missing setting
    // counts as 0.
    const int stored = _config.settings->value(userInterfaceModeKey, 0).toInt();
    const int chosen = static_cast<int>(sender->tag());
    // Into a side-bar mode from the standard one the tagging page shows, back to it the page
    // hides; between the two side-bar modes it stays as it is.
    if ((stored == 0 || chosen == 0) && _config.set_tagging_view_visible)
        _config.set_tagging_view_visible(chosen != 0);
    // Stored before the notification goes out, so an observer that reads the setting gets the new
    // mode.
    _config.settings->set_value(userInterfaceModeKey, chosen);
    _config.center->post(NotificationNames::toggleUserInterfaceMode);
}

// The constructor does not call this, so no mode is checked until a caller does or the user
// chooses one. A stored number that matches no tag checks nothing.
void MainMenuModel::sync_user_interface_mode() {
    const int stored = _config.settings->value(userInterfaceModeKey, 0).toInt();
    if (MenuModel* modes = menu(QStringLiteral("userInterfaceMenu")))
        for (MenuItemModel* item : modes->items())
            if (item->tag() == stored)
                item->set_checked(true);
}

// Check and record change together, ahead of the signal. If the screen turns on as asked, the next
// list equals _monitors and the submenu stays; if it stays off, the list says false where the
// record says true, and the rebuild restores the unchecked item.
void MainMenuModel::toggle_external_monitor(MenuItemModel* sender) {
    const bool enabled = !sender->checked();
    sender->set_checked(enabled);
    // The next list rebuilds the submenu unless the screen really took the new state.
    for (external_monitor_t& monitor : _monitors)
        if (monitor.tag == sender->tag())
            monitor.enabled = enabled;
    Q_EMIT external_monitor_toggled(sender->tag(), enabled);
}

void MainMenuModel::set_external_monitors(const QVector<external_monitor_t>& monitors) {
    // The comparison covers names, enabled states, tags and their order, so a mere reordering also
    // rebuilds the submenu.
    if (_monitors_shown && monitors == _monitors)
        return;
    _monitors = monitors;
    _monitors_shown = true;
    std::vector<MenuItemModel*> items;
    if (monitors.isEmpty())
        items.push_back(new MenuItemModel(item_config_t{
            .name = "noExternalMonitors", .title = "No External Monitors found", .enabled = false}));
    for (const external_monitor_t& monitor : monitors) {
        // The tag makes the name unique within the list and identifies the screen when the item is
        // chosen: tag 7 gives externalMonitor7.
        auto* item = new MenuItemModel(item_config_t{.name = "externalMonitor" + QString::number(monitor.tag),
                                                     .title = monitor.name,
                                                     .action = "toggleExternalMonitor",
                                                     .checkable = true,
                                                     .tag = monitor.tag});
        item->set_checked(monitor.enabled);
        // connect_items ran once, at construction, so without this connection a new monitor item
        // would do nothing when chosen.
        connect(item, &MenuItemModel::triggered, this,
                [this](MenuItemModel* sender) { perform(sender->action(), sender); });
        items.push_back(item);
    }
    // Relies on build_menu_bar having made a menu of exactly this name. replace deletes the
    // previous items, so pointers to them must not be kept across this call.
    menu(QStringLiteral("externalMonitorsMenu"))->replace(items);
}

#include "moc_MainMenuModel.cpp"
