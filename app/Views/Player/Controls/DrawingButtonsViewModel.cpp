/*
 * Copies the open player's tool menu into plain rows for QML and sends presses back to that menu.
 * Setting the store leads to `follow_player` and from there to `refresh`; the signals, the mode
 * notification and the poll timer all end in `refresh` too. It builds a complete new list and
 * publishes it only when something differs from the last one. `tools` converts those stored rows
 * on request, and `press_item` checks a press against them, so what can be pressed is what was
 * last published.
 */
#include "app/Views/Player/Controls/DrawingButtonsViewModel.hpp"

#include "app/Extensions/NotificationNames.hpp"

#include <QVariantMap>

#include <algorithm>

namespace {

// The tools whose Finish item can be enabled; for another name it stays disabled.
bool finishes_shapes(const QString& name) {
    return name == QLatin1String("connected_lines") || name == QLatin1String("polygon") ||
           name == QLatin1String("curve");
}

} // namespace

DrawingButtonsViewModel::DrawingButtonsViewModel(QObject* parent) : QObject(parent) {
    // Only the interval is set here: `refresh` starts and stops the timer as the active tool
    // requires.
    _finishable_poll.setInterval(100);
    connect(&_finishable_poll, &QTimer::timeout, this, &DrawingButtonsViewModel::refresh);
}

DrawingButtonsViewModel::~DrawingButtonsViewModel() {
    // The observer's callback captures `this`, so its registration has to end before the object
    // does.
    if (_center && _observer)
        _center->remove_observer(*_observer);
}

// A stored player of another type counts as none, since the cast then gives null.
Player* DrawingButtonsViewModel::player() const {
    return _store ? qobject_cast<Player*>(_store->player()) : nullptr;
}

void DrawingButtonsViewModel::set_data_store(DataStore* store) {
    if (_store == store)
        return;
    // Drops every connection from the old store to this object, so a later change there cannot
    // rebuild the rows. The notification observer is not a Qt connection and is removed
    // separately.
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    if (_center && _observer)
        _center->remove_observer(*_observer);
    _observer.reset();
    _center = nullptr;
    _store = store;
    if (_store) {
        connect(_store, &DataStore::playerChanged, this, &DrawingButtonsViewModel::follow_player);
        // This signal only refreshes: `sub_menu_first` follows the mode at once, while the order
        // of the items waits for the notification below.
        connect(_store, &DataStore::user_interface_modeChanged, this, &DrawingButtonsViewModel::refresh);
        _center = &_store->center();
        // The poster stores the new mode before it posts.
        _observer = _center->add_observer(NotificationNames::toggleUserInterfaceMode, nullptr, this,
                                          [this](const platform::notification_t&) {
                                              // The order comes first because `refresh` reads
                                              // `_reversed` while it builds the rows.
                                              take_order();
                                              refresh();
                                          });
    }
    Q_EMIT data_storeChanged();
    // Taken before `follow_player`, whose closing `refresh` already needs the new store's order.
    take_order();
    follow_player();
}

void DrawingButtonsViewModel::take_order() {
    _reversed = _store && _store->user_interface_mode() == DataStore::UserInterfaceMode::Mode1;
}

void DrawingButtonsViewModel::follow_player() {
    Player* next = player();
    // The connections come from up to three objects (the player, its menu and its session player),
    // so each is kept and cut one by one. Without this a repeated call for the same player would
    // leave every signal connected twice.
    for (const auto& connection : _player_connections)
        disconnect(connection);
    _player_connections.clear();
    _player = next;
    if (next) {
        for (auto signal : {&Player::pan_modeChanged, &Player::tap_modeChanged, &Player::playerviewChanged,
                            &Player::loading_stateChanged})
            _player_connections.push_back(connect(next, signal, this, &DrawingButtonsViewModel::refresh));
        _player_connections.push_back(connect(next->drawing_buttons_menu(), &DrawingButtonsMenu::stateChanged,
                                              this, &DrawingButtonsViewModel::refresh));
        // Queued, so `refresh` runs later from this object's event loop and not inside the
        // emission, whichever thread emits.
        if (SessionPlayer* session = next->session_player())
            // Player tracking comes with the first tracking frame.
            _player_connections.push_back(connect(session, &SessionPlayer::currentTrackingDataFrameChanged,
                                                  this, &DrawingButtonsViewModel::refresh,
                                                  Qt::QueuedConnection));
    }
    refresh();
}

