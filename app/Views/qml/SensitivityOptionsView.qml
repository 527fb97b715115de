import QtQuick
import Korvane.Models

// The sensitivity panel: the input's choice, then a slider per axis of that input; each move is
// stored at once by the model.
Column {
    id: root
    required property SensitivityOptionsModel model

    objectName: "SensitivityOptionsView"
    padding: 10
    spacing: 10

    Row {
        spacing: 12
        anchors.horizontalCenter: parent.horizontalCenter
        Repeater {
            model: root.model.hids
            delegate: Row {
                id: choice
                required property string modelData
                objectName: "SensitivityHid" + modelData
                spacing: 4
                Rectangle {
                    width: 12
                    height: 12
                    radius: 6
                    anchors.verticalCenter: parent.verticalCenter
                    color: "transparent"
                    border.color: Colors.white
                    Rectangle {
                        anchors.centerIn: parent
                        width: 6
                        height: 6
                        radius: 3
                        color: Colors.white
                        visible: root.model.selected_hid === choice.modelData
                    }
                }
                Text {
                    text: choice.modelData
                    color: Colors.white
                    font.pixelSize: 12
                    MouseArea {
                        anchors.fill: parent
                        anchors.leftMargin: -16
                        onClicked: root.model.selected_hid = choice.modelData
                    }
                }
            }
        }
    }
    Repeater {
        model: 3
        delegate: Row {
            id: slider_row
            required property int index
            objectName: "SensitivitySlider" + root.model.labels[index]
            spacing: 4
            Text {
                width: 60
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.labels[slider_row.index]
                color: Colors.white
                font.pixelSize: 12
            }
            CustomSlider {
                objectName: "slider"
                width: 110
                height: 10
                anchors.verticalCenter: parent.verticalCenter
                lower: -1
                upper: 1
                knobWidth: 4
                value: root.model.values[slider_row.index]
                onValueChange: (value) => root.model.set_value(slider_row.index, value)
                barLeft: Rectangle { radius: 5; color: Colors.grayMedium }
                barRight: Rectangle { radius: 5; color: Qt.rgba(0.5, 0.5, 0.5, 0.4) }
                knob: Item {
                    Text {
                        // A down-pointing triangle raised over the track.
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.verticalCenter
                        anchors.bottomMargin: -1
                        text: "\u25BC"
                        font.pixelSize: 8
                        color: Colors.white
                    }
                }
            }
        }
    }
}
