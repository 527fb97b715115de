/*
 * Translates between the page's underscore-joined shortcut text and hot keys: parse reads a
 * declaration, text writes a press.
 */
#include "app/Classes/TagShortcuts.hpp"

#include "desktop/Application/KeyboardShortcuts/Key.hpp"
#include "desktop/Application/KeyboardShortcuts/ModifierFlags.hpp"

namespace TagShortcuts {

std::optional<KeyboardShortcuts::Shortcut> parse(const QString& declaration) {
    using KeyboardShortcuts::ModifierFlags;
    // Empty parts are skipped, so "_a" counts as a single word and yields none.
    const QStringList pieces = declaration.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    std::uint64_t flags = 0;
    // Stops before the last piece, which is the key: "ctrl_shift_a" sets control, through the
    // final else, and shift, then looks up "a". The comparison is case-sensitive, so "Shift" also
    // ends up as control.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QString& word = pieces[i];
        if (word == QLatin1String("shift"))
            flags |= ModifierFlags::shift;
        else if (word == QLatin1String("option"))
            flags |= ModifierFlags::option;
        else if (word == QLatin1String("caps"))
            flags |= ModifierFlags::capsLock;
        else if (word == QLatin1String("cmd"))
            flags |= ModifierFlags::command;
        else if (word == QLatin1String("fcn"))
            flags |= ModifierFlags::function;
        else
            flags |= ModifierFlags::control;
    }
    const auto& keys = KeyboardShortcuts::keys_map();
    const auto key = keys.find(pieces.back());
    if (key == keys.end())
        return std::nullopt;
    // The hot-key mask has no caps lock or function bit: they drop out here.
    return KeyboardShortcuts::Shortcut(*key, ModifierFlags{flags});
}

QString text(const QString& key, const QStringList& modifiers) {
    // Lower-casing comes last and covers the modifiers too: "A" with "Ctrl" and "Shift" gives
    // "ctrl_shift_a".
    return (modifiers.join(QLatin1Char('_')) + QLatin1Char('_') + key).toLower();
}

} // namespace TagShortcuts
