import QtQuick
import Korvane.Models
import Korvane.Views

// The transport panel of the side bar: position, scrub slider and duration; then the jumps,
// play or pause, and the camera, bird-view and tracking buttons. 470 points wide.
Item {
    id: root
    // The open Player; none: the panel shows nothing and its actions do nothing.
    property var player: null
    // The scrub slider, placed in the first row's remaining width.
    property Component slider: null
    readonly property alias model: controls

    implicitWidth: 470
    implicitHeight: 2 * (30 + 2 * 10)
    visible: !!root.player

    PlayerControlsModel {
        id: controls
        player: root.player
    }

    // A player bar's button: the label in at least 30 × 30 points, grey behind while hovered,
    // light grey while pressed, at 40 % opacity when disabled.
    component PanelButton: Rectangle {
        id: button
        default property alias content: holder.data
        readonly property bool hoverState: mouse.containsMouse
        signal clicked()
        implicitWidth: Math.max(30, holder.childrenRect.width)
        implicitHeight: Math.max(30, holder.childrenRect.height)
        radius: 5
        color: button.enabled && hoverState && !mouse.pressed ? Colors.gray
             : mouse.pressed ? Colors.grayLight : Colors.none
        Item {
            id: holder
            anchors.centerIn: parent
            width: childrenRect.width
            height: childrenRect.height
            opacity: button.enabled ? 1.0 : 0.4
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }

    component JumpButton: PlayerTextButtonStyle {
        font_size: 14
        font_bold: true
        padding: 10
    }

    Rectangle {
        objectName: "position_row"
        x: 0
        y: 0
        width: root.width
        height: 30 + 2 * 10
        color: Qt.rgba(27 / 255, 27 / 255, 27 / 255, 1)

        Text {
            objectName: "position_label"
            x: 10
            width: 75
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignLeft
            text: controls.position_label
            color: Colors.white
        }
        Loader {
            objectName: "SliderSlot"
            x: 10 + 75 + 8
            width: parent.width - 2 * (10 + 75 + 8)
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.slider
        }
        Text {
            objectName: "duration_label"
            x: parent.width - 10 - 75
            width: 75
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            text: controls.duration_label
            color: Colors.white
        }
    }

    Item {
        objectName: "transport_row"
        x: 10
        y: 30 + 2 * 10 + 10
        width: root.width - 20
        height: 30

        Row {
            id: jumps
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            JumpButton {
                objectName: "rewind10_button"
                text: qsTr("- 10'")
                onClicked: controls.rewind10()
            }
            JumpButton {
                objectName: "rewind5_button"
                text: qsTr("- 5'")
                onClicked: controls.rewind5()
            }
            PanelButton {
                objectName: "play_button"
                onClicked: controls.toggle_play()
                FAicon {
                    objectName: "play_glyph"
                    text: controls.play_glyph
                    size: 24
                    color: Colors.white
                    padding: 10
                }
            }
            JumpButton {
                objectName: "forward5_button"
                text: qsTr("+ 5'")
                onClicked: controls.forward5()
            }
            JumpButton {
                objectName: "forward10_button"
                text: qsTr("+ 10'")
                onClicked: controls.forward10()
            }
        }

        // Flexible space before, between and after the present buttons.
        Row {
            id: group
            readonly property real available: parent.width - jumps.width
            readonly property int count: (camera.visible ? 1 : 0) + (birdview.visible ? 1 : 0) + 1
            readonly property real used: (camera.visible ? camera.width : 0)
                                         + (birdview.visible ? birdview.width : 0) + tracking.width
            x: jumps.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: Math.max(0, (available - used) / (count + 1))
            leftPadding: spacing
            PanelButton {
                id: camera
                objectName: "camera_button"
                visible: controls.shows_camera
                enabled: controls.camera_enabled
                onClicked: controls.toggle_camera_dialog()
                FAicon {
                    objectName: "camera_glyph"
                    text: "\uf03d"
                    size: 22
                    color: controls.camera_lit ? Colors.white : Colors.grayMedium
                    padding: 10
                }
            }
            PanelButton {
                id: birdview
                objectName: "birdview_button"
                visible: controls.shows_birdview
                enabled: controls.birdview_enabled
                onClicked: controls.toggle_birdview()
                FAicon {
                    objectName: "birdview_glyph"
                    text: "\uf5fd"
                    size: 20
                    color: controls.birdview_lit ? Colors.white : Colors.grayMedium
                    padding: 10
                }
            }
            PanelButton {
                id: tracking
                objectName: "tracking_button"
                enabled: controls.tracking_enabled
                onClicked: controls.toggle_tracking_dialog()
                FAicon {
                    objectName: "tracking_glyph"
                    text: "\uf14e"
                    size: 20
                    color: controls.tracking_lit ? Colors.white : Colors.grayMedium
                    padding: 10
                }
            }
        }
    }
}
