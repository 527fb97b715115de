import QtQuick
import QtQuick.Controls.Basic
import Korvane.Models
import Korvane.Views

// The main window's content: the menu bar of the main menu's model over the root view.
Item {
    id: main
    required property DataStore dataStore
    // The main menu's model: its tree of menus and items with their states.
    required property QtObject mainMenu

    MenuBar {
        id: bar
        objectName: "menu_bar"
        width: parent.width
        Component.onCompleted: {
            for (const top of main.mainMenu.menuBar.items) {
                if (top.submenu)
                    bar.addMenu(main.makeMenu(top))
            }
        }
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

    // The menu of an item with a submenu, made whole before its own submenus are made.
    function makeMenu(entry) {
        const menu = menuMaker.createObject(main, { model: entry.submenu, itemModel: entry })
        menu.fill()
        return menu
    }

    // A menu of the model, refilled whenever the model's items change (the external monitors).
    Component {
        id: menuMaker
        Menu {
            id: menu
            property QtObject model
            property QtObject itemModel
            objectName: model.objectName
            title: itemModel.title
            enabled: itemModel.enabled
            function fill() {
                while (menu.count > 0)
                    menu.takeItem(0).destroy()
                for (const entry of menu.model.items) {
                    if (entry.submenu)
                        menu.addMenu(main.makeMenu(entry))
                    else
                        menu.addItem(itemMaker.createObject(main, { model: entry }))
                }
            }
            property Connections changes: Connections {
                target: menu.model
                function onItemsChanged() { menu.fill() }
            }
        }
    }

    Component {
        id: itemMaker
        MenuItem {
            id: item
            property QtObject model
            objectName: model.objectName
            text: model.title
            enabled: model.enabled
            visible: model.visible
            height: model.visible ? implicitHeight : 0
            checkable: model.checkable
            // The model flips its own check: the item shows the model's, also after a click.
            Binding on checked { value: item.model.checked }
            onTriggered: item.model.trigger()
        }
    }
}
