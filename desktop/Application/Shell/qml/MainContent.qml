import QtQuick
import Korvane.Models
import Korvane.Views

// The main window's content: the menu bar of the main menu's model over the root view.
Item {
    id: main
    required property DataStore dataStore
    // The main menu's model: its tree of menus and items with their states.
    required property QtObject mainMenu

    MainMenuBar {
        id: bar
        objectName: "menu_bar"
        width: parent.width
        mainMenu: main.mainMenu
    }

    RootView {
        id: root
        objectName: "root_view"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        dataStore: main.dataStore
    }
}
