import QtQuick
import QtQuick.Controls
import Korvane.Models

// One health badge: a dot and a symbol in the state's colour, the title when wide enough, on a
// dark capsule outlined in the state's colour.
Rectangle {
    id: root
    property string title
    property string symbol
    property var is_healthy: undefined
    property bool show_title: true
    readonly property color stateColour: LiveOverlayText.state_colour(is_healthy)
    readonly property string stateWord: LiveOverlayText.state_word(is_healthy)

    objectName: "StreamHealthIndicator" + title
    implicitWidth: row.implicitWidth + 14
    implicitHeight: 20
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.65)
    border.width: 1
    border.color: Qt.rgba(stateColour.r, stateColour.g, stateColour.b, 0.9)

    Accessible.role: Accessible.Indicator
    Accessible.name: title + " status"
    Accessible.description: stateWord
    property string accessibleValue: stateWord

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: root.stateColour
        }
        FAicon {
            anchors.verticalCenter: parent.verticalCenter
            text: root.symbol
            size: 10
            color: root.stateColour
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.show_title
            text: root.title
            font.pixelSize: 10
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.9)
        }
    }

    readonly property string tooltip: LiveOverlayText.tooltip(root.title, root.is_healthy)
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: tooltip
}
