import QtQuick
import Korvane.Views
import Korvane.Models

// The palette over the picture: one row per palette row, one square swatch per colour on 50 %
// black with rounded corners; a choice stores the colour for the last pressed swatch's tool and
// closes the picker.
Item {
    id: root
    objectName: "ColorPickerDialog"
    property DataStore dataStore
    property alias colors: picker.colors
    readonly property alias model: picker

    width: 320
    height: 280

    ColorPickerDialogModel {
        id: picker
        data_store: root.dataStore
    }
    PlayerUsageTracker {
        data_store: root.dataStore
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.5)
        radius: 10
        clip: true
        Column {
            anchors.centerIn: parent
            topPadding: 5
            bottomPadding: 5
            Repeater {
                model: picker.colors
                Row {
                    id: paletteRow
                    required property var modelData
                    required property int index
                    objectName: "palette_row_" + index
                    leftPadding: 10
                    rightPadding: 10
                    Repeater {
                        model: paletteRow.modelData
                        Rectangle {
                            id: swatch
                            required property string modelData
                            objectName: modelData
                            width: 30
                            height: 30
                            radius: 5
                            color: mouse.containsMouse && !mouse.pressed ? Colors.gray
                                   : mouse.pressed ? Colors.grayLight : Colors.none
                            FAicon {
                                objectName: "glyph"
                                anchors.centerIn: parent
                                text: "\uf0c8"
                                size: 16
                                color: Colors.hex_to_color(swatch.modelData)
                            }
                            MouseArea {
                                id: mouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: picker.choose(swatch.modelData)
                            }
                        }
                    }
                }
            }
        }
    }
}
