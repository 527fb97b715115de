import QtQuick
import Korvane.Views
import Korvane.Models

// Creates a joystick track of the recording or resumes one of the view's tracks, and starts
// recording joystick data into it.
Rectangle {
    id: root
    property DataStore dataStore
    readonly property alias model: dialog

    width: 400
    implicitHeight: content.implicitHeight + 20
    height: implicitHeight
    radius: 7
    color: Colors.grayLighter

    JoystickTrackDialogModel {
        id: dialog
        data_store: root.dataStore
    }

    component DialogButton: Rectangle {
        id: button
        property string text: ""
        signal clicked()
        implicitWidth: Math.max(80, label.implicitWidth + 24)
        implicitHeight: label.implicitHeight + 10
        radius: 5
        color: !enabled ? Colors.grayLight : mouse.pressed ? Colors.blueDark : Colors.blue
        Text {
            id: label
            anchors.centerIn: parent
            text: button.text
            color: Colors.white
            font.pixelSize: 13
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            onClicked: button.clicked()
        }
    }

    Column {
        id: content
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 10

        Text {
            text: "Joystick Track"
            font.pixelSize: 15
            font.bold: true
            color: Colors.black
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            text: "Create a New Track"
            font.pixelSize: 13
            color: Colors.black
        }
        Row {
            spacing: 10
            Rectangle {
                width: content.width - create.width - 10
                height: create.height
                radius: 5
                color: Colors.white
                border.width: 1
                border.color: Colors.grayLight
                TextInput {
                    id: nameInput
                    objectName: "joystick_track_name"
                    anchors.fill: parent
                    anchors.margins: 5
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    font.pixelSize: 13
                    color: Colors.black
                    text: dialog.new_track_friendly_name
                    onTextEdited: dialog.new_track_friendly_name = text
                }
            }
            DialogButton {
                id: create
                objectName: "joystick_track_create"
                text: "Create"
                enabled: dialog.create_enabled
                onClicked: dialog.create()
            }
        }
        Text {
            text: "Resume an Existing Track"
            font.pixelSize: 13
            color: Colors.black
        }
        Row {
            spacing: 10
            Rectangle {
                id: picker
                objectName: "joystick_track_picker"
                width: content.width - resume.width - 10
                height: resume.height
                radius: 5
                enabled: dialog.picker_enabled
                color: enabled ? Colors.white : Colors.grayLightest
                border.width: 1
                border.color: Colors.grayLight
                Text {
                    objectName: "joystick_track_picker_label"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 6
                    text: dialog.dropdown_labels[dialog.selected_index] || ""
                    font.pixelSize: 13
                    color: picker.enabled ? Colors.black : Colors.grayMedium
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: choices.visible = !choices.visible
                }
            }
            DialogButton {
                id: resume
                objectName: "joystick_track_resume"
                text: "Resume"
                enabled: dialog.resume_enabled
                onClicked: dialog.resume()
            }
        }
        DialogButton {
            objectName: "joystick_track_cancel"
            anchors.right: parent.right
            text: "Cancel"
            onClicked: dialog.cancel()
        }
    }

    // The picker's list, below its field.
    Rectangle {
        id: choices
        objectName: "joystick_track_choices"
        visible: false
        x: content.x + picker.x
        y: content.y + picker.parent.y + picker.height
        z: 1
        width: picker.width
        height: choiceColumn.implicitHeight
        color: Colors.white
        border.width: 1
        border.color: Colors.grayLight
        Column {
            id: choiceColumn
            width: parent.width
            Repeater {
                model: dialog.dropdown_labels
                Rectangle {
                    required property string modelData
                    required property int index
                    objectName: "joystick_track_choice_" + index
                    width: choiceColumn.width
                    height: 22
                    color: choiceMouse.containsMouse ? Colors.grayLighter : Colors.none
                    Text {
                        x: 6
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData
                        font.pixelSize: 13
                        color: Colors.black
                    }
                    MouseArea {
                        id: choiceMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            choices.visible = false
                            dialog.selected_index = parent.index
                        }
                    }
                }
            }
        }
    }
}
