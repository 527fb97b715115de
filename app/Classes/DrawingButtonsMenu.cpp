/*
 * Builds the row of drawing tools from one fixed table, giving each button callbacks that look up
 * the current Player when they run. Presses arrive by tool name or through a button and end in
 * calls on that Player. A submenu press also records the active tool and item, and a colour from
 * the picker is then filed under that pair in _state and written to the settings, so the submenu
 * press has to come first. The colour getters read the settings and not _state.
 */
#include "app/Classes/DrawingButtonsMenu.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/HexColor.hpp"
#include "app/Classes/Player.hpp"

namespace {

// The kind decides what mode is compared with and passed to: the player's pan mode for drag, its
// tap mode for tap. The two number ranges are separate, so arrow and player_marker can both use 2.
// Clear and undo ignore their 0.
struct tool_t {
    const char* name;
    const char* fa_style;
    char16_t code_point;
    enum class kind_t { clear, undo, drag, tap } kind;
    int mode;
    std::vector<SubMenuItem> submenu;
};

// Row order matters: drawing_buttons() offers the first 3, 7 or 9 rows, so a row added or moved
// changes which tools need a calibration or tracking, and the counts there must follow.
const std::vector<tool_t>& tools() {
    using K = tool_t::kind_t;
    static const std::vector<tool_t> table{
        {"clear", "solid", 0xF05E, K::clear, 0, {}},
        {"undo", "solid", 0xF2EA, K::undo, 0, {}},
        {"sketch", "solid", 0xF303, K::drag, 1, {SubMenuItem::PrimaryColor}},
        {"rectangle", "regular", 0xF0C8, K::drag, 4, {SubMenuItem::PrimaryColor}},
        {"circle", "regular", 0xF111, K::drag, 5, {SubMenuItem::PrimaryColor}},
        {"arrow", "solid", 0xF061, K::drag, 2, {SubMenuItem::PrimaryColor}},
        {"player_marker",
         "solid",
         0xF21D,
         K::tap,
         2,
         {SubMenuItem::PrimaryColor, SubMenuItem::SecondaryColor}},
        {"connected_lines", "solid", 0xF542, K::tap, 3, {SubMenuItem::PrimaryColor, SubMenuItem::Finish}},
        {"polygon", "solid", 0xF248, K::tap, 4, {SubMenuItem::PrimaryColor, SubMenuItem::Finish}},
    };
    return table;
}

bool is_color_item(SubMenuItem item) {
    return item == SubMenuItem::PrimaryColor || item == SubMenuItem::SecondaryColor;
}

} // namespace

void DrawingButton::submenu_item_pressed(SubMenuItem item, bool selected) const {
    // A button filled in by hand may have no data_store, and the store may hold no Player; both
    // end here.
    auto* player = data_store ? qobject_cast<Player*>(data_store->player()) : nullptr;
    if (!player)
        return;
    // The menu takes the tool by value: the list it came from is made anew on every call.
    player->drawing_buttons_menu()->submenu_item_pressed(std::make_shared<DrawingButton>(*this), item,
                                                         selected);
}

DrawingButtonsMenu::DrawingButtonsMenu(DataStore& data_store, QObject* parent)
    : QObject(parent), _data_store(data_store) {
    // Only a map is accepted; a missing setting or one of another type leaves _state empty.
    const QVariant stored = _data_store.settings().value(settingsKey);
    if (stored.typeId() == QMetaType::QVariantMap)
        _state = stored.toMap();
}

Player* DrawingButtonsMenu::current_player() const {
    return qobject_cast<Player*>(_data_store.player());
}

std::vector<std::shared_ptr<DrawingButton>> DrawingButtonsMenu::drawing_buttons() const {
    std::vector<std::shared_ptr<DrawingButton>> buttons;
    Player* player = current_player();
    if (!player)
        return buttons;
    std::size_t count = 3;
    SessionPlayer* session = player->session_player();
    // Without a valid view the calibration is not consulted and the count stays 3. With both, 7
    // ends the row at player_marker, and tracking adds connected_lines and polygon.
    if (player->has_valid_view() && session && session->hasFieldCalibration())
        count = session->hasPlayerTracking() ? 9 : 7;
    // The callbacks capture the store's address and not this menu, so a button may outlive the
    // menu but not the DataStore.
    DataStore* store = &_data_store;
    // Every test and press finds the state's model of the moment it runs.
    auto current = [store] { return qobject_cast<Player*>(store->player()); };
    for (std::size_t i = 0; i < count; ++i) {
        const tool_t& tool = tools()[i];
        auto button = std::make_shared<DrawingButton>();
        button->name = QString::fromLatin1(tool.name);
        button->fa_style = QString::fromLatin1(tool.fa_style);
        // A single QChar holds one UTF-16 unit, so the table's code points must stay at or below
        // 0xFFFF.
        button->fa_unicode = QString(QChar(tool.code_point));
        button->submenu_items = tool.submenu;
        button->data_store = store;
        const int mode = tool.mode;
        if (tool.kind == tool_t::kind_t::clear || tool.kind == tool_t::kind_t::undo) {
            const auto operation =
                tool.kind == tool_t::kind_t::clear ? &Player::clear_all_shapes : &Player::undo_last_shape;
            button->is_active = [] { return false; };
            button->button_pressed = [current, operation] {
                if (Player* p = current(); p && p->has_valid_view())
                    (p->*operation)();
            };
        } else {
            const bool tap = tool.kind == tool_t::kind_t::tap;
            button->is_active = [current, mode, tap] {
                Player* p = current();
                // With no current player the tool counts as inactive.
                return p && (tap ? p->view_tap_mode() : p->pan_mode()) == mode;
            };
            button->button_pressed = [current, mode, tap] {
                if (Player* p = current(); p && tap)
                    p->some_draw_button_pressed_for_tap_mode(mode);
                else if (p)
                    p->some_draw_button_pressed_for_pan_mode(mode);
            };
        }
        buttons.push_back(std::move(button));
    }
    return buttons;
}

