import QtQuick
import Korvane.Models

// The red badge in the bottom-right corner: its text opens the update dialog, "X" dismisses it.
Item {
    id: root
    property DataStore dataStore
    readonly property alias model: badge

    NewVersionModel {
        id: badge
        data_store: root.dataStore
    }
    Rectangle {
        objectName: "new_version_badge"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: row.implicitWidth
        height: row.implicitHeight
        color: Colors.red
        Row {
            id: row
            Text {
                objectName: "new_version_text"
                text: "NEW VERSION AVAILABLE"
                font.pixelSize: 10
                font.weight: Font.DemiBold
                padding: 10
                color: Colors.white
                opacity: 0.85
                MouseArea {
                    anchors.fill: parent
                    onClicked: badge.show_update_dialog()
                }
            }
            Text {
                objectName: "new_version_close"
                text: "X"
                font.pixelSize: 10
                font.weight: Font.DemiBold
                padding: 10
                color: Colors.white
                opacity: 0.85
                MouseArea {
                    anchors.fill: parent
                    onClicked: badge.dismiss()
                }
            }
        }
    }
}
