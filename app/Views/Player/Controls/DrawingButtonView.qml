import QtQuick
import Korvane.Views
import Korvane.Models

// A tool or sub-menu button of the drawing toolbar in the bars' button style: the glyph in its
// icon font, at least 30 × 30, dimmed and deaf while disabled.
Rectangle {
    id: root
    property string glyph: ""
    property string glyphStyle: "solid"
    property real size: 18
    property color glyphColor: Colors.white
    signal clicked()

    implicitWidth: Math.max(30, label.implicitWidth + 10)
    implicitHeight: Math.max(30, label.implicitHeight + 10)
    radius: 5
    color: enabled && mouse.containsMouse && !mouse.pressed ? Colors.gray
           : mouse.pressed ? Colors.grayLight : Colors.none

    FAicon {
        id: label
        objectName: "glyph"
        anchors.centerIn: parent
        text: root.glyph
        style: root.glyphStyle
        size: root.size
        color: root.glyphColor
        opacity: root.enabled ? 1.0 : 0.4
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
