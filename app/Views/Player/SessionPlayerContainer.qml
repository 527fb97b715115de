import QtQuick
import Korvane.Views
import Korvane.Models

// The open session's screen: a side bar and a centre column side by side in the mode's order on
// black. The centre shows the session's own picture, the bars over it and, in its middle, the
// conflict dialog or the loading card; the side bar holds the transport panel (mode 2), the side
// dialogs (modes 1 and 2) and the session pages. Nothing while no session is open.
Rectangle {
    id: root
    property DataStore dataStore
    readonly property alias model: screen

    color: Colors.black

    SessionPlayerContainerModel {
        id: screen
        data_store: root.dataStore
    }

    Loader {
        objectName: "SessionPlayerContent"
        anchors.fill: parent
        active: screen.player !== null && screen.hstack_order.length === 2
        sourceComponent: Item {
            id: content
            readonly property bool sideBarFirst: screen.hstack_order[0] === "sidebar"

            Rectangle {
                id: sideBar
                objectName: "SideBarView"
                width: screen.side_bar_width
                height: content.height
                x: content.sideBarFirst ? 0 : content.width - width
                color: Colors.black
                clip: true
                Behavior on width { NumberAnimation { duration: 250 } }

                Item {
                    objectName: "PlayerControlsSlot"
                    anchors.centerIn: parent
                    visible: screen.shows_player_controls
                    PlayerControlsView {
                        objectName: "PlayerControlsView"
                        anchors.centerIn: parent
                        player: screen.player
                        slider: Component { SliderView { dataStore: root.dataStore } }
                    }
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: parent.height
                    Item { width: 1; height: 55; visible: screen.side_bar_tracking_dialog }
                    Item {
                        objectName: "SideTrackingDialogSlot"
                        visible: screen.side_bar_tracking_dialog
                        width: childrenRect.width
                        height: childrenRect.height
                        Loader {
                            active: parent.visible
                            sourceComponent: TrackingDialog { dataStore: root.dataStore }
                        }
                    }
                    Item { width: 1; height: 100; visible: screen.side_bar_camera_dialog }
                    Item {
                        objectName: "SideCameraDialogSlot"
                        width: 320
                        height: 280
                        visible: screen.side_bar_camera_dialog
                        CameraDialog {
                            objectName: "SideCameraDialog"
                            anchors.fill: parent
                            dataStore: root.dataStore
                        }
                    }
                    Item {
                        objectName: "SessionPagesSlot"
                        visible: screen.side_bar_pages
                    }
                }
            }

            Item {
                id: center
                objectName: "MainCenterView"
                x: content.sideBarFirst ? sideBar.width : 0
                width: content.width - sideBar.width
                height: content.height
                clip: true

                Rectangle {
                    anchors.fill: parent
                    color: Colors.black
                    SessionPlayerWrapper {
                        objectName: "SessionPlayerWrapper"
                        anchors.fill: parent
                        player_views: screen.player ? screen.player.playerview : null
                    }
                }
                SessionPlayerUI {
                    objectName: "SessionPlayerUI"
                    anchors.fill: parent
                    dataStore: root.dataStore
                    container: screen
                }
                Rectangle {
                    objectName: "ConflictDialogSlot"
                    anchors.centerIn: parent
                    visible: screen.conflict_id !== ""
                    width: conflict_dialog.implicitWidth + 10
                    height: conflict_dialog.implicitHeight + 10
                    color: Qt.rgba(0, 0, 0, 0.5)
                    radius: 5
                    SensorConflictDialog {
                        id: conflict_dialog
                        anchors.centerIn: parent
                        text: screen.conflict_text
                        onTakeOver: screen.take_over()
                    }
                }
                Item {
                    objectName: "LoadingOverlaySlot"
                    anchors.fill: parent
                    visible: screen.conflict_id === ""
                    RecordingLoadingOverlay {
                        objectName: "RecordingLoadingOverlay"
                        anchors.fill: parent
                        player: screen.player
                    }
                }
            }
        }
    }
}
