import QtQuick
import Korvane.Models

// The main window's content: the selected screen, the site's dashboard kept alive under the
// other screens, the player's layer, the splash and the new-version banner, in that order, over
// a background that turns dark under the title bar once the dashboard has loaded.
Item {
    id: root
    property DataStore dataStore
    readonly property alias model: state
    // What the player layer shows while a session is open instead of the session player screen.
    property Component playerView: null

    implicitWidth: 1920
    implicitHeight: 1080

    RootViewModel {
        id: state
        data_store: root.dataStore
    }

    Rectangle {
        objectName: "root_background"
        anchors.fill: parent
        color: state.show_dark_status_bar ? Colors.black : Colors.background
    }

    Item {
        objectName: "root_stack"
        // One point lower than laid out.
        x: 0
        y: 1
        width: parent.width
        height: parent.height

        Item {
            id: screen
            objectName: "screen_layer"
            anchors.fill: parent
            // Keyed by the selected screen: each one starts with fresh state. The leaving one
            // fades out while the arriving one fades in.
            readonly property int view: root.dataStore ? root.dataStore.selected_view : DataStore.Root
            readonly property Component chosen: view === DataStore.ConnectionError ? connectionError
                                              : view === DataStore.RegisterCustomerCode ? registration
                                              : view === DataStore.SelectSite ? siteList : null
            property int slot: 0
            onChosenChanged: {
                const leaving = slot === 0 ? first : second
                const arriving = slot === 0 ? second : first
                slot = 1 - slot
                leaving.leave()
                arriving.arrive(chosen)
            }
            Component.onCompleted: first.arrive(chosen)
            ScreenSlot { id: first }
            ScreenSlot { id: second }
        }

        Loader {
            objectName: "dashboard_layer"
            anchors.fill: parent
            // Alive while a site is in use; only hidden behind the other screens.
            active: root.dataStore !== null && Object.keys(root.dataStore.selected_site).length > 0
            visible: root.dataStore !== null && root.dataStore.selected_view === DataStore.Dashboard
            sourceComponent: DashboardView { dataStore: root.dataStore; blinkOpacity: 1.0 }
        }

        Loader {
            objectName: "player_layer"
            anchors.fill: parent
            active: root.dataStore !== null && root.dataStore.selected_view === DataStore.Player
            sourceComponent: !root.dataStore ? null
                           : root.dataStore.player ? playerContent
                           : root.dataStore.recording_load_error !== "" ? recordingError : null
        }

        SplashView {
            objectName: "splash_layer"
            anchors.fill: parent
            dataStore: root.dataStore
            visible: opacity > 0
            opacity: root.dataStore && root.dataStore.is_splash_screen_visible ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }

        NewVersionView {
            objectName: "new_version_layer"
            anchors.fill: parent
            dataStore: root.dataStore
            visible: opacity > 0
            opacity: state.show_new_version_view && root.dataStore && !root.dataStore.is_new_version_dismissed
                     && root.dataStore.selected_view !== DataStore.Player ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }

        Rectangle {
            objectName: "update_alert"
            anchors.fill: parent
            visible: state.show_update_dialog
            color: Qt.rgba(0, 0, 0, 0.3)
            MouseArea { anchors.fill: parent }
            Rectangle {
                anchors.centerIn: parent
                width: 300
                height: alertColumn.height + 32
                radius: 10
                color: Colors.white
                Column {
                    id: alertColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 10
                    Text {
                        objectName: "update_title"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: state.update_title
                        color: Colors.black
                        font.pixelSize: 13
                        font.bold: true
                    }
                    Text {
                        objectName: "update_message"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: state.update_message
                        color: Colors.gray
                        font.pixelSize: 11
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        AlertButton {
                            objectName: "update_cancel"
                            text: "Cancel"
                            onClicked: state.show_update_dialog = false
                        }
                        AlertButton {
                            objectName: "update_download"
                            text: "Download..."
                            isDefault: true
                            onClicked: {
                                state.show_update_dialog = false
                                state.download()
                            }
                        }
                    }
                }
            }
        }
    }

    component ScreenSlot: Loader {
        id: slotLoader
        anchors.fill: parent
        // A leaving screen takes no input while it fades.
        enabled: !fadeOut.running
        function arrive(component) {
            fadeOut.stop()
            sourceComponent = component
            opacity = 0
            fadeIn.restart()
        }
        function leave() {
            fadeIn.stop()
            if (item)
                fadeOut.restart()
            else
                sourceComponent = null
        }
        NumberAnimation { id: fadeIn; target: slotLoader; property: "opacity"; to: 1; duration: 200 }
        NumberAnimation {
            id: fadeOut
            target: slotLoader
            property: "opacity"
            to: 0
            duration: 200
            onFinished: slotLoader.sourceComponent = null
        }
    }

    component AlertButton: Rectangle {
        id: alertButton
        property string text
        property bool isDefault: false
        signal clicked()
        width: 120
        height: 26
        radius: 5
        color: isDefault ? Colors.blue : Colors.grayLighter
        border.width: 1
        border.color: isDefault ? Colors.blueDark : Colors.grayLight
        Text {
            anchors.centerIn: parent
            text: alertButton.text
            color: alertButton.isDefault ? Colors.white : Colors.gray
            font.pixelSize: 13
        }
        MouseArea {
            anchors.fill: parent
            onClicked: alertButton.clicked()
        }
    }

    // The session's views count themselves in while they are in the window.
    Component {
        id: playerContent
        PlayerUsageTracker {
            data_store: root.dataStore
            Loader {
                width: parent.width
                height: parent.height
                sourceComponent: root.playerView ? root.playerView : sessionPlayer
            }
        }
    }
    Component { id: sessionPlayer; SessionPlayerContainer { dataStore: root.dataStore } }
    Component { id: recordingError; RecordingErrorCard { dataStore: root.dataStore; model: root.model } }
    Component { id: connectionError; ConnectionErrorView { dataStore: root.dataStore } }
    Component { id: registration; RegistrationView { dataStore: root.dataStore } }
    Component { id: siteList; SitesView { dataStore: root.dataStore } }
}
