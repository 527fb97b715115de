import QtQuick
import Korvane.Models

// The main window's blue push button. styleEnabled only changes the look; whether it reacts to
// clicks is the item's own enabled.
Item {
    id: root
    property bool styleEnabled: true
    property string text: ""
    readonly property bool pressed: mouse.pressed
    signal clicked()

    implicitWidth: face.width + 12
    implicitHeight: face.height + 12

    Rectangle {
        id: face
        objectName: "face"
        anchors.centerIn: parent
        width: 270
        height: 30
        radius: 5
        color: !root.styleEnabled ? Colors.blueDisabled : (root.pressed ? Colors.blueDark : Colors.blue)
        border.width: 1
        border.color: root.styleEnabled ? Colors.blueDark : Colors.blueDisabledDark
        Text {
            objectName: "label"
            anchors.centerIn: parent
            text: root.text
            color: Colors.white
            font.pixelSize: 13
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: face
        onClicked: root.clicked()
    }
}
