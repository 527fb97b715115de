import QtQuick
import Korvane.Models

// Glyphs of the icon fonts, given as their code points.
Text {
    property string style: "solid"
    property real size: 14
    font.family: IconFonts.family(style)
    font.weight: IconFonts.weight(style)
    font.pixelSize: size
}
