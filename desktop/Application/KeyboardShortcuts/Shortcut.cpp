/*
 * Turns a key code and modifier mask into the forms used elsewhere: JSON for storage, text for
 * display and a match against the key sequences of menu items. Display and matching start from
 * keyToCharacter, which looks in a fixed symbol table and then asks the current keyboard layout,
 * so their results can change with the layout while the stored numbers stay the same. Decoding is
 * strict about types and reports bad input as an empty optional instead of throwing.
 */
#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"

#include "desktop/Application/KeyboardShortcuts/KeyboardLayout.hpp"
#include "desktop/Application/MenuItemModel.hpp"
#include "desktop/Application/MenuModel.hpp"

#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace KeyboardShortcuts {

namespace {

// Keys whose layout character is no use on screen.
const std::unordered_map<std::int64_t, QString>& keyToCharacterMapping() {
    // Built once, on the first call, and then shared; callers get a reference that stays valid
    // until the program's static objects are destroyed.
    static const std::unordered_map<std::int64_t, QString> table = [] {
        std::unordered_map<std::int64_t, QString> map{
            {Key::return_.rawValue, QString(QChar(0x21A9))},
            {Key::delete_.rawValue, QString(QChar(0x232B))},
            {Key::deleteForward.rawValue, QString(QChar(0x2326))},
            {Key::end.rawValue, QString(QChar(0x2198))},
            {Key::escape.rawValue, QString(QChar(0x238B))},
            {Key::help.rawValue, QString(QChar(0x003F)) + QChar(0x20DD)},
            {Key::home.rawValue, QString(QChar(0x2196))},
            {Key::space.rawValue, QString(QChar(0x23B5))},
            {Key::tab.rawValue, QString(QChar(0x21E5))},
            {Key::pageUp.rawValue, QString(QChar(0x21DE))},
            {Key::pageDown.rawValue, QString(QChar(0x21DF))},
            {Key::upArrow.rawValue, QString(QChar(0x2191))},
            {Key::rightArrow.rawValue, QString(QChar(0x2192))},
            {Key::downArrow.rawValue, QString(QChar(0x2193))},
            {Key::leftArrow.rawValue, QString(QChar(0x2190))},
        };
        // The position in this array gives the number shown, so the order matters: index 0 becomes
        // "F1" and index 19 "F20". The loop bound must match the array's length.
        const Key functionKeys[] = {Key::f1,  Key::f2,  Key::f3,  Key::f4,  Key::f5,  Key::f6,  Key::f7,
                                    Key::f8,  Key::f9,  Key::f10, Key::f11, Key::f12, Key::f13, Key::f14,
                                    Key::f15, Key::f16, Key::f17, Key::f18, Key::f19, Key::f20};
        for (int i = 0; i < 20; ++i)
            map.emplace(functionKeys[i].rawValue, QStringLiteral("F%1").arg(i + 1));
        return map;
    }();
    return table;
}

// Separate from the display table because a menu needs the real character: space is " " here but a
// bracket symbol there.
const std::unordered_map<std::int64_t, QString>& keyToKeyEquivalentString() {
    static const std::unordered_map<std::int64_t, QString> table = [] {
        std::unordered_map<std::int64_t, QString> map{{Key::space.rawValue, QStringLiteral(" ")}};
        const Key functionKeys[] = {Key::f1,  Key::f2,  Key::f3,  Key::f4,  Key::f5,  Key::f6,  Key::f7,
                                    Key::f8,  Key::f9,  Key::f10, Key::f11, Key::f12, Key::f13, Key::f14,
                                    Key::f15, Key::f16, Key::f17, Key::f18, Key::f19, Key::f20};
        // The function-key characters are consecutive, from U+F704 for F1 to U+F717 for F20
        // (0xF704 + 19).
        for (int i = 0; i < 20; ++i)
            map.emplace(functionKeys[i].rawValue, QString(QChar(0xF704 + i)));
        return map;
    }();
    return table;
}

// Counts what a reader sees as characters, not UTF-16 units: an "e" followed by a combining accent
// has size 2 but counts as 1. Empty text gives 0, as the finder returns -1 when there is no
// further boundary.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// A menu item's key sequence in Qt's portable form ("Ctrl+Shift+M") as the key's character and
// the modifiers; on this platform Ctrl is the command key. Named keys ("Left") give no character.
struct menu_key_t {
    QString character;
    ModifierFlags modifiers;
};

std::optional<menu_key_t> menuKey(const QString& sequence) {
    if (sequence.isEmpty())
        return std::nullopt;
    // The last part is the key, which may itself be "+".
    const qsizetype split =
        sequence.endsWith(QStringLiteral("++")) ? sequence.size() - 2 : sequence.lastIndexOf('+');
    // "Ctrl+Shift+M" splits at 10 into "Ctrl+Shift" and "M"; "Ctrl++" splits at 4 into "Ctrl" and
    // "+". Without a plus sign split is -1 and the whole sequence is the key.
    const QString key = split < 0 ? sequence : sequence.mid(split + 1);
    menu_key_t result;
    if (split > 0) {
        // An unknown part rejects the whole sequence rather than being ignored, since a match on
        // fewer modifiers would be wrong. This also turns away sequences of several chords:
        // "Ctrl+K, Ctrl+C" yields the part "K, Ctrl".
        for (const auto& part : sequence.left(split).split('+')) {
            if (part == QLatin1String("Ctrl"))
                result.modifiers.rawValue |= ModifierFlags::command;
            else if (part == QLatin1String("Shift"))
                result.modifiers.rawValue |= ModifierFlags::shift;
            else if (part == QLatin1String("Alt"))
                result.modifiers.rawValue |= ModifierFlags::option;
            else if (part == QLatin1String("Meta"))
                result.modifiers.rawValue |= ModifierFlags::control;
            else
                return std::nullopt;
        }
    }
    if (key.size() != 1)
        return std::nullopt;
    // The portable form writes letters in upper case, so "M" becomes "m" for the comparison in
    // search.
    result.character = key.toLower();
    return result;
}

// An item is tested before its submenu, and a submenu is searched in full before the next item. An
// item with no usable key sequence cannot match, but its submenu is still visited.
MenuItemModel* search(const MenuModel& menu, const QString& character, ModifierFlags modifiers) {
    for (MenuItemModel* item : menu.items()) {
        const auto key = menuKey(item->shortcut());
        if (key && key->character == character && key->modifiers == modifiers)
            return item;
        if (item->submenu())
            if (auto* found = search(*item->submenu(), character, modifiers))
                return found;
    }
    return nullptr;
}

} // namespace

