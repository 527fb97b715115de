import QtQuick
import Korvane.Models

// The session's time line: the track, the available and played bars and the knob on the played
// end; a press or drag anywhere seeks there and plays.
Item {
    id: root
    property DataStore dataStore
    // Negative: as wide as the slider is high.
    property real knobWidth: -1
    readonly property alias model: slider

    implicitHeight: 20

    SliderViewModel {
        id: slider
        data_store: root.dataStore
        width: root.width
        height: root.height
        knobWidth: root.knobWidth
    }
    Rectangle {
        objectName: "track"
        anchors.verticalCenter: parent.verticalCenter
        width: root.width
        height: 8
        radius: 4
        color: Colors.grayMedium
    }
    Rectangle {
        objectName: "available"
        anchors.verticalCenter: parent.verticalCenter
        width: slider.available_width
        height: 8
        radius: 4
        color: Colors.white
    }
    Rectangle {
        objectName: "played"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, slider.played_width)
        height: 8
        radius: 4
        color: Colors.red
    }
    Rectangle {
        objectName: "knob"
        anchors.verticalCenter: parent.verticalCenter
        x: slider.knob_offset
        width: 20
        height: 20
        radius: 10
        color: Colors.white
    }
    MouseArea {
        anchors.fill: parent
        property real startX: 0
        onPressed: (mouse) => { startX = mouse.x; slider.drag_changed(startX, 0) }
        onPositionChanged: (mouse) => slider.drag_changed(startX, mouse.x - startX)
        onReleased: slider.drag_ended()
        onCanceled: slider.drag_ended()
    }
}
