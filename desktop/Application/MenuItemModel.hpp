#pragma once

// One item of the main menu as the menu bar shows it: title, key sequence, the states the
// application state keeps in step (enabled, check, visible) and the tag. A setter signals only a
// real change, so that a once-a-second sync never disturbs an open menu.

#include "desktop/Application/MenuModel.hpp"

#include <QObject>
#include <QString>

class MenuItemModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString shortcut READ shortcut WRITE set_shortcut NOTIFY shortcutChanged)
    Q_PROPERTY(QString shortcutText READ shortcut_text NOTIFY shortcutChanged)
    Q_PROPERTY(QString action READ action CONSTANT)
    Q_PROPERTY(bool checkable READ checkable CONSTANT)
    Q_PROPERTY(qint64 tag READ tag WRITE set_tag NOTIFY tagChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE set_enabled NOTIFY enabledChanged)
    Q_PROPERTY(int checkState READ check_state WRITE set_check_state NOTIFY checkStateChanged)
    Q_PROPERTY(bool checked READ checked NOTIFY checkStateChanged)
    Q_PROPERTY(bool visible READ visible WRITE set_visible NOTIFY visibleChanged)
    Q_PROPERTY(MenuModel* submenu READ submenu CONSTANT)

public:
    // Qt::CheckState's values, so a check box can show all three.
    enum class Check { off = 0, mixed = 1, on = 2 };

    struct config_t {
        // The outlet's name where the menu has one, else the action's.
        QString name;
        QString title;
        // A key sequence in Qt's portable text form ("Ctrl+Q"); empty for none.
        QString shortcut;
        // The command it runs; empty for an item that only opens its submenu.
        QString action;
        bool checkable = false;
        // Wide enough for an external monitor's tag.
        qint64 tag = 0;
        bool enabled = true;
    };

    // The item owns its submenu.
    MenuItemModel(config_t config, MenuModel* submenu = nullptr, QObject* parent = nullptr);

    QString title() const { return _config.title; }
    QString shortcut() const { return _config.shortcut; }
    // The key as the menu shows it, in the desktop's words (QKeySequence's native text).
    QString shortcut_text() const;
    QString action() const { return _config.action; }
    bool checkable() const { return _config.checkable; }
    MenuModel* submenu() const { return _submenu; }

    qint64 tag() const { return _tag; }
    bool enabled() const { return _enabled; }
    Check check() const { return _check; }
    int check_state() const { return static_cast<int>(_check); }
    bool checked() const { return _check == Check::on; }
    bool visible() const { return _visible; }

    // A named shortcut bound to the item changed; main thread only.
    void set_shortcut(const QString& shortcut);
    void set_tag(qint64 tag);
    void set_enabled(bool enabled);
    void set_check(Check check);
    void set_check_state(int state);
    void set_checked(bool checked) { set_check(checked ? Check::on : Check::off); }
    void set_visible(bool visible);

    // The user chose the item.
    Q_INVOKABLE void trigger();

Q_SIGNALS:
    void shortcutChanged();
    void tagChanged();
    void enabledChanged();
    void checkStateChanged();
    void visibleChanged();
    void triggered(MenuItemModel* item);

private:
    config_t _config;
    MenuModel* _submenu;
    qint64 _tag;
    bool _enabled;
    Check _check = Check::off;
    bool _visible = true;
};