std::optional<QString> keyToCharacter(Key key) {
    // The table comes first, so that a key such as Return gives its symbol and not whatever the
    // layout reports for it.
    const auto& mapping = keyToCharacterMapping();
    if (const auto found = mapping.find(key.rawValue); found != mapping.end())
        return found->second;
    return KeyboardLayout::current().character(key);
}

// Going through ModifierFlags and back drops the bits it does not know. Equality and hashing use
// the raw mask, so without this two shortcuts differing only in such a bit would count as
// different keys.
Shortcut::Shortcut(std::int64_t carbonKeyCode, std::int64_t carbonModifiers)
    : carbonKeyCode(carbonKeyCode), carbonModifiers(ModifierFlags::fromCarbon(carbonModifiers).carbon()) {}

Shortcut::Shortcut(Key key, ModifierFlags modifiers)
    : carbonKeyCode(key.rawValue), carbonModifiers(modifiers.carbon()) {}

QByteArray Shortcut::toJson() const {
    // The object's members are written in name order without spaces, so equal shortcuts give the
    // same text, such as {"carbonKeyCode":1,"carbonModifiers":0}.
    const nlohmann::json json{{"carbonKeyCode", carbonKeyCode}, {"carbonModifiers", carbonModifiers}};
    const auto text = json.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<Shortcut> Shortcut::fromJson(const QByteArray& bytes) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // object and so fails the check below, as does a plain false.
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto member = [&](const char* name) -> std::optional<std::int64_t> {
        const auto found = json.find(name);
        // A number written as 1.0 is a floating-point value in JSON terms and is refused, as is a
        // missing member; additional members are ignored.
        if (found == json.end() || !found->is_number_integer())
            return std::nullopt;
        // A value past the signed range is no key code: never wrap it into one.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return found->get<std::int64_t>();
    };
    const auto code = member("carbonKeyCode");
    const auto modifiers = member("carbonModifiers");
    if (!code || !modifiers)
        return std::nullopt;
    // The fields are set directly, because the public constructor would filter the modifier mask
    // and so change the stored value.
    Shortcut shortcut;
    shortcut.carbonKeyCode = *code;
    shortcut.carbonModifiers = *modifiers;
    return shortcut;
}

QString Shortcut::description_without_modifier() const {
    const auto character = keyToCharacter(key());
    return character ? character->toUpper() : QStringLiteral("?");
}

QString Shortcut::description() const {
    const auto character = keyToCharacter(key());
    return modifiers().description() + (character ? character->toUpper() : QString(QChar(0xFFFD)));
}

QString Shortcut::keyEquivalent() const {
    const auto& table = keyToKeyEquivalentString();
    // The table must be asked first: keyToCharacter gives "F5" for that key, two graphemes, which
    // the test below would turn into an empty string.
    if (const auto found = table.find(carbonKeyCode); found != table.end())
        return found->second;
    const auto character = keyToCharacter(key()).value_or(QString());
    // A key without a character arrives here as empty text, counts 0 and is returned as it is, so
    // an empty result means that there is nothing to show.
    return graphemeCount(character) <= 1 ? character : QString();
}

MenuItemModel* Shortcut::menuItemWithMatchingShortcut(const MenuModel& menu) const {
    const auto character = keyToCharacter(key());
    if (!character)
        return nullptr;
    // Passes the filtered modifiers, so an unknown bit kept from a decoded value does not prevent
    // a match.
    return search(menu, *character, modifiers());
}

} // namespace KeyboardShortcuts
