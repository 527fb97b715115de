import QtQuick
import Korvane.Models

// A row of a toolbar panel: white behind black text when selected, else grey behind dim white.
Rectangle {
    id: root
    property string text
    property bool selected: false
    signal clicked()

    width: 180
    height: label.implicitHeight + 5
    radius: 5
    color: selected ? Colors.white : Colors.gray

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font.pixelSize: 13
        color: root.selected ? Colors.black : Colors.white
        opacity: root.selected ? 1.0 : 0.6
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
