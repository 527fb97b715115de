import QtQuick
import Korvane.Models

// A player bar's text button: dim until the pointer is over it, then white behind black text.
Rectangle {
    id: root
    property string text: ""
    property real font_size: 13
    property bool font_bold: false
    // Around the label, inside the button.
    property real padding: 0
    readonly property bool hoverState: mouse.containsMouse
    readonly property bool pressed: mouse.pressed
    signal clicked()

    implicitWidth: Math.max(30, label.implicitWidth + 2 * padding)
    implicitHeight: Math.max(30, label.implicitHeight + 2 * padding)
    radius: 5
    color: hoverState ? Colors.white : Colors.gray

    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        text: root.text
        font.pixelSize: root.font_size
        font.bold: root.font_bold
        opacity: root.hoverState ? 1.0 : 0.4
        color: root.hoverState ? Colors.black : Colors.white
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