// Builds the rows aside and swaps them in at the end. Without a player the list stays empty, which
// clears the toolbar and stops the poll.
void DrawingButtonsViewModel::refresh() {
    std::vector<tool_t> next;
    Player* current = _player;
    bool polls = false;
    if (current) {
        DrawingButtonsMenu* menu = current->drawing_buttons_menu();
        const bool valid = current->has_valid_view();
        for (const auto& button : menu->drawing_buttons()) {
            tool_t tool;
            tool.name = button->name;
            tool.fa_style = button->fa_style;
            tool.fa_unicode = button->fa_unicode;
            tool.is_active = button->is_active();
            // Judged on the menu's own list, before the loop below leaves out Fill and BlobArrow.
            tool.placeholder = button->submenu_items.empty();
            for (SubMenuItem entry : button->submenu_items) {
                // Starts white and enabled. The swatches replace only the colour, Undo and Finish
                // only the enabled flag.
                item_t item{entry, {}, QColor(255, 255, 255), true};
                switch (entry) {
                case SubMenuItem::PrimaryColor:
                    item.glyph = QString(QChar(square));
                    item.color = menu->get_primary_color(*button);
                    break;
                case SubMenuItem::SecondaryColor:
                    item.glyph = QString(QChar(square));
                    item.color = menu->get_secondary_color(*button);
                    break;
                case SubMenuItem::Undo: {
                    item.glyph = QString(QChar(undo));
                    const SessionPlayer* session = current->session_player();
                    const auto curve = valid && button->name == QLatin1String("curve") && session
                                           ? session->getLastCurve()
                                           : std::nullopt;
                    // Undo needs an unfinished curve with at least one point: three points and not
                    // done enables it, while a finished curve, an empty one or no curve disables
                    // it.
                    item.enabled = curve && !curve->points.empty() && !curve->is_done();
                    break;
                }
                case SubMenuItem::Finish:
                    item.glyph = QString(QChar(check));
                    // The order of the tests matters: the player is asked about its last shape
                    // only with a valid view and a line tool.
                    item.enabled = valid && finishes_shapes(button->name) && current->last_shape_finishable();
                    // Set even while the item is disabled, because the poll is what notices that
                    // it has become enabled. One active tool with a Finish item is enough.
                    polls = polls || tool.is_active;
                    break;
                case SubMenuItem::Fill:
                case SubMenuItem::BlobArrow:
                    // Continues the loop over the items, not the switch, so these entries never
                    // reach the `push_back` below.
                    continue;
                }
                tool.items.push_back(std::move(item));
            }
            // Primary colour, secondary colour, undo becomes undo, secondary colour, primary
            // colour.
            if (_reversed)
                std::reverse(tool.items.begin(), tool.items.end());
            next.push_back(std::move(tool));
        }
    }
    // Starting a running QTimer begins its interval again, so refreshes arriving faster than every
    // 100 ms would keep putting off the timeout.
    if (polls && !_finishable_poll.isActive())
        _finishable_poll.start();
    else if (!polls)
        _finishable_poll.stop();
    // Read afresh on each refresh, unlike `_reversed`, which keeps its value until `take_order`
    // runs.
    const bool first = _store && _store->user_interface_mode() == DataStore::UserInterfaceMode::Mode1;
    // Keeps the ten polls a second from making QML rebuild the toolbar when nothing has changed.
    if (next == _tools && first == _sub_menu_first)
        return;
    _tools = std::move(next);
    _sub_menu_first = first;
    Q_EMIT changed();
}

QVariantList DrawingButtonsViewModel::tools() const {
    QVariantList list;
    for (const tool_t& tool : _tools) {
        QVariantList items;
        // The item goes out as an int, the same number `press_item` expects back.
        for (const item_t& item : tool.items)
            items.push_back(QVariantMap{{QStringLiteral("item"), int(item.item)},
                                        {QStringLiteral("glyph"), item.glyph},
                                        {QStringLiteral("color"), item.color},
                                        {QStringLiteral("enabled"), item.enabled}});
        list.push_back(QVariantMap{{QStringLiteral("name"), tool.name},
                                   {QStringLiteral("fa_style"), tool.fa_style},
                                   {QStringLiteral("fa_unicode"), tool.fa_unicode},
                                   {QStringLiteral("is_active"), tool.is_active},
                                   {QStringLiteral("placeholder"), tool.placeholder},
                                   {QStringLiteral("items"), items}});
    }
    return list;
}

void DrawingButtonsViewModel::press(const QString& name) {
    if (Player* current = _player)
        current->drawing_buttons_menu()->press(name);
    refresh();
}

void DrawingButtonsViewModel::press_item(const QString& name, int item) {
    Player* current = _player;
    if (!current)
        return;
    // Searches the published rows, so an unknown tool, an item left out of the row or a disabled
    // one ends here without reaching the menu.
    const auto tool =
        std::find_if(_tools.begin(), _tools.end(), [&](const tool_t& t) { return t.name == name; });
    if (tool == _tools.end())
        return;
    const auto entry = std::find_if(tool->items.begin(), tool->items.end(),
                                    [&](const item_t& i) { return int(i.item) == item; });
    if (entry == tool->items.end() || !entry->enabled)
        return;
    // Passes the caller's arguments and nothing from `tool` or `entry`: the menu's `stateChanged`
    // can run `refresh` during this call and replace `_tools`, which both point into.
    current->drawing_buttons_menu()->press_submenu_item(name, item, false);
    refresh();
}

#include "moc_DrawingButtonsViewModel.cpp"
