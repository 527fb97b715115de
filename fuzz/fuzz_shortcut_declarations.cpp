// Any "shortcuts" list a page may send (a JSON request's list, else one declaration a line)
// either registers nothing or a lower-case letter's key with only the four hot-key modifiers,
// and its press text ends in that letter.
#include <cstddef>
#include <cstdint>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "app/Classes/TagShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/Key.hpp"
#include "desktop/Application/KeyboardShortcuts/ModifierFlags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace KeyboardShortcuts;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList declarations;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        for (const QVariant& entry : document.object().toVariantMap().value("shortcuts").toList())
            declarations.push_back(entry.toString());
    } else {
        declarations = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    }
    const auto& letters = keys_map();
    constexpr std::int64_t known = carbon::cmdKey | carbon::shiftKey | carbon::optionKey | carbon::controlKey;
    for (const QString& declaration : declarations) {
        const auto shortcut = TagShortcuts::parse(declaration);
        if (!shortcut)
            continue;
        const QString letter = declaration.split(QLatin1Char('_'), Qt::SkipEmptyParts).back();
        if (letter.size() != 1 || letter[0] < QLatin1Char('a') || letter[0] > QLatin1Char('z'))
            __builtin_trap();
        if (letters.value(letter) != shortcut->key() || (shortcut->carbonModifiers & ~known) != 0)
            __builtin_trap();
        const QString text = TagShortcuts::text(letter.toUpper(), shortcut->modifiers_as_string_list());
        if (!text.endsWith(QLatin1Char('_') + letter))
            __builtin_trap();
    }
    return 0;
}
