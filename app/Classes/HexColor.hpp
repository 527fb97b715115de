#pragma once

// Colour texts as the pages and the stored tool colours write them ("#df1228", "DF1228 ").

#include <QColor>
#include <QString>

// Blanks around the text and a leading "#" are dropped; of the rest only the first six
// characters count, read as hexadecimal digits up to the first that is not one (none: black).
QColor hex_to_color(const QString& hex);
