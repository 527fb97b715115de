import QtQuick
import Korvane.Models

// The bottom-left strip of a live window: lag, smoothed lag and clock offset.
Rectangle {
    id: root
    property real lag_seconds: 0
    property real smoothed_lag_seconds: 0
    property real clock_offset_seconds: 0

    objectName: "LiveTimingOverlay"
    width: 350
    height: 30
    radius: 5
    color: Qt.rgba(0, 0, 0, 0.5)
    // Drawn into a texture of its own at each change of its figures, not at every frame.
    layer.enabled: true
    Accessible.role: Accessible.StaticText
    Accessible.name: LiveOverlayText.timing_label(lag_seconds, smoothed_lag_seconds, clock_offset_seconds)

    component Figure: Text {
        font.family: "monospace"
        font.pixelSize: 11
        font.weight: Font.Medium
        color: "white"
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        FAicon {
            anchors.verticalCenter: parent.verticalCenter
            text: "\uf2f2"
            size: 11
            color: Qt.rgba(1, 1, 1, 0.8)
        }
        Figure { text: "Lag"; color: Qt.rgba(1, 1, 1, 0.7) }
        Figure {
            objectName: "LiveTimingLag"
            width: 55
            text: LiveOverlayText.seconds(root.lag_seconds)
        }
        Figure {
            objectName: "LiveTimingSmoothedLag"
            width: 85
            text: "avg " + LiveOverlayText.seconds(root.smoothed_lag_seconds)
            color: Qt.rgba(1, 1, 1, 0.55)
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 16
            color: Qt.rgba(1, 1, 1, 0.2)
        }
        Figure { text: "Offset"; color: Qt.rgba(1, 1, 1, 0.7) }
        Figure {
            objectName: "LiveTimingOffset"
            width: 55
            text: LiveOverlayText.seconds(root.clock_offset_seconds)
        }
    }
}
