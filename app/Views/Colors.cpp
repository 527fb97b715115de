/*
 * Passes colour texts from QML to the free hex_to_color().
 */
#include "app/Views/Colors.hpp"

#include "app/Classes/HexColor.hpp"

QColor Colors::hex_to_color(const QString& hex) {
    // Without the leading :: the member would call itself.
    return ::hex_to_color(hex);
}

#include "moc_Colors.cpp"
