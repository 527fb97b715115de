import QtQuick
import QtQuick.Controls.Basic

// The main menu's model as a menu bar: a menu per menu of the model, each item with its title on
// the left and its key on the right, every menu as wide as its widest item.
MenuBar {
    id: bar
    // The main menu's model: its tree of menus and items with their states.
    required property QtObject mainMenu

    // A menu whose item the model hides (the Developer menu for a read-only user) leaves the bar.
    delegate: MenuBarItem {
        visible: !menu || !menu.itemModel || menu.itemModel.visible
    }

    Component.onCompleted: {
        for (const top of bar.mainMenu.menuBar.items) {
            if (top.submenu)
                bar.addMenu(bar.makeMenu(top))
        }
    }

    // The menu of an item with a submenu, made whole before its own submenus are made.
    function makeMenu(entry) {
        const menu = menuMaker.createObject(bar, { model: entry.submenu, itemModel: entry })
        menu.fill()
        return menu
    }

    // A menu of the model, refilled whenever the model's items change (the external monitors).
    property Component menuMaker: Component {
        Menu {
            id: menu
            property QtObject model
            property QtObject itemModel
            objectName: model.objectName
            title: itemModel.title
            enabled: itemModel.enabled
            // The items that open submenus look like the others.
            delegate: MainMenuItem {}
            // The room of the widest check mark, which every item leaves before its title.
            readonly property real checkColumn: {
                let widest = 0
                for (let i = 0; i < count; ++i) {
                    const entry = itemAt(i)
                    if (entry && entry.checkable && entry.indicator)
                        widest = Math.max(widest, entry.indicator.width + entry.spacing)
                }
                return widest
            }
            // The template sizes a menu by its background alone, which would clip a long title
            // beside its key.
            width: {
                let widest = implicitWidth
                for (let i = 0; i < count; ++i) {
                    const entry = itemAt(i)
                    if (entry)
                        widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
                }
                return widest
            }
            function fill() {
                while (menu.count > 0)
                    menu.takeItem(0).destroy()
                for (const entry of menu.model.items) {
                    if (entry.submenu)
                        menu.addMenu(bar.makeMenu(entry))
                    else
                        menu.addItem(itemMaker.createObject(bar, { model: entry }))
                }
            }
            property Connections changes: Connections {
                target: menu.model
                function onItemsChanged() { menu.fill() }
            }
        }
    }

    property Component itemMaker: Component {
        MainMenuItem {
            id: item
            property QtObject model
            objectName: model.objectName
            text: model.title
            keyText: model.shortcutText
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
