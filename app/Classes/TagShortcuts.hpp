#pragma once

// The tagging page's shortcut declarations: modifier words and a letter joined by "_", as in
// "ctrl_shift_a". A modifier word outside ctrl, shift, option, caps, cmd and fcn means control;
// caps lock and function have no hot-key bit and drop out; the key is a lower-case letter.

#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"

#include <QString>
#include <QStringList>

#include <optional>

namespace TagShortcuts {

// The hot key a declaration names; none for a single word or a key that is no letter a to z.
std::optional<KeyboardShortcuts::Shortcut> parse(const QString& declaration);

// The text the page is sent for a press: the modifier words, then the key, joined by "_" and
// lower-cased; "_a" without modifiers.
QString text(const QString& key, const QStringList& modifiers);

} // namespace TagShortcuts
