/*
 * Reads up to six hex digits, with or without a leading '#', into an opaque colour.
 */
#include "app/Classes/HexColor.hpp"

#include <cstdint>

QColor hex_to_color(const QString& hex) {
    QString text = hex.trimmed().toUpper();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    if (text.size() != 6)
        text = text.left(6);
    std::uint64_t value = 0;
    for (const QChar c : text) {
        int digit;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        else
            break;
        // Digits fill from the low end: "12G" stops at G with 0x12, giving blue 18, and no digits
        // give black.
        value = value * 16 + digit;
    }
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}
