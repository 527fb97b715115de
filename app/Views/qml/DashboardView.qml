import QtQuick
import Korvane.Models

// The site's web dashboard, hidden but kept while it loads, under a progress overlay while
// the page of one of several sites loads.
Item {
    id: root
    property DataStore dataStore
    property real blinkOpacity: 1.0
    readonly property alias model: dashboard

    implicitHeight: 400

    DashboardViewModel {
        id: dashboard
        data_store: root.dataStore
    }

    WebToNativeViewControllerWrapper {
        objectName: "dashboard_page"
        anchors.fill: parent
        // Hidden, not removed, so the page keeps its state while it loads.
        opacity: dashboard.is_page_visible ? 1 : 0
        vc: root.dataStore && root.dataStore.dashboard ? (root.dataStore.dashboard.webview_controller || null) : null
    }

    Rectangle {
        objectName: "dashboard_overlay"
        anchors.fill: parent
        visible: dashboard.is_progress_bar_visible
        color: Colors.background
        Column {
            anchors.centerIn: parent
            spacing: 8
            Text {
                id: waiting
                objectName: "dashboard_waiting"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: dashboard.is_waiting_visible
                text: "Waiting for connection..."
                color: Colors.gray
                font.pixelSize: 13
                opacity: root.blinkOpacity
                onVisibleChanged: {
                    if (!visible)
                        root.blinkOpacity = 1.0
                }
            }
            ProgressBar {
                objectName: "dashboard_progress"
                width: 200
                height: 8
                value: dashboard.load_progress
            }
        }
    }

    // Fades out and back in, one cycle every 2 s, while the waiting text shows.
    SequentialAnimation {
        running: waiting.visible
        loops: Animation.Infinite
        onStopped: root.blinkOpacity = 1.0
        NumberAnimation { target: root; property: "blinkOpacity"; to: 0; duration: 1000; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "blinkOpacity"; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
    }
}
