import QtQuick
import QtQuick.Controls.Basic
import Korvane.Views
import Korvane.Models

// The tracking dialog: a track of the view on screen, its time offset (applied at once), and
// whether the picture follows the game or some of the track's players; "OK" applies the choices
// and keeps the offset on the site, "Cancel" leaves them as they were. Fresh at every opening.
Item {
    id: root
    objectName: "TrackingDialog"
    property DataStore dataStore
    readonly property alias model: dialog

    width: 400
    height: 600

    TrackingDialogModel {
        id: dialog
        data_store: root.dataStore
        Component.onCompleted: appear()
    }
    PlayerUsageTracker {
        data_store: root.dataStore
    }

    Rectangle {
        id: card
        anchors.fill: parent
        color: Colors.grayLightest
        radius: 7
        clip: true

        Column {
            width: parent.width

            Rectangle {
                width: parent.width
                height: 40
                color: Qt.rgba(0, 0, 0, 0.8)
                Text {
                    anchors.centerIn: parent
                    text: "Tracking"
                    font.bold: true
                    color: Colors.white
                }
            }

            Rectangle {
                width: parent.width
                height: body.height + 20
                color: Colors.white
                Column {
                    id: body
                    x: 20
                    width: parent.width - 40
                    spacing: 0

                    Row {
                        width: body.width
                        spacing: 10
                        ComboBox {
                            objectName: "track_picker"
                            width: body.width - offsetArea.width - 10
                            height: 30
                            y: 20
                            model: dialog.dropdown_labels
                            currentIndex: dialog.selected_index
                            onActivated: (index) => dialog.choose(index)
                        }
                        Column {
                            id: offsetArea
                            objectName: "offset_area"
                            width: 100
                            // Hidden without a track, keeping its place.
                            opacity: dialog.selected_index === 0 ? 0 : 1
                            enabled: dialog.selected_index !== 0
                            Item { width: 1; height: 20 }
                            Text {
                                text: "Offset (s)"
                                font.weight: Font.Medium
                                color: Colors.gray
                            }
                            NumberPicker {
                                id: offsetPicker
                                objectName: "offset_picker"
                                initialValue: dialog.offset_seconds
                                onChanged: (value) => dialog.update_offset(value)
                            }
                            // The picker always shows the chosen track's offset.
                            Binding {
                                target: offsetPicker.model
                                property: "value"
                                value: dialog.offset_seconds
                            }
                        }
                    }

                    Column {
                        objectName: "follow_area"
                        topPadding: 10
                        enabled: dialog.selected_index !== 0
                        opacity: enabled ? 1 : 0.5
                        Row {
                            spacing: 5
                            FAicon {
                                text: "\uf1e3"
                                style: "regular"
                                size: 14
                                color: Colors.gray
                                opacity: 0.75
                            }
                            Text {
                                text: "Follow the game"
                                font.weight: Font.Medium
                                color: Colors.gray
                            }
                        }
                        Switch {
                            objectName: "pan_tilt_switch"
                            text: "Pan / tilt"
                            checked: dialog.follow_pan_tilt
                            onToggled: dialog.follow_pan_tilt = checked
                        }
                        Switch {
                            objectName: "zoom_switch"
                            text: "Zoom"
                            enabled: dialog.chosen_track_has_zoom
                            checked: dialog.follow_zoom
                            onToggled: dialog.follow_zoom = checked
                        }
                    }

                    Column {
                        objectName: "players_area"
                        width: body.width
                        topPadding: 20
                        enabled: dialog.chosen_track_has_players
                        opacity: enabled ? 1 : 0.5
                        Item {
                            width: parent.width
                            height: 24
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 5
                                FAicon {
                                    text: "\uf507"
                                    size: 14
                                    color: Colors.gray
                                    opacity: 0.75
                                }
                                Text {
                                    text: "Follow one or more players"
                                    font.weight: Font.Medium
                                    color: Colors.gray
                                }
                            }
                            FAicon {
                                objectName: "select_all"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: dialog.all_players_selected ? "\uf058" : "\uf111"
                                style: dialog.all_players_selected ? "solid" : "regular"
                                size: 14
                                color: dialog.all_players_selected ? Colors.blue : Colors.gray
                                opacity: dialog.all_players_selected ? 0.75 : 1
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: dialog.toggle_all_players()
                                }
                            }
                        }
                        Rectangle {
                            width: parent.width
                            height: 180
                            radius: 5
                            clip: true
                            border.width: 1
                            border.color: Colors.grayLight
                            ListView {
                                objectName: "player_list"
                                anchors.fill: parent
                                anchors.margins: 1
                                model: dialog.rows
                                delegate: Item {
                                    required property var modelData
                                    required property int index
                                    objectName: "player_row_" + index
                                    width: ListView.view.width
                                    height: 28
                                    Text {
                                        x: 10
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.text
                                        color: modelData.is_selected ? Colors.blue : Colors.gray
                                        font.bold: modelData.is_selected
                                    }
                                    FAicon {
                                        anchors.right: parent.right
                                        anchors.rightMargin: 10
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "\uf058"
                                        size: 14
                                        color: modelData.is_selected ? Colors.blue : Colors.white
                                        opacity: modelData.is_selected ? 0.75 : 1
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: dialog.on_row_clicked(index)
                                    }
                                }
                            }
                        }
                        Item { width: 1; height: 5 }
                    }

                    Text {
                        objectName: "notice"
                        width: body.width
                        visible: dialog.notice !== ""
                        text: dialog.notice
                        color: Colors.red
                        wrapMode: Text.WordWrap
                    }
                }
            }

            Item {
                width: parent.width
                height: buttons.height + 20
                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    y: 10
                    spacing: 10
                    Button {
                        objectName: "cancel_button"
                        text: "Cancel"
                        onClicked: dialog.cancel()
                    }
                    Button {
                        objectName: "ok_button"
                        text: "OK"
                        onClicked: dialog.ok()
                    }
                }
            }
        }
    }
}
