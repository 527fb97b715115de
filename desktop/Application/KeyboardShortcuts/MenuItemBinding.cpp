/*
 * Turns a shortcut into Qt's portable key text and puts it on a menu item, once or for as long as
 * the item is bound to a name. The key goes through qtKey, first by table and then by its
 * character, and portableText adds the modifiers. A binding is a named child object of the item
 * that owns an observer; each matching change notification reads the registry again and sets the
 * text anew. Both forms of setShortcut end in apply, which moves the change to the item's thread
 * when needed.
 */
#include "desktop/Application/KeyboardShortcuts/MenuItemBinding.hpp"

#include "desktop/Application/KeyboardShortcuts/Registry.hpp"
#include "desktop/Application/MenuItemModel.hpp"
#include "platform/foundation/notification_center.hpp"

#include <QKeySequence>
#include <QPointer>
#include <QThread>

#include <unordered_map>

namespace KeyboardShortcuts {

namespace {

// The observer of a bound item lives in a child of it, so that it ends with the item.
constexpr const char* bindingName = "KeyboardShortcuts_binding";

// Keys whose character is no name Qt parses.
const std::unordered_map<std::int64_t, QKeyCombination>& namedKeys() {
    static const std::unordered_map<std::int64_t, QKeyCombination> table = [] {
        // Keypad entries carry Qt::KeypadModifier, which is what tells them from the same
        // character on the main keys; portableText keeps that bit when it adds the others.
        std::unordered_map<std::int64_t, QKeyCombination> map{
            {Key::return_.rawValue, Qt::Key_Return},
            {Key::delete_.rawValue, Qt::Key_Backspace},
            {Key::deleteForward.rawValue, Qt::Key_Delete},
            {Key::end.rawValue, Qt::Key_End},
            {Key::escape.rawValue, Qt::Key_Escape},
            {Key::help.rawValue, Qt::Key_Help},
            {Key::home.rawValue, Qt::Key_Home},
            {Key::space.rawValue, Qt::Key_Space},
            {Key::tab.rawValue, Qt::Key_Tab},
            {Key::pageUp.rawValue, Qt::Key_PageUp},
            {Key::pageDown.rawValue, Qt::Key_PageDown},
            {Key::upArrow.rawValue, Qt::Key_Up},
            {Key::rightArrow.rawValue, Qt::Key_Right},
            {Key::downArrow.rawValue, Qt::Key_Down},
            {Key::leftArrow.rawValue, Qt::Key_Left},
            {Key::mute.rawValue, Qt::Key_VolumeMute},
            {Key::volumeUp.rawValue, Qt::Key_VolumeUp},
            {Key::volumeDown.rawValue, Qt::Key_VolumeDown},
            {Key::keypadClear.rawValue, Qt::Key_Clear},
            {Key::keypadEnter.rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter)},
            {Key::keypadDecimal.rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key_Period)},
            {Key::keypadDivide.rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key_Slash)},
            {Key::keypadMultiply.rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key_Asterisk)},
            {Key::keypadMinus.rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key_Minus)},
            {Key::keypadPlus.rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key_Plus)},
            {Key::keypadEquals.rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key_Equal)},
        };
        // Position in this list decides the Qt key, so the order must stay F1 to F20 without gaps,
        // whatever the raw codes are.
        const Key functionKeys[] = {Key::f1,  Key::f2,  Key::f3,  Key::f4,  Key::f5,  Key::f6,  Key::f7,
                                    Key::f8,  Key::f9,  Key::f10, Key::f11, Key::f12, Key::f13, Key::f14,
                                    Key::f15, Key::f16, Key::f17, Key::f18, Key::f19, Key::f20};
        // Qt numbers its function keys consecutively: i = 4 pairs Key::f5 with Qt::Key_F1 + 4,
        // which is Qt::Key_F5.
        for (int i = 0; i < 20; ++i)
            map.emplace(functionKeys[i].rawValue, Qt::Key(Qt::Key_F1 + i));
        const Key keypad[] = {Key::keypad0, Key::keypad1, Key::keypad2, Key::keypad3, Key::keypad4,
                              Key::keypad5, Key::keypad6, Key::keypad7, Key::keypad8, Key::keypad9};
        // The digits are consecutive too, so keypad[7] becomes Qt::Key_7 with the keypad modifier.
        for (int i = 0; i < 10; ++i)
            map.emplace(keypad[i].rawValue, QKeyCombination(Qt::KeypadModifier, Qt::Key(Qt::Key_0 + i)));
        return map;
    }();
    return table;
}

