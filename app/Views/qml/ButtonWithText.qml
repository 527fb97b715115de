import QtQuick
import Korvane.Models

// An icon (optional) and a caption on one line; grey behind while the pointer is over it.
Rectangle {
    id: root
    property string icon_unicode: ""
    property string text: ""
    property real font_size: 13
    property var on_tap: null
    readonly property bool hoverState: mouse.containsMouse
    readonly property color foreground: hoverState ? Colors.white : Qt.rgba(1, 1, 1, 0.8)

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    radius: 5
    color: hoverState ? Colors.gray : Colors.none

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        FAicon {
            objectName: "icon"
            visible: root.icon_unicode !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: root.icon_unicode
            size: 14
            color: root.foreground
            leftPadding: 5
            topPadding: 5
            bottomPadding: 5
            rightPadding: 2.5
        }
        Text {
            objectName: "caption"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            wrapMode: Text.NoWrap
            font.pixelSize: root.font_size
            color: root.foreground
            // Without an icon the caption has no padding at its leading edge.
            rightPadding: 5
            topPadding: 5
            bottomPadding: 5
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (root.on_tap) root.on_tap()
    }
}
