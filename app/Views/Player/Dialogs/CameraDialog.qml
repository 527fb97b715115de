import QtQuick
import Korvane.Views
import Korvane.Models

// The map of the session's cameras: the court with one 50 x 50 icon per view at its camera's
// place, turned clockwise by its heading, the view on screen ringed red; a click on another icon
// switches to that view. "Cancel" closes the dialog.
Item {
    id: root
    property DataStore dataStore
    readonly property alias model: map

    CameraDialogModel {
        id: map
        data_store: root.dataStore
    }

    // The shadow: a black blur of radius 5 stood in for by two faint outlines.
    Rectangle {
        anchors.fill: card
        anchors.margins: -3
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        id: card
        objectName: "CameraDialogCard"
        anchors.fill: parent
        radius: 7
        color: Colors.grayLightest
        clip: true

        Item {
            id: body
            objectName: "CameraDialogBody"
            width: parent.width
            height: parent.height - footer.height
            CameraDialogCourt {
                objectName: "court"
                anchors.fill: parent
                data_store: root.dataStore
                placeholder: "fallback-court-landscape"
            }
            Item {
                id: icons
                objectName: "CameraDialogIcons"
                anchors.fill: parent
                Repeater {
                    model: map.icons
                    Item {
                        required property var modelData
                        required property int index
                        readonly property real radius: 25
                        objectName: "camera_icon_" + index
                        x: modelData.x * icons.width - radius
                        y: modelData.y * icons.height - radius
                        width: 2 * radius
                        height: 2 * radius
                        rotation: modelData.angle
                        Image {
                            objectName: "image"
                            anchors.fill: parent
                            source: "qrc:/korvane/images/" + modelData.image + ".png"
                            fillMode: Image.Stretch
                            smooth: true
                        }
                        Rectangle {
                            objectName: "ring"
                            anchors.fill: parent
                            radius: width / 2
                            color: Colors.none
                            border.width: modelData.selected ? 2 : 0
                            border.color: Colors.red
                            visible: modelData.selected
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: map.choose(index)
                        }
                    }
                }
            }
        }
        Item {
            id: footer
            y: body.height
            width: parent.width
            height: cancel.implicitHeight + 20
            Text {
                id: cancel
                objectName: "camera_dialog_cancel"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "Cancel"
                color: Colors.black
                font.pixelSize: 13
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -5
                    onClicked: map.cancel()
                }
            }
        }
    }
}
