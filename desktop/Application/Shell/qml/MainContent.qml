import QtQuick
import Korvane.Models
import Korvane.Views

// The main window's content: the root view, whose player layer takes in the window's player
// area (placed there, never copied) while the player screen shows.
RootView {
    id: main
    objectName: "root_view"
    required property Item playerArea

    playerView: Component {
        Item {
            id: host
            objectName: "player_host"
            Component.onCompleted: {
                main.playerArea.parent = host
                main.playerArea.anchors.fill = host
            }
        }
    }
}
