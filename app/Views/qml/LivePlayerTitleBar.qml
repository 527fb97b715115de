import QtQuick
import Korvane.Models

// The 30-point band across the top of a live window: the title and the network and system
// badges over a dark translucent fill; a double click minimises or zooms the window as the
// desktop asks, a drag moves it.
Item {
    id: root
    property string title
    property var is_network_healthy: undefined
    property var is_system_healthy: undefined

    objectName: "LivePlayerTitleBar"
    height: 30
    z: 1
    // Drawn once into a texture of its own, again only when it changes: every frame of the
    // picture then blends one quad instead of a draw per rectangle, glyph run and colour.
    layer.enabled: true

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.75)
    }
    Text {
        objectName: "LivePlayerTitle"
        anchors.centerIn: parent
        text: root.title
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.85)
    }
    WindowTitleBarInteractions {
        anchors.fill: parent
        onDoubleClick: LiveOverlayText.handle_double_click()
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        StreamHealthIndicator {
            title: "Network"
            symbol: "\uf1eb"
            is_healthy: root.is_network_healthy
            show_title: root.width >= 570
        }
        StreamHealthIndicator {
            title: "System"
            symbol: "\uf2db"
            is_healthy: root.is_system_healthy
            show_title: root.width >= 570
        }
    }
}
