import QtQuick
import Korvane.Views
import Korvane.Models

// The strip over the picture: close, the title, the live-session switcher, the PTZ cameras,
// the joystick track's stop button, the buffering spinner and the buffer bar. Its two drop-downs
// hang 15 points below their buttons over the picture, one at a time.
Item {
    id: root
    property DataStore dataStore
    property real font_size: 12
    readonly property alias model: bar

    TopViewModel {
        id: bar
        data_store: root.dataStore
    }

    Row {
        id: row
        x: 7.5
        width: parent.width - 15
        height: parent.height
        spacing: 8

        // What the two flexible spaces share.
        function fixedWidth() {
            let sum = 0
            let shown = 0
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (!child.visible || child === leftSpace || child === rightSpace)
                    continue
                ++shown
                sum += child.width
            }
            return sum + (shown + 1) * spacing
        }

        PlayerButton {
            objectName: "close_button"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\uf359"
            size: 16
            glyphColor: Colors.grayLighter
            onClicked: bar.close()
        }
        Text {
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.title
            color: Colors.white
            font.pixelSize: root.font_size
        }
        Item {
            id: leftSpace
            width: Math.max(0, (row.width - row.fixedWidth()) / 2)
            height: 1
        }
        ButtonWithText {
            id: sessionButton
            objectName: "live_session_switcher"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_live_session_switcher
            icon_unicode: "\uf192"
            text: "Switch Live Session"
            font_size: 12
            on_tap: function() { bar.toggle_live_session_selector() }
        }
        PTZControls {
            id: inlineCameras
            objectName: "PTZControls"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_ptz_selector && bar.ptz_inline
            dataStore: root.dataStore
            show_icons: true
            onTapped: bar.ptz_chosen()
        }
        ButtonWithText {
            id: ptzButton
            objectName: "ptz_selector"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.shows_ptz_selector && !bar.ptz_inline
            icon_unicode: "\uf03d"
            text: "PTZ Controls"
            font_size: 12
            on_tap: function() { bar.toggle_ptz_selector() }
        }
        Item {
            id: rightSpace
            width: Math.max(0, (row.width - row.fixedWidth()) / 2)
            height: 1
        }
        Item {
            objectName: "track_stop"
            visible: bar.shows_track_stop
            anchors.verticalCenter: parent.verticalCenter
            // The button and 5 points after it.
            width: trackStop.width + 5
            height: trackStop.height
            Rectangle {
                id: trackStop
                objectName: "track_stop_button"
                width: glyph.implicitWidth + 4 + 12
                height: glyph.implicitHeight + 4 + 4
                radius: 5
                color: trackMouse.pressed ? Colors.grayLight : Colors.white
                border.width: 1
                border.color: Colors.grayLight
                FAicon {
                    id: glyph
                    anchors.centerIn: parent
                    text: "\uf11b"
                    size: 15
                    color: Colors.red
                }
                MouseArea {
                    id: trackMouse
                    anchors.fill: parent
                    onClicked: bar.stop_track()
                }
            }
        }
        // Transparent, not hidden, while not buffering: the bar keeps its place.
        ProgressIndicator {
            objectName: "buffering_spinner"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.has_player
            color: "light"
            size: "regular"
            scale: 0.4
            opacity: bar.is_buffering ? 1 : 0
            // A turning wheel nobody sees would keep the window drawing.
            running: bar.is_buffering
        }
        BufferProgressBar {
            objectName: "BufferProgressBar"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.has_player
            width: 100
            height: 8
            opacity: 0.75
            data_store: root.dataStore
        }
    }

    // The drop-downs: black at 80 %, corners of 5, 15 points below their buttons.
    Rectangle {
        objectName: "live_session_list"
        visible: bar.is_live_session_selector_shown && sessionButton.visible
        x: row.x + sessionButton.x
        y: sessionButton.y + sessionButton.height + 15
        width: sessions.implicitWidth
        height: sessions.implicitHeight
        radius: 5
        color: Qt.rgba(0, 0, 0, 0.8)
        Column {
            id: sessions
            Repeater {
                model: bar.other_session_labels
                ButtonWithText {
                    required property string modelData
                    required property int index
                    objectName: "live_session_" + index
                    text: modelData
                    font_size: 12
                    on_tap: function() { bar.choose_session(index) }
                }
            }
        }
    }
    Rectangle {
        objectName: "ptz_list"
        visible: bar.is_ptz_selector_shown && ptzButton.visible
        x: row.x + ptzButton.x
        y: ptzButton.y + ptzButton.height + 15
        width: cameras.implicitWidth
        height: cameras.implicitHeight
        radius: 5
        color: Qt.rgba(0, 0, 0, 0.8)
        PTZControls {
            id: cameras
            objectName: "PTZControlsDropDown"
            dataStore: root.dataStore
            show_icons: false
            vertical: true
            onTapped: bar.ptz_chosen()
        }
    }
}
