import QtQuick
import Korvane.Views
import Korvane.Models

// The bars over the session's picture: the top bar and, in mode 0, the bottom bar on 75 % black;
// in the vertical middle the side columns and the dialogs the mode shows. Inactive bars (no open
// session, or its view not yet valid) are dimmed and take no input.
Item {
    id: root
    property DataStore dataStore
    property SessionPlayerContainerModel container

    readonly property bool active: container !== null && container.bars_active

    Rectangle {
        objectName: "TopView"
        // Its drop-downs hang over the picture and the centre's dialogs.
        z: 1
        width: root.width
        height: 40
        color: Qt.rgba(0, 0, 0, 0.75)
        enabled: root.active
        // The top bar's controls.
        Item {
            objectName: "TopBarSlot"
            anchors.fill: parent
            TopView {
                anchors.fill: parent
                dataStore: root.dataStore
                font_size: 12
            }
        }
    }

    // Hidden outside mode 0: its strip stays reserved and swallows nothing.
    Rectangle {
        id: bottom
        objectName: "BottomViewStrip"
        width: root.width
        height: 45
        y: root.height - height + 2
        color: Qt.rgba(0, 0, 0, 0.75)
        readonly property bool hidden: root.container === null || root.container.bottom_bar_hidden
        opacity: hidden ? 0 : 1
        enabled: root.active && !hidden
        BottomView {
            objectName: "BottomView"
            anchors.fill: parent
            dataStore: root.dataStore
            selected_audio_stream: -1
            font_size: 12
        }
    }

    Item {
        objectName: "CenterView"
        y: 40
        width: root.width
        height: bottom.y - y
        Item {
            objectName: "LeftView"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
            Item {
                objectName: "DrawingButtonsSlot"
                visible: root.container !== null && root.container.left_column === "drawing"
                width: childrenRect.width
                height: childrenRect.height
                Loader {
                    active: parent.visible
                    sourceComponent: DrawingButtonsView { dataStore: root.dataStore }
                }
            }
        }
        Item {
            objectName: "RightView"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
            Item {
                objectName: "ControlPanelSlot"
                visible: root.container !== null && root.container.right_column === "panel"
            }
            Item {
                objectName: "RightDrawingButtonsSlot"
                visible: root.container !== null && root.container.right_column === "drawing"
                width: childrenRect.width
                height: childrenRect.height
                Loader {
                    active: parent.visible
                    sourceComponent: DrawingButtonsView { dataStore: root.dataStore }
                }
            }
        }
        Item {
            objectName: "TrackingDialogSlot"
            anchors.centerIn: parent
            width: 400
            height: 600
            visible: root.container !== null && root.container.center_tracking_dialog
            // Made anew at every opening, so that its state starts fresh.
            Loader {
                active: parent.visible
                sourceComponent: TrackingDialog { dataStore: root.dataStore }
            }
        }
        Item {
            objectName: "JoystickTrackDialogSlot"
            anchors.centerIn: parent
            width: childrenRect.width
            height: childrenRect.height
            visible: root.container !== null && root.container.center_joystick_track_dialog
            JoystickTrackDialog {
                objectName: "JoystickTrackDialog"
                dataStore: root.dataStore
            }
        }
        Item {
            objectName: "CameraDialogSlot"
            anchors.centerIn: parent
            width: 320
            height: 280
            visible: root.container !== null && root.container.center_camera_dialog
            CameraDialog {
                objectName: "CameraDialog"
                anchors.fill: parent
                dataStore: root.dataStore
            }
        }
        Item {
            objectName: "ColorPickerDialogSlot"
            anchors.centerIn: parent
            width: 320
            height: 280
            visible: root.container !== null && root.container.color_picker_dialog
            Loader {
                active: parent.visible
                sourceComponent: ColorPickerDialog { dataStore: root.dataStore }
            }
        }
    }
}
