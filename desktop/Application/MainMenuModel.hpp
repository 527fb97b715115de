#pragma once

// The main menu: every command of the application with its items, found by their outlet (or
// action) names, and what each command does. Most commands post one notification on the
// centre, with no sender and no user info; a toggle flips its item's check first (not on → on,
// on → off). The application state's once-a-second sync writes the outlets' states; the window
// side shows the tree (`menu_bar`) and connects the requests it cannot post:
//
//   connect(&menu, &MainMenuModel::quit_requested, &handshake, &QuitHandshake::quit);
//   connect(&menu, &MainMenuModel::show_log_files_requested, ...);   // LogCapture::show_log_files

#include "desktop/Application/MenuItemModel.hpp"
#include "desktop/Application/MenuModel.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class MainMenuModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(MenuModel* menuBar READ menu_bar CONSTANT)

public:
    struct config_t {
        platform::notification_center_t* center = &platform::notification_center_t::default_center();
        std::shared_ptr<platform::settings_store_t> settings = platform::settings_store_t::shared();
        // Shows or hides the open session's tagging page; does nothing while no session is open.
        std::function<void(bool visible)> set_tagging_view_visible;
    };

    struct external_monitor_t {
        QString name;
        bool enabled = false;
        qint64 tag = 0;
        bool operator==(const external_monitor_t&) const = default;
    };

    explicit MainMenuModel(config_t config, QObject* parent = nullptr);

    MenuModel* menu_bar() const { return _menu_bar; }
    // The item or menu of that outlet or action name; none for an unknown name.
    Q_INVOKABLE MenuItemModel* item(const QString& name) const;
    Q_INVOKABLE MenuModel* menu(const QString& name) const;
    // Every item of the tree, depth first.
    QVector<MenuItemModel*> all_items() const;

    // Runs the command of that action name as if the item had been chosen; false for an unknown
    // action.
    bool perform(const QString& action, MenuItemModel* sender);

    // Checks the user-interface items whose tag is the stored mode; the others stay as they are.
    void sync_user_interface_mode();
    // One item per monitor (title its name, checked when enabled, its tag), or one disabled "No
    // External Monitors found"; an unchanged list leaves the menu alone.
    void set_external_monitors(const QVector<external_monitor_t>& monitors);

    static constexpr const char* userInterfaceModeKey = "user_interface_mode";

Q_SIGNALS:
    void quit_requested();
    void show_log_files_requested();
    void external_monitor_toggled(qint64 tag, bool enabled);

private:
    void set_user_interface(MenuItemModel* sender);
    void toggle_external_monitor(MenuItemModel* sender);
    void connect_items(MenuModel* menu);

    config_t _config;
    MenuModel* _menu_bar;
    QVector<external_monitor_t> _monitors;
    bool _monitors_shown = false;
};
