// Any text either opens nothing or names two lower-case identifiers, and the URL built from them
// opens the same pair again.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "desktop/Application/UrlEvent.hpp"

namespace {

// Accepts exactly 36 characters: dashes at positions 8, 13, 18 and 23, which leaves groups of 8,
// 4, 4, 4 and 12, and digits or a to f elsewhere.
bool lower_identifier(const QString& text) {
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != QLatin1Char('-')
                 : !((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes that are no UTF-8 become replacement characters, so every input reaches the parser.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto event = UrlEvent::parse(text);
    if (!event)
        return 0;
    if (!lower_identifier(event->site_id) || !lower_identifier(event->session_id))
        __builtin_trap();
    // Both identifiers hold only hex digits and dashes by now, so they need no percent-encoding in
    // the query.
    const auto again =
        UrlEvent::parse("korvane://open?site=" + event->site_id + "&session=" + event->session_id);
    if (again != event)
        __builtin_trap();
    return 0;
}
