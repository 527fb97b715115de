import QtQuick
import Korvane.Models

// What the player's layer shows for a recording that failed to load: the reason and the way
// back to the dashboard.
Item {
    id: root
    property DataStore dataStore
    property RootViewModel model

    Item {
        objectName: "recording_error_card"
        anchors.centerIn: parent
        width: Math.min(420, root.width)
        height: column.height + 48

        // The shadow: black at 0.3 fading out over 12 points around the card.
        Repeater {
            model: 6
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -2 * (index + 1)
                radius: 12 + 2 * (index + 1)
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(0, 0, 0, 0.3 * (1 - (index + 0.5) / 6))
            }
        }
        Rectangle {
            objectName: "recording_error_face"
            anchors.fill: parent
            radius: 12
            antialiasing: true
            color: Colors.white
        }
        Column {
            id: column
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 14
            FAicon {
                objectName: "recording_error_symbol"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "\uf071"
                size: 42
                color: Colors.red
            }
            Text {
                objectName: "recording_error_title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Could not load recording"
                color: Colors.gray
                font.pixelSize: TextStyles.title2
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "recording_error_text"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.dataStore ? root.dataStore.recording_load_error : ""
                color: Colors.graySlightyLight
                font.pixelSize: 13
            }
            ButtonBlueStyle {
                objectName: "recording_error_return"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Return to dashboard"
                styleEnabled: true
                onClicked: if (root.model) root.model.return_to_dashboard()
            }
        }
    }
}
