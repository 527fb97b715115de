import QtQuick

// A centred notice with a busy indicator: the resolution switch or the reload.
Rectangle {
    id: root
    property string message

    objectName: "LivePlayerLoadingOverlay"
    implicitWidth: row.implicitWidth + 40
    implicitHeight: row.implicitHeight + 40
    radius: 16
    color: Qt.rgba(0, 0, 0, 0.5)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.14)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            ProgressIndicator {
                anchors.centerIn: parent
                color: "light"
                size: "regular"
                scale: 0.55
            }
        }
        Text {
            objectName: "LivePlayerLoadingMessage"
            anchors.verticalCenter: parent.verticalCenter
            text: root.message
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: "white"
        }
    }
}
