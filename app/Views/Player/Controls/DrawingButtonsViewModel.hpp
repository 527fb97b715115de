#pragma once

// The drawing toolbar's state over the open session model's tool menu: one row per tool with its
// glyph, font and whether it is active, and beside it the tool's sub-menu items (colour swatches
// from the setting "subMenu", undo and finish with their enabled rules) in the order taken when
// the toolbar appeared or the user-interface mode was last toggled. Presses go to the menu's
// tools; a disabled item ignores them. Rebuilt on every change of the session model, its modes,
// its view and the stored colours; whether the last shape can be finished is asked again every
// tenth of a second while a line tool is active, since the view does not announce it. Main thread
// only. QML's DrawingButtonsView draws it.

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "platform/foundation/notification_center.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <optional>
#include <vector>

class DrawingButtonsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    // Each tool as {name, fa_style, fa_unicode, is_active, placeholder, items}; each item as
    // {item, glyph, color, enabled}, in the order the row shows them.
    Q_PROPERTY(QVariantList tools READ tools NOTIFY changed)
    // Mode 1: the sub-menu column left of the tool column.
    Q_PROPERTY(bool sub_menu_first READ sub_menu_first NOTIFY changed)

public:
    static constexpr char16_t square = 0xF0C8;
    static constexpr char16_t undo = 0xF2EA;
    static constexpr char16_t check = 0xF00C;
    static constexpr char16_t placeholder = 0xF05E;

    struct item_t {
        SubMenuItem item;
        QString glyph;
        QColor color;
        bool enabled = false;
        friend bool operator==(const item_t&, const item_t&) = default;
    };
    struct tool_t {
        QString name;
        QString fa_style;
        QString fa_unicode;
        bool is_active = false;
        // No sub-menu items: the row only keeps its height.
        bool placeholder = false;
        std::vector<item_t> items;
        friend bool operator==(const tool_t&, const tool_t&) = default;
    };

    explicit DrawingButtonsViewModel(QObject* parent = nullptr);
    ~DrawingButtonsViewModel() override;

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    QVariantList tools() const;
    const std::vector<tool_t>& tool_rows() const { return _tools; }
    bool sub_menu_first() const { return _sub_menu_first; }

    Q_INVOKABLE void press(const QString& name);
    Q_INVOKABLE void press_item(const QString& name, int item);
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void follow_player();
    // The items' order: reversed while the mode is 1, read now.
    void take_order();
    Player* player() const;

    QPointer<DataStore> _store;
    QPointer<Player> _player;
    std::vector<QMetaObject::Connection> _player_connections;
    platform::notification_center_t* _center = nullptr;
    std::optional<platform::notification_center_t::observer_id_t> _observer;
    QTimer _finishable_poll;
    bool _reversed = false;
    bool _sub_menu_first = false;
    std::vector<tool_t> _tools;
};
