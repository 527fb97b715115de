import QtQuick
import Korvane.Views
import Korvane.Models

// A bar's glyph button: the glyph inset by 5, dimmed while disabled, grey under the pointer
// unless pressed, lighter grey while pressed.
Rectangle {
    id: root
    property string glyph: ""
    property real size: 20
    property color glyphColor: Colors.white
    readonly property bool hoverState: mouse.containsMouse
    readonly property bool pressed: mouse.pressed
    signal clicked()

    implicitWidth: Math.max(30, label.implicitWidth + 10)
    implicitHeight: Math.max(30, label.implicitHeight + 10)
    radius: 5
    color: enabled && hoverState && !pressed ? Colors.gray : pressed ? Colors.grayLight : Colors.none

    FAicon {
        id: label
        objectName: "glyph"
        anchors.centerIn: parent
        text: root.glyph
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
