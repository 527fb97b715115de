import QtQuick
import Korvane.Views
import Korvane.Models

// The recording's PTZ cameras as buttons, in a row in the bar or a column in a drop-down; a
// press opens that camera's preview window and then runs `tapped`.
Item {
    id: root
    property DataStore dataStore
    property bool show_icons: true
    property bool vertical: false
    signal tapped()
    readonly property alias model: list

    implicitWidth: vertical ? column.implicitWidth : row.implicitWidth
    implicitHeight: vertical ? column.implicitHeight : row.implicitHeight

    PTZControlsModel {
        id: list
        data_store: root.dataStore
        onTapped: root.tapped()
    }

    Component {
        id: camera
        ButtonWithText {
            required property var modelData
            required property int index
            objectName: "ptz_camera_" + index
            icon_unicode: root.show_icons ? "\uf03d" : ""
            text: modelData.label
            font_size: 12
            on_tap: function() { list.press(index) }
        }
    }
    Row {
        id: row
        visible: !root.vertical
        anchors.verticalCenter: parent.verticalCenter
        Repeater {
            model: root.vertical ? [] : list.rows
            delegate: camera
        }
    }
    Column {
        id: column
        visible: root.vertical
        Repeater {
            model: root.vertical ? list.rows : []
            delegate: camera
        }
    }
}
