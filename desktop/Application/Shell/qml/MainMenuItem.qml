import QtQuick
import QtQuick.Controls.Basic

// An item of the main menu: its title after the menu's column of check marks, and its key (or
// its submenu's arrow) at the right edge.
MenuItem {
    id: item
    // The key as the menu shows it; empty for none.
    property string keyText

    contentItem: Item {
        // Every item of a menu with check marks leaves their room, so that the titles line up.
        readonly property real checkColumn: item.menu && item.menu.checkColumn !== undefined
                                            ? item.menu.checkColumn : 0
        readonly property real arrowPadding: item.subMenu && item.arrow ? item.arrow.width + item.spacing : 0
        implicitWidth: checkColumn + title.implicitWidth
                       + (key.text.length > 0 ? item.spacing * 4 + key.implicitWidth : 0) + arrowPadding
        implicitHeight: Math.max(title.implicitHeight, key.implicitHeight)

        Text {
            id: title
            objectName: item.objectName.length > 0 ? item.objectName + "_title" : ""
            x: parent.checkColumn
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font: item.font
            color: item.palette.windowText
        }
        Text {
            id: key
            objectName: item.objectName.length > 0 ? item.objectName + "_key" : ""
            anchors.right: parent.right
            anchors.rightMargin: parent.arrowPadding
            anchors.verticalCenter: parent.verticalCenter
            text: item.keyText
            font: item.font
            color: item.palette.windowText
            opacity: 0.7
        }
    }
}
