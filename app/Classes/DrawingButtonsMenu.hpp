#pragma once

// The drawing tools a session offers beside its player view: clear, undo and sketch always,
// the shape tools once the view has a field calibration, the line tools once it also has player
// tracking. A tool acts on the state's current session model each time it is used, never on the
// one it was built for, and its colours live in the setting "subMenu" (tool -> item -> "#RRGGBB"),
// which the player view reads when it makes a shape. Main thread only.

#include "Classes/Utilities.hpp"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DataStore;
class Player;

struct DrawingButton {
    QString name;
    // The icon font's face: "brands", "regular" or "solid".
    QString fa_style;
    QString fa_unicode;
    std::function<bool()> is_active;
    std::function<void()> button_pressed;
    std::vector<SubMenuItem> submenu_items;
    DataStore* data_store = nullptr;

    // Through the current session model's menu, with this tool as parent; none: nothing.
    void submenu_item_pressed(SubMenuItem item, bool selected) const;

    friend bool operator==(const DrawingButton& a, const DrawingButton& b) { return a.name == b.name; }
};

class DrawingButtonsMenu : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QString active_drawing_button READ active_drawing_button_name NOTIFY active_drawing_buttonChanged)
    Q_PROPERTY(int active_submenu_item READ active_submenu_item_value NOTIFY active_submenu_itemChanged)
    Q_PROPERTY(QVariantMap state READ state NOTIFY stateChanged)

public:
    static constexpr const char* settingsKey = "subMenu";

    explicit DrawingButtonsMenu(DataStore& data_store, QObject* parent = nullptr);

    // Made anew on each call; empty while the state holds no session model.
    std::vector<std::shared_ptr<DrawingButton>> drawing_buttons() const;
    void submenu_item_pressed(const std::shared_ptr<DrawingButton>& parent, SubMenuItem item, bool selected);
    // From the colour picker: the colour chosen for the active colour item.
    Q_INVOKABLE void color_picker_value_changed(const QString& hex);
    QColor get_primary_color(const DrawingButton& button) const;
    QColor get_secondary_color(const DrawingButton& button) const;

    // For the tool row: the tools as {name, fa_style, fa_unicode, is_active, submenu_items}, and
    // presses by name.
    Q_INVOKABLE QVariantList buttons() const;
    Q_INVOKABLE void press(const QString& name);
    Q_INVOKABLE void press_submenu_item(const QString& name, int item, bool selected);
    Q_INVOKABLE QColor primary_color(const QString& name) const;
    Q_INVOKABLE QColor secondary_color(const QString& name) const;

    const std::shared_ptr<DrawingButton>& active_drawing_button() const { return _active_drawing_button; }
    std::optional<SubMenuItem> active_submenu_item() const { return _active_submenu_item; }
    QVariantMap state() const { return _state; }

Q_SIGNALS:
    void active_drawing_buttonChanged();
    void active_submenu_itemChanged();
    void stateChanged();

private:
    QString active_drawing_button_name() const {
        return _active_drawing_button ? _active_drawing_button->name : QString();
    }
    int active_submenu_item_value() const { return _active_submenu_item ? int(*_active_submenu_item) : -1; }
    std::shared_ptr<DrawingButton> button_named(const QString& name) const;
    QColor stored_color(const DrawingButton& button, SubMenuItem item, QColor fallback) const;
    Player* current_player() const;

    DataStore& _data_store;
    std::shared_ptr<DrawingButton> _active_drawing_button;
    std::optional<SubMenuItem> _active_submenu_item;
    QVariantMap _state;
};
