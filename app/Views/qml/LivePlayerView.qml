import QtQuick
import Korvane.Models

// A live window's whole content: the busy indicator behind the player's own picture, the
// toolbar's slot, the timing strip and the title band; over them the conflict's slot or a notice.
Item {
    id: root
    required property LivePlayerViewModel model
    readonly property LivePlayerWrapper wrapper: model.wrapper

    objectName: "LivePlayerView"
    implicitWidth: model.min_width
    implicitHeight: model.min_height

    Component.onCompleted: model.appeared()
    Component.onDestruction: model.disappeared()

    Rectangle {
        anchors.fill: parent
        color: "black"
    }
    ProgressIndicator {
        objectName: "LivePlayerSpinner"
        anchors.centerIn: parent
        color: "light"
        size: "regular"
    }
    SessionPlayerWrapper {
        objectName: "LivePlayerPicture"
        anchors.fill: parent
        visible: root.wrapper.has_player
        player_views: root.wrapper.player_view
    }
    Loader {
        // Made afresh when it shows again: its panels start closed.
        objectName: "LiveToolbarSlot"
        active: root.wrapper.has_player && root.model.needs_toolbar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 1
        sourceComponent: LiveToolbar {
            content: root.model
        }
    }
    Loader {
        active: root.model.shows_timing
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 5
        sourceComponent: LiveTimingOverlay {
            lag_seconds: root.wrapper.lag_seconds ?? 0
            smoothed_lag_seconds: root.wrapper.smoothed_lag_seconds ?? 0
            clock_offset_seconds: root.wrapper.clock_offset_seconds ?? 0
        }
    }
    LivePlayerTitleBar {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: root.model.title
        is_network_healthy: root.wrapper.is_network_healthy
        is_system_healthy: root.wrapper.is_system_healthy
    }
    Rectangle {
        objectName: "SensorConflictSlot"
        visible: root.model.overlay === "conflict"
        anchors.centerIn: parent
        width: dialog.implicitWidth + 10
        height: dialog.implicitHeight + 10
        color: Qt.rgba(0, 0, 0, 0.5)
        z: 2
        SensorConflictDialog {
            id: dialog
            anchors.centerIn: parent
            text: root.model.conflict_text
            onTakeOver: root.model.take_over()
        }
    }
    LivePlayerLoadingOverlay {
        anchors.centerIn: parent
        visible: root.model.overlay === "notice"
        message: root.model.notice
        z: 2
    }
}