// The active tool and item are recorded and signalled before the player is checked, so they change
// even without a valid view. Colour items toggle the picker and stop there; other items close it
// and go on to sub_menu_action.
void DrawingButtonsMenu::submenu_item_pressed(const std::shared_ptr<DrawingButton>& parent, SubMenuItem item,
                                              bool selected) {
    _active_drawing_button = parent;
    Q_EMIT active_drawing_buttonChanged();
    _active_submenu_item = item;
    Q_EMIT active_submenu_itemChanged();
    Player* player = current_player();
    if (!player || !player->has_valid_view())
        return;
    if (is_color_item(item)) {
        player->set_is_color_picker_dialog_shown(!player->is_color_picker_dialog_shown());
        return;
    }
    player->set_is_color_picker_dialog_shown(false);
    player->sub_menu_action(item, selected);
}

void DrawingButtonsMenu::color_picker_value_changed(const QString& hex) {
    if (!_active_drawing_button || !_active_submenu_item || !is_color_item(*_active_submenu_item))
        return;
    const QString& name = _active_drawing_button->name;
    // value() returns a copy, empty for a tool with no entry yet, so the changed entry has to be
    // inserted back. Starting from the old entry keeps the tool's other colour: a new secondary
    // for player_marker leaves its primary alone.
    QVariantMap entry = _state.value(name).toMap();
    entry.insert(submenu_item_to_string(*_active_submenu_item), hex);
    _state.insert(name, entry);
    _data_store.settings().set_value(settingsKey, _state);
    Q_EMIT stateChanged();
}

QColor DrawingButtonsMenu::stored_color(const DrawingButton& button, SubMenuItem item,
                                        QColor fallback) const {
    // Read afresh: another session's menu may have chosen it since.
    const QVariant stored = _data_store.settings().value(settingsKey);
    // The fallback serves a missing or wrongly typed value at each level. Text of any content goes
    // to hex_to_color, which has no failure result.
    if (stored.typeId() != QMetaType::QVariantMap)
        return fallback;
    const QVariant entry = stored.toMap().value(button.name);
    if (entry.typeId() != QMetaType::QVariantMap)
        return fallback;
    const QVariant text = entry.toMap().value(submenu_item_to_string(item));
    return text.typeId() == QMetaType::QString ? hex_to_color(text.toString()) : fallback;
}

QColor DrawingButtonsMenu::get_primary_color(const DrawingButton& button) const {
    return stored_color(button, SubMenuItem::PrimaryColor, QColor(255, 0, 0));
}

QColor DrawingButtonsMenu::get_secondary_color(const DrawingButton& button) const {
    return stored_color(button, SubMenuItem::SecondaryColor, QColor(255, 255, 255));
}

// Searches only the tools offered at this moment, so "polygon" gives null while there is no player
// tracking.
std::shared_ptr<DrawingButton> DrawingButtonsMenu::button_named(const QString& name) const {
    for (auto& button : drawing_buttons())
        if (button->name == name)
            return button;
    return nullptr;
}

QVariantList DrawingButtonsMenu::buttons() const {
    QVariantList list;
    for (const auto& button : drawing_buttons()) {
        QVariantList items;
        for (SubMenuItem item : button->submenu_items)
            items.push_back(int(item));
        // is_active is evaluated here, so the list is a snapshot and has to be fetched again after
        // a mode change.
        list.push_back(QVariantMap{{QStringLiteral("name"), button->name},
                                   {QStringLiteral("fa_style"), button->fa_style},
                                   {QStringLiteral("fa_unicode"), button->fa_unicode},
                                   {QStringLiteral("is_active"), button->is_active()},
                                   {QStringLiteral("submenu_items"), items}});
    }
    return list;
}

void DrawingButtonsMenu::press(const QString& name) {
    if (const auto button = button_named(name))
        button->button_pressed();
}

void DrawingButtonsMenu::press_submenu_item(const QString& name, int item, bool selected) {
    // Bounds the plain int, both ends included, before it is cast to the enum.
    if (item < int(SubMenuItem::Undo) || item > int(SubMenuItem::BlobArrow))
        return;
    if (const auto button = button_named(name))
        submenu_item_pressed(button, SubMenuItem(item), selected);
}

QColor DrawingButtonsMenu::primary_color(const QString& name) const {
    // The lookup uses only the name, so a bare button will do, and the colour can be read even for
    // a tool not offered now.
    DrawingButton button;
    button.name = name;
    return get_primary_color(button);
}

QColor DrawingButtonsMenu::secondary_color(const QString& name) const {
    DrawingButton button;
    button.name = name;
    return get_secondary_color(button);
}

#include "moc_DrawingButtonsMenu.cpp"