// Gives the key without the shortcut's own modifiers. The table is asked first so that a keypad
// key keeps its keypad modifier, which the character path below never adds.
std::optional<QKeyCombination> qtKey(const Shortcut& shortcut) {
    const auto& named = namedKeys();
    if (const auto found = named.find(shortcut.carbonKeyCode); found != named.end())
        return found->second;
    // A printable key's Qt code is its upper-case Latin-1 character.
    const auto character = keyToCharacter(shortcut.key());
    // A key without a character, or with more than one UTF-16 unit, cannot be written as a single
    // Qt key code.
    if (!character || character->size() != 1)
        return std::nullopt;
    const QChar upper = character->at(0).toUpper();
    // Upper-casing comes before the range test because it can leave Latin-1: U+00FF becomes U+0178
    // and is refused. The lower bound shuts out the space, 0x20, which the table has already
    // answered. For a plain letter, k becomes K, 0x4B, which is Qt::Key_K.
    if (upper.unicode() < 0x21 || upper.unicode() > 0xFF)
        return std::nullopt;
    return QKeyCombination(Qt::Key(upper.unicode()));
}

// On the item's own thread the text is set before the call returns; from another thread it changes
// only when the item's event loop runs.
void apply(MenuItemModel& item, const QString& text) {
    if (QThread::currentThread() == item.thread()) {
        item.set_shortcut(text);
        return;
    }
    // The text is captured by value because the caller's string may be gone when the queued call
    // runs, and the QPointer reads as null once the item is destroyed.
    QMetaObject::invokeMethod(
        &item,
        [target = QPointer<MenuItemModel>(&item), text] {
            if (target)
                target->set_shortcut(text);
        },
        Qt::QueuedConnection);
}

} // namespace

QString portableText(const Shortcut& shortcut) {
    const auto key = qtKey(shortcut);
    if (!key)
        return {};
    const ModifierFlags flags = shortcut.modifiers();
    // Starts from the key's own modifiers so that the keypad bit survives: command with keypad5
    // becomes "Ctrl+Num+5". Command maps to Ctrl and control to Meta, so control with F5 gives
    // "Meta+F5". Caps lock and function flags add nothing.
    Qt::KeyboardModifiers modifiers = key->keyboardModifiers();
    if (flags.rawValue & ModifierFlags::command)
        modifiers |= Qt::ControlModifier;
    if (flags.rawValue & ModifierFlags::control)
        modifiers |= Qt::MetaModifier;
    if (flags.rawValue & ModifierFlags::option)
        modifiers |= Qt::AltModifier;
    if (flags.rawValue & ModifierFlags::shift)
        modifiers |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(modifiers, key->key())).toString(QKeySequence::PortableText);
}

void setShortcut(MenuItemModel& item, const std::optional<Shortcut>& shortcut) {
    apply(item, shortcut ? portableText(*shortcut) : QString());
}

// Call this on the item's thread: unlike the overload for a plain value, it deletes and creates a
// child object of the item.
void setShortcut(MenuItemModel& item, const std::optional<Name>& name, Registry& registry) {
    // Comes before the test of the name, so that an empty name also ends the old binding. Without
    // it, a rebound item would still follow its former name. On a first binding nothing is found,
    // and deleting null does nothing.
    delete item.findChild<QObject*>(QLatin1String(bindingName), Qt::FindDirectChildrenOnly);
    if (!name) {
        setShortcut(item, std::nullopt);
        return;
    }
    setShortcut(item, registry.getShortcut(*name));
    auto* binding = new QObject(&item);
    binding->setObjectName(QLatin1String(bindingName));
    // The name is copied into the observer, as the caller's optional may not outlive this call;
    // item and registry are held by reference and must stay alive as long as the binding.
    registry.center().add_observer(
        QString::fromLatin1(Registry::shortcutByNameDidChange), nullptr, binding,
        [&item, &registry, bound = *name](const platform::notification_t& notification) {
            // The notification is shared by all names, so others are filtered out here. The new
            // value is read from the registry, not from the notification.
            if (notification.user_info.value(QStringLiteral("name")).toString() == bound.rawValue)
                setShortcut(item, registry.getShortcut(bound));
        });
}

} // namespace KeyboardShortcuts
