import QtQuick
import Korvane.Models
import Korvane.Views

// The card "Loading recording..." centred over the session's picture while the recording opens.
// It takes no pointer input: clicks and drags reach the picture and the bars beneath.
Item {
    id: root
    // The open Player (its loading_state and current_bandwidth_mbps); none: nothing is shown.
    property var player: null
    readonly property alias model: overlay

    RecordingLoadingOverlayModel {
        id: overlay
        // Without a player: the state of one destroyed.
        loading_state: root.player ? root.player.loading_state : 4
        bandwidth_mbps: root.player ? root.player.current_bandwidth_mbps : 0
    }

    component StatusRow: Item {
        id: row
        property string label: ""
        property bool done: false
        property bool active: false
        property string detail: ""
        width: parent ? parent.width : 0
        height: 20

        Item {
            id: icon
            width: 20
            height: 20
            FAicon {
                objectName: "done_icon"
                anchors.centerIn: parent
                visible: row.done
                text: "\uf058"
                size: 16
                color: Colors.green
            }
            ProgressIndicator {
                objectName: "spinner"
                anchors.centerIn: parent
                visible: !row.done && row.active
                color: "light"
                size: "regular"
                scale: 0.55
            }
            FAicon {
                objectName: "waiting_icon"
                anchors.centerIn: parent
                visible: !row.done && !row.active
                style: "regular"
                text: "\uf111"
                size: 16
                color: Colors.grayMedium
            }
        }
        Text {
            objectName: "label"
            anchors.left: icon.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            font.pixelSize: 14
            color: row.done || row.active ? Colors.white : Colors.grayMedium
        }
        Text {
            objectName: "trailing"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== ""
            text: row.done ? qsTr("Done") : row.detail
            font.pixelSize: 14
            color: row.done ? Colors.green : Colors.grayLight
        }
    }

    Item {
        id: card
        objectName: "loading_card"
        anchors.centerIn: parent
        visible: overlay.card_visible
        width: Math.min(340, Math.max(0, root.width - 2 * (20 + 24))) + 2 * 24
        height: column.height + 2 * 24

        // The shadow: black at 50 % in layers that widen and fade out over 18 points, 8 below.
        Repeater {
            model: 6
            Rectangle {
                required property int index
                readonly property real spread: 18 * (index + 1) / 6
                x: -spread
                y: 8 - spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread
                radius: 16 + spread
                color: Colors.black
                opacity: 0.5 / 6
            }
        }
        Rectangle {
            objectName: "card_background"
            anchors.fill: parent
            radius: 16
            color: Qt.rgba(0, 0, 0, 0.88)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.14)
        }
        Column {
            id: column
            x: 24
            y: 24
            width: card.width - 2 * 24
            spacing: 14
            Text {
                objectName: "loading_title"
                text: qsTr("Loading recording...")
                color: Colors.white
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            StatusRow {
                objectName: "playlists_row"
                label: qsTr("Retrieving playlists…")
                done: overlay.playlists_done
                active: overlay.playlists_active
            }
            StatusRow {
                objectName: "video_row"
                label: qsTr("Retrieving video…")
                done: overlay.video_done
                active: overlay.video_active
                detail: overlay.video_detail
            }
        }
    }
}
