import QtQuick
import Korvane.Models

// A horizontal slider whose bar halves and knob the caller draws; SliderGeometry places them.
Item {
    id: root
    property real value: 0
    property real lower: 0
    property real upper: 1
    // Negative: as wide as the slider is high.
    property real knobWidth: -1
    property Component barLeft
    property Component barRight
    property Component knob
    signal valueChange(real value)

    SliderGeometry {
        id: geometry
        value: root.value
        lower: root.lower
        upper: root.upper
        width: root.width
        height: root.height
        knobWidth: root.knobWidth
    }
    Loader {
        objectName: "barLeft"
        sourceComponent: root.barLeft
        x: 0
        width: geometry.barLeftWidth
        height: root.height
    }
    Loader {
        objectName: "barRight"
        sourceComponent: root.barRight
        x: geometry.barRightOffset
        width: geometry.barRightWidth
        height: root.height
    }
    Loader {
        objectName: "knob"
        sourceComponent: root.knob
        x: geometry.knobOffset
        width: geometry.knobSize
        height: root.height
    }
    MouseArea {
        anchors.fill: parent
        property real startX: 0
        function drag(x) {
            root.value = geometry.valueAt(startX, x - startX)
            root.valueChange(root.value)
        }
        onPressed: (mouse) => { startX = mouse.x; drag(mouse.x) }
        onPositionChanged: (mouse) => drag(mouse.x)
    }
}
