import QtQuick
import Korvane.Models

// The site list: one button per site, a spinner on the one being entered, the failure panel
// under a site that could not be reached, and a search box over long lists.
Item {
    id: root
    property DataStore dataStore
    readonly property alias model: sites

    SitesModel {
        id: sites
        data_store: root.dataStore
    }

    Column {
        anchors.centerIn: parent
        width: root.width
        Item {
            width: parent.width
            height: 25 + searchBox.height
            visible: sites.shows_search
            Rectangle {
                id: searchBox
                objectName: "search_box"
                y: 25
                anchors.horizontalCenter: parent.horizontalCenter
                width: 340
                height: 38
                radius: 8
                color: Colors.white
                border.width: 1
                border.color: Colors.grayLight
                Row {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    FAicon {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\uf002"
                        size: 14
                        color: Colors.grayMedium
                    }
                    TextInput {
                        id: search
                        objectName: "search_input"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 14 - 8 - (clear.visible ? clear.width + 8 : 0)
                        clip: true
                        selectByMouse: true
                        font.pixelSize: 13
                        color: Colors.black
                        text: sites.search_text
                        onTextEdited: sites.search_text = text
                        Keys.onEscapePressed: sites.search_text = ""
                        Text {
                            objectName: "search_placeholder"
                            visible: search.text.length === 0
                            text: "Search sites"
                            color: Colors.graySlightyLight
                            font: search.font
                        }
                    }
                    FAicon {
                        id: clear
                        objectName: "search_clear"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: sites.search_text.length > 0
                        text: "\uf057"
                        size: 14
                        color: Colors.grayMedium
                        Accessible.name: "Clear search"
                        Accessible.role: Accessible.Button
                        MouseArea {
                            anchors.fill: parent
                            onClicked: sites.search_text = ""
                        }
                    }
                }
            }
        }
        Flickable {
            id: scroll
            objectName: "sites_scroll"
            width: Math.max(300, parent.width)
            height: Math.min(490, list.height + 50)
            contentWidth: width
            contentHeight: list.height + 50
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: list
                y: 25
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 0
                Repeater {
                    model: sites.rows
                    delegate: Column {
                        id: entry
                        required property var modelData
                        objectName: "site_" + modelData.index
                        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
                        spacing: 8
                        Item {
                            width: button.width
                            height: button.height
                            anchors.horizontalCenter: parent.horizontalCenter
                            ButtonBlueStyle {
                                id: button
                                objectName: "site_button"
                                faceWidth: 340
                                text: entry.modelData.connecting ? "" : entry.modelData.name
                                styleEnabled: !entry.modelData.connecting
                                enabled: !entry.modelData.connecting
                                // Later: the change rebuilds this row, the button with it.
                                onClicked: Qt.callLater(sites.enter_site, entry.modelData.index)
                            }
                            ProgressIndicator {
                                objectName: "site_spinner"
                                anchors.centerIn: parent
                                visible: entry.modelData.connecting
                                color: "light"
                                size: "small"
                            }
                        }
                        Loader {
                            anchors.horizontalCenter: parent.horizontalCenter
                            active: entry.modelData.failed || entry.modelData.retrying
                            visible: active
                            sourceComponent: failurePanel
                            property var site: entry.modelData
                        }
                    }
                }
                Text {
                    objectName: "no_match"
                    visible: sites.no_match_text.length > 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 30
                    text: sites.no_match_text
                    color: Colors.graySlightyLight
                    font.pixelSize: 13
                }
            }
            // Always shown while the list is longer than its place.
            Rectangle {
                visible: scroll.contentHeight > scroll.height
                parent: scroll
                anchors.right: parent.right
                y: scroll.visibleArea.yPosition * scroll.height
                width: 4
                height: scroll.visibleArea.heightRatio * scroll.height
                radius: 2
                color: Colors.grayMedium
            }
        }
    }

    Component {
        id: failurePanel
        Rectangle {
            objectName: "failure_panel"
            readonly property var site: parent.site
            width: 340
            height: panelColumn.height + 32
            radius: 8
            color: Colors.white
            border.width: 1
            border.color: Qt.rgba(Colors.red.r, Colors.red.g, Colors.red.b, 0.35)
            Column {
                id: panelColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12
                Row {
                    spacing: 10
                    FAicon {
                        text: "\uf071"
                        size: 15
                        color: Colors.red
                    }
                    Column {
                        spacing: 4
                        Text {
                            objectName: "failure_title"
                            text: "Couldn\u2019t connect to " + site.name
                            color: Colors.gray
                            font.pixelSize: TextStyles.headline
                            font.bold: true
                        }
                        Text {
                            width: panelColumn.width - 25
                            wrapMode: Text.WordWrap
                            text: "Neither the local nor remote address could be reached."
                            color: Colors.graySlightyLight
                            font.pixelSize: TextStyles.subheadline
                        }
                    }
                }
                Column {
                    spacing: 8
                    Repeater {
                        model: [["Local", site.local_url], ["Remote", site.remote_address]]
                        delegate: Column {
                            id: line
                            required property var modelData
                            readonly property bool link: sites.is_link(modelData[1])
                            objectName: "address_" + modelData[0]
                            spacing: 2
                            Text {
                                text: line.modelData[0]
                                color: Colors.graySlightyLight
                                font.pixelSize: TextStyles.caption
                            }
                            Text {
                                objectName: "address_link"
                                visible: line.link
                                text: line.modelData[1]
                                color: Colors.blueDark
                                font.family: "monospace"
                                font.pixelSize: TextStyles.caption
                                font.underline: true
                                readonly property string tooltip: "Open " + line.modelData[1]
                                MouseArea {
                                    id: linkArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: Qt.openUrlExternally(line.modelData[1])
                                }
                                Rectangle {
                                    visible: linkArea.containsMouse
                                    y: parent.height + 2
                                    width: tip.width + 8
                                    height: tip.height + 4
                                    color: Colors.white
                                    border.width: 1
                                    border.color: Colors.grayLight
                                    z: 1
                                    Text {
                                        id: tip
                                        x: 4
                                        y: 2
                                        text: parent.parent.tooltip
                                        color: Colors.gray
                                        font.pixelSize: TextStyles.caption
                                    }
                                }
                            }
                            TextEdit {
                                objectName: "address_text"
                                visible: !line.link
                                readOnly: true
                                selectByMouse: true
                                text: line.modelData[1]
                                color: Colors.gray
                                font.family: "monospace"
                                font.pixelSize: TextStyles.caption
                            }
                        }
                    }
                }
                Row {
                    spacing: 8
                    Rectangle {
                        objectName: "cancel_button"
                        width: (panelColumn.width - 8) / 2
                        height: 30
                        radius: 5
                        color: Colors.grayLighter
                        border.width: 1
                        border.color: Colors.grayLight
                        Text {
                            anchors.centerIn: parent
                            text: "Cancel"
                            color: Colors.gray
                            font.pixelSize: 13
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: Qt.callLater(sites.cancel)
                        }
                    }
                    Rectangle {
                        objectName: "retry_button"
                        width: (panelColumn.width - 8) / 2
                        height: 30
                        radius: 5
                        color: Colors.blue
                        border.width: 1
                        border.color: Colors.blueDark
                        Text {
                            objectName: "retry_label"
                            anchors.centerIn: parent
                            text: site.retrying ? "" : "Retry"
                            color: Colors.white
                            font.pixelSize: 13
                        }
                        ProgressIndicator {
                            objectName: "retry_spinner"
                            anchors.centerIn: parent
                            visible: site.retrying
                            color: "light"
                            size: "small"
                        }
                        MouseArea {
                            anchors.fill: parent
                            // Takes no clicks while the retry spins.
                            enabled: !site.retrying
                            onClicked: Qt.callLater(sites.retry_site, site.index)
                        }
                    }
                }
            }
        }
    }
}
