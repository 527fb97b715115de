/*
 * Records a key combination for one named shortcut and keeps the shown text in step with the
 * registry. begin() and end() go through setRecording, which also pauses and resumes the
 * registry's shortcuts. While recording, handleKey sorts each key into control keys, refusals and
 * candidates; a candidate must be a known key and free of menu and system conflicts before it is
 * shown, stored and reported. Changes made elsewhere arrive as notifications and refresh the text.
 * The registry and the notification center must be set in the config, while the hot keys, the menu
 * and the callback may be absent.
 */
#include "desktop/Application/KeyboardShortcuts/RecorderCocoa.hpp"

#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/KeySymbols.hpp"
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"
#include "desktop/Application/MenuItemModel.hpp"
#include "platform/carbon/qt_key_symbol.hpp"
#include "platform/foundation/notification_center.hpp"

#include <QRectF>

#include <unordered_map>

namespace KeyboardShortcuts {

namespace {

bool isFunctionKey(int key) {
    return key >= Qt::Key_F1 && key <= Qt::Key_F35;
}

std::optional<Key> keyOfSymbol(std::uint32_t symbol) {
    static const std::unordered_map<std::uint32_t, Key> table = [] {
        std::unordered_map<std::uint32_t, Key> map;
        // Inverts keySymbol over the codes 0 to 127; a key with a code beyond that range could not
        // be recorded. emplace keeps the lowest code if two share a symbol.
        for (std::int64_t code = 0; code < 128; ++code)
            if (const auto s = keySymbol(Key{code}))
                map.emplace(*s, Key{code});
        return map;
    }();
    const auto found = table.find(platform::unshifted_key_symbol(symbol));
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

// Leaves out Qt::KeypadModifier on purpose of the tests below: a keypad key pressed alone still
// counts as pressed without modifiers.
constexpr int anyModifier = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

std::optional<Shortcut> RecorderCocoa::shortcutOf(int key, int modifiers, quint32 keysym) {
    // The X symbol is tried first; the Qt key serves when the symbol is 0 or matches no key in the
    // table.
    std::optional<Key> found = keysym ? keyOfSymbol(keysym) : std::nullopt;
    if (!found)
        if (const auto symbol = platform::key_symbol_of_qt_key(key))
            found = keyOfSymbol(*symbol);
    if (!found)
        return std::nullopt;
    ModifierFlags flags;
    if (modifiers & Qt::ControlModifier)
        flags.rawValue |= ModifierFlags::command;
    if (modifiers & Qt::AltModifier)
        flags.rawValue |= ModifierFlags::option;
    if (modifiers & Qt::ShiftModifier)
        flags.rawValue |= ModifierFlags::shift;
    return Shortcut(*found, flags);
}

RecorderCocoa::RecorderCocoa(config_t config, Name name, on_change_t onChange, QObject* parent)
    : QObject(parent), _config(config), _name(std::move(name)), _onChange(std::move(onChange)) {
    setObjectName(QStringLiteral("RecorderCocoa"));
    showStored();
    _config.center->add_observer(Registry::shortcutByNameDidChange, nullptr, this,
                                 [this](const platform::notification_t& notification) {
                                     // Compares with the current _name and not a captured copy, so
                                     // the one observer keeps working after setShortcutName.
                                     if (notification.user_info.value(QStringLiteral("name")).toString() ==
                                         _name.rawValue)
                                         showStored();
                                 });
}

RecorderCocoa::~RecorderCocoa() {
    // Else every shortcut would stay dead after a field destroyed while recording.
    if (_recording)
        _config.registry->setPaused(false);
}

QString RecorderCocoa::placeholder() const {
    return _recording ? QStringLiteral("press_shortcut") : QStringLiteral("record_shortcut");
}

void RecorderCocoa::setShortcutName(const Name& name) {
    // Names are equal by rawValue alone, so a name that differs only in its default shortcut is
    // ignored here.
    if (name == _name)
        return;
    _name = name;
    showStored();
    // The text changes at once, but recording ends from the event loop, and only if it is still on
    // by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_recording) {
                end();
                Q_EMIT focusReleased();
            }
        },
        Qt::QueuedConnection);
}

