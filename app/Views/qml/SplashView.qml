import QtQuick
import Korvane.Models

// The start-up screen: the logo animation, played once, and under it the dashboard page's
// loading bar once a site is selected. It paints no background of its own.
Item {
    id: root
    property DataStore dataStore
    readonly property alias model: splash

    SplashModel {
        id: splash
        data_store: root.dataStore
    }
    // The bar's place is kept while it is hidden, so the logo does not move when it shows.
    Item {
        anchors.centerIn: parent
        width: 200
        height: logo.height + 8 + bar.height
        AnimatedImageViewWrapper {
            id: logo
            objectName: "splash_logo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            height: 150
            name: "logo_anim.gif"
            loop_count: 1
        }
        ProgressBar {
            id: bar
            objectName: "splash_bar"
            anchors.top: logo.bottom
            anchors.topMargin: 8
            width: 200
            height: 8
            value: splash.progress
            opacity: splash.bar_visible ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                NumberAnimation { duration: 200; easing.type: Easing.Linear }
            }
        }
    }
}
