import QtQuick
import QtQuick.Controls.Basic
import Korvane.Models

// Who holds the stream's joystick data, and the take-over: the live window's and the session
// screen's dialog alike.
Rectangle {
    id: root
    property string text
    signal takeOver()

    objectName: "SensorConflictDialog"
    implicitWidth: column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 32
    radius: 7
    color: Qt.rgba(0, 0, 0, 0.5)

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 8
        Text {
            objectName: "SensorConflictGlyph"
            anchors.horizontalCenter: parent.horizontalCenter
            padding: 15
            text: "\uf071"
            font.family: IconFonts.family("solid")
            font.weight: IconFonts.weight("solid")
            font.pixelSize: 44
            color: Colors.yellow
        }
        Text {
            objectName: "SensorConflictText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.text
            color: Colors.white
            font.pixelSize: 13
        }
        Button {
            objectName: "TakeOverButton"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: Math.max(140, contentItem.implicitWidth + 24)
            implicitHeight: 32
            text: "Take Over"
            font.weight: Font.DemiBold
            font.pixelSize: 14
            palette.buttonText: Colors.white
            background: Rectangle {
                radius: 6
                color: parent.down ? Qt.darker(Colors.red, 1.2) : Colors.red
            }
            onClicked: root.takeOver()
        }
    }
}
