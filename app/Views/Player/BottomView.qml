import QtQuick
import Korvane.Views
import Korvane.Models

// The transport strip: play and pause, slow motion, the jumps, the position, the scrub slider
// taking what width is left, the duration, the live switch, the camera dialog, the audio picker,
// the bird view and the tracking dialog.
Item {
    id: root
    property DataStore dataStore
    property int selected_audio_stream: -1
    property real font_size: 12
    readonly property alias model: bar

    implicitHeight: 45

    BottomViewModel {
        id: bar
        data_store: root.dataStore
    }

    Row {
        id: row
        x: 10
        width: parent.width - 20
        height: 22
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        // What the slider leaves to the others.
        function fixedWidth() {
            let sum = 0
            let shown = 0
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (!child.visible)
                    continue
                ++shown
                if (child !== slider)
                    sum += child.width
            }
            return sum + Math.max(0, shown - 1) * spacing
        }

        PlayerButton {
            objectName: "play_pause"
            anchors.verticalCenter: parent.verticalCenter
            glyph: bar.is_playing ? "\uf04c" : "\uf04b"
            size: 20
            onClicked: bar.toggle_play()
        }
        PlayerButton {
            objectName: "slow_motion"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\uf3fd"
            size: 16
            glyphColor: bar.is_slow_motion ? Colors.white : Colors.grayMedium
            onClicked: bar.toggle_slow_motion()
        }
        PlayerButton {
            objectName: "rewind10"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\uf100"
            glyphColor: Colors.grayLighter
            onClicked: bar.rewind10()
        }
        PlayerButton {
            objectName: "rewind5"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\uf104"
            glyphColor: Colors.grayLighter
            onClicked: bar.rewind5()
        }
        Text {
            objectName: "position_label"
            anchors.verticalCenter: parent.verticalCenter
            width: 65
            text: bar.position_label
            color: Colors.white
            font.pixelSize: root.font_size
        }
        SliderView {
            id: slider
            objectName: "SliderView"
            anchors.verticalCenter: parent.verticalCenter
            dataStore: root.dataStore
            width: Math.max(0, row.width - row.fixedWidth())
            height: 20
        }
        Item {
            // 15 points before the duration.
            width: 15 - row.spacing
            height: 1
        }
        Text {
            objectName: "duration_label"
            anchors.verticalCenter: parent.verticalCenter
            width: 60
            text: bar.duration_label
            color: Colors.white
            font.pixelSize: root.font_size
        }
        Rectangle {
            id: live
            objectName: "live_button"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_live_button
            readonly property color tint: bar.is_stay_live ? Colors.red : Colors.grayMedium
            width: Math.max(50, liveText.implicitWidth + 20)
            height: Math.max(30, liveText.implicitHeight + 4)
            color: Colors.none
            Rectangle {
                anchors.centerIn: parent
                width: liveText.implicitWidth + 20
                height: liveText.implicitHeight + 4
                radius: 5
                color: Colors.none
                border.width: 2
                border.color: live.tint
                opacity: live.enabled ? 1.0 : 0.4
                Text {
                    id: liveText
                    objectName: "live_text"
                    anchors.centerIn: parent
                    text: "LIVE"
                    font.bold: true
                    font.pixelSize: root.font_size
                    color: live.tint
                }
            }
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                onClicked: bar.toggle_live()
            }
        }
        PlayerButton {
            objectName: "forward5"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\uf105"
            glyphColor: Colors.grayLighter
            onClicked: bar.forward5()
        }
        PlayerButton {
            objectName: "forward10"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\uf101"
            glyphColor: Colors.grayLighter
            onClicked: bar.forward10()
        }
        PlayerButton {
            objectName: "camera_button"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_camera_button
            enabled: !bar.camera_button_disabled
            glyph: "\uf03d"
            size: 18
            glyphColor: bar.is_camera_dialog_shown ? Colors.white : Colors.grayLighter
            onClicked: bar.toggle_camera_dialog()
        }
        PlayerButton {
            id: audio
            objectName: "audio_picker"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_audio_picker
            glyph: "\uf026"
            size: 18
            onClicked: audioMenu.visible = !audioMenu.visible
        }
        PlayerButton {
            objectName: "birdview_button"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_calibrated_buttons
            enabled: !bar.calibrated_buttons_disabled
            glyph: "\uf5fd"
            size: 16
            glyphColor: bar.is_birdview_visible ? Colors.white : Colors.grayLighter
            onClicked: bar.toggle_birdview()
        }
        PlayerButton {
            objectName: "tracking_button"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_calibrated_buttons
            enabled: !bar.calibrated_buttons_disabled
            glyph: "\uf074"
            size: 16
            glyphColor: bar.is_tracking_dialog_shown ? Colors.white : Colors.grayLighter
            onClicked: bar.toggle_tracking_dialog()
        }
    }

    // The picker's menu, opening upwards over the picture: black texts, the chosen one ticked.
    Rectangle {
        id: audioMenu
        objectName: "audio_menu"
        visible: false
        width: 150
        height: items.height + 8
        x: Math.min(root.width - width, audio.mapToItem(root, 0, 0).x)
        y: -height
        radius: 5
        color: Colors.white
        Column {
            id: items
            y: 4
            width: parent.width
            Repeater {
                model: bar.audio_items
                Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "audio_item_" + index
                    width: items.width
                    height: 22
                    color: itemMouse.containsMouse ? Colors.grayLighter : Colors.none
                    Text {
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: (bar.selected_audio_stream === modelData.value ? "\u2713 " : "   ") + modelData.text
                        color: Colors.black
                        font.pixelSize: root.font_size
                    }
                    MouseArea {
                        id: itemMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            audioMenu.visible = false
                            if (bar.selected_audio_stream !== modelData.value)
                                bar.selected_audio_stream = modelData.value
                        }
                    }
                }
            }
        }
    }
}
