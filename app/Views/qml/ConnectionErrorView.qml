import QtQuick
import Korvane.Models

// Shown when the start-up lookup of the stored customer code failed: the logo over a card with
// the reason and "Connect", which repeats the lookup.
Item {
    id: root
    property DataStore dataStore
    readonly property alias model: connection

    ConnectionErrorModel {
        id: connection
        data_store: root.dataStore
    }

    Column {
        anchors.centerIn: parent
        AnimatedImageViewWrapper {
            objectName: "connection_logo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            height: 94
            name: "korvane-logo"
        }
        Rectangle {
            objectName: "connection_card"
            width: 320
            height: cardColumn.height
            radius: 5
            color: Colors.white
            Column {
                id: cardColumn
                width: parent.width
                Text {
                    objectName: "connection_status"
                    width: parent.width
                    padding: 15
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: connection.is_connecting ? "Connecting..." : connection.error_message
                    color: connection.is_connecting ? Colors.gray : Colors.red
                    font.pixelSize: 13
                }
                Rectangle {
                    width: parent.width
                    height: connect.implicitHeight
                    color: Colors.grayLightest
                    radius: 5
                    // Square upper corners under the status text.
                    Rectangle {
                        width: parent.width
                        height: parent.radius
                        color: parent.color
                    }
                    ButtonBlueStyle {
                        id: connect
                        objectName: "connect_button"
                        anchors.centerIn: parent
                        text: connection.is_connecting ? "" : "Connect"
                        styleEnabled: !connection.is_connecting
                        enabled: !connection.is_connecting
                        onClicked: connection.submit()
                    }
                    ProgressIndicator {
                        objectName: "connect_spinner"
                        anchors.centerIn: parent
                        visible: connection.is_connecting
                        color: "light"
                        size: "small"
                    }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 5
                color: "transparent"
                border.width: 1
                border.color: Colors.grayLight
            }
        }
    }
}