void RecorderCocoa::showStored() {
    const auto shortcut = _config.registry->getShortcut(_name);
    setText(shortcut ? shortcut->description() : QString());
}

void RecorderCocoa::setText(const QString& text) {
    _text = text;
    Q_EMIT textChanged();
}

void RecorderCocoa::setRecording(bool recording) {
    // Makes repeated calls harmless: the registry is paused or resumed once per real change, and a
    // focus loss after end() emits nothing more.
    if (recording == _recording)
        return;
    _recording = recording;
    _config.registry->setPaused(recording);
    Q_EMIT recordingChanged();
}

void RecorderCocoa::begin() {
    setRecording(true);
}

void RecorderCocoa::end() {
    setRecording(false);
}

void RecorderCocoa::clear() {
    setText(QString());
    // With nothing stored the registry is left alone, but the callback still runs with an empty
    // value.
    if (_config.registry->getShortcut(_name))
        _config.registry->setShortcut(std::nullopt, _name);
    if (_onChange)
        _onChange(std::nullopt);
    // Recording goes on.
    begin();
}

bool RecorderCocoa::handleMouseUp(QPointF point, QSizeF size) {
    if (!_recording)
        return false;
    // Allows a margin of 3 around the field: at a width of 130, a release at x = 132 keeps
    // recording and one at x = 134 ends it. The click counts as handled either way.
    if (!QRectF(QPointF(0, 0), size).adjusted(-3, -3, 3, 3).contains(point)) {
        end();
        Q_EMIT focusReleased();
    }
    return true;
}

// The order of the tests matters: the keys that leave or clear the field must be caught before the
// modifier rule, which would otherwise answer them with a beep.
bool RecorderCocoa::handleKey(int key, int modifiers, quint32 keysym) {
    if (!_recording)
        return false;
    // A modifier going down is not a key of its own: wait for the key it modifies.
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        break;
    }
    const bool plain = (modifiers & anyModifier) == 0;
    if (plain && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        end();
        Q_EMIT focusReleased();
        // Tab is passed on, unlike Escape below, so that it can still act as an ordinary key after
        // recording ends.
        return false;
    }
    if (plain && key == Qt::Key_Escape) {
        end();
        Q_EMIT focusReleased();
        return true;
    }
    if (plain && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        clear();
        return true;
    }
    // Shift alone is not enough for an ordinary key: Shift+K beeps, while F5 and Shift+F5 go on.
    // Recording continues after the beep.
    if ((modifiers & anyModifier & ~Qt::ShiftModifier) == 0 && !isFunctionKey(key)) {
        Q_EMIT beep();
        return true;
    }
    const auto shortcut = shortcutOf(key, modifiers, keysym);
    if (!shortcut) {
        Q_EMIT beep();
        return true;
    }
    if (_config.menu)
        if (const MenuItemModel* item = shortcut->menuItemWithMatchingShortcut(*_config.menu)) {
            // Recording is off while the alert is emitted, so the registry is not paused for
            // directly connected slots. It then resumes and asks for the focus back; nothing has
            // been stored or shown.
            end();
            Q_EMIT alert(QStringLiteral("keyboard_shortcut_used_by_menu_item"), item->title(), QString());
            begin();
            Q_EMIT focusRequested();
            return true;
        }
    // Checked after the menu, so a combination used by both is reported with the menu item's
    // title.
    if (_config.hotKeys && _config.hotKeys->isSystemHotKey(*shortcut)) {
        end();
        Q_EMIT alert(QStringLiteral("keyboard_shortcut_used_by_system"), QString(),
                     QStringLiteral("keyboard_shortcuts_can_be_changed"));
        begin();
        Q_EMIT focusRequested();
        return true;
    }
    setText(shortcut->description());
    // Reached only when no check refused the combination. Storing and the callback both happen
    // while the registry is still paused; end() lifts the pause afterwards.
    _config.registry->setShortcut(*shortcut, _name);
    if (_onChange)
        _onChange(*shortcut);
    end();
    Q_EMIT focusReleased();
    return true;
}

} // namespace KeyboardShortcuts

#include "moc_RecorderCocoa.cpp"
