import QtQuick
import Korvane.Models

// A number field beside a stepper, for time offsets; scrolling over it moves the value too.
Row {
    id: root
    property real initialValue: 0
    readonly property alias model: picker
    signal changed(real value)
    spacing: 4

    NumberPickerModel {
        id: picker
        Component.onCompleted: value = root.initialValue
        onChanged: (value) => root.changed(value)
    }
    Rectangle {
        width: 70
        height: 22
        radius: 3
        color: Colors.white
        border.width: 1
        border.color: Colors.grayLight
        TextInput {
            objectName: "number_input"
            anchors.fill: parent
            anchors.margins: 3
            verticalAlignment: TextInput.AlignVCenter
            text: picker.text
            onEditingFinished: picker.edited(text)
        }
    }
    Column {
        Repeater {
            model: [1, -1]
            Rectangle {
                required property int modelData
                objectName: modelData > 0 ? "step_up" : "step_down"
                width: 14
                height: 11
                color: Colors.grayLighter
                border.width: 1
                border.color: Colors.grayLight
                Text {
                    anchors.centerIn: parent
                    text: modelData > 0 ? "\u25b4" : "\u25be"
                    font.pixelSize: 9
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.step(modelData)
                }
            }
        }
    }
    WheelHandler {
        // A wheel notch is one line of scrolling.
        onWheel: (event) => picker.scroll(event.angleDelta.y / 120)
    }
}
