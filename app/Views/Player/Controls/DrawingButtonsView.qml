import QtQuick
import Korvane.Views
import Korvane.Models

// The drawing toolbar: the tool column on 75 % black and beside it one sub-menu row per tool,
// level with its tool, shown only while the tool is active (hidden rows keep their place). In mode
// 1 the sub-menu column stands first and its rows align to the tool column on their right.
Item {
    id: root
    objectName: "DrawingButtonsView"
    property DataStore dataStore
    readonly property alias model: toolbar
    readonly property real padding: 5
    readonly property real rowHeight: 30 + 2 * padding

    implicitWidth: columns.implicitWidth
    implicitHeight: columns.implicitHeight

    DrawingButtonsViewModel {
        id: toolbar
        data_store: root.dataStore
    }
    PlayerUsageTracker {
        data_store: root.dataStore
    }

    Row {
        id: columns
        layoutDirection: toolbar.sub_menu_first ? Qt.RightToLeft : Qt.LeftToRight

        Rectangle {
            objectName: "main_menu_view"
            width: tools.width + 2 * root.padding
            height: tools.height + 2 * root.padding
            color: Qt.rgba(0, 0, 0, 0.75)
            Column {
                id: tools
                x: root.padding
                y: root.padding
                Repeater {
                    model: toolbar.tools
                    Item {
                        required property var modelData
                        objectName: modelData.name
                        width: button.implicitWidth
                        height: root.rowHeight
                        DrawingButtonView {
                            id: button
                            anchors.centerIn: parent
                            glyph: modelData.fa_unicode
                            glyphStyle: modelData.fa_style
                            size: 18
                            glyphColor: modelData.is_active ? Colors.white : Colors.grayMedium
                            onClicked: toolbar.press(modelData.name)
                        }
                    }
                }
            }
        }

        Item {
            objectName: "sub_menu_view"
            width: rows.width + 2 * root.padding
            height: rows.height + 2 * root.padding
            Column {
                id: rows
                x: root.padding
                y: root.padding
                Repeater {
                    model: toolbar.tools
                    Item {
                        id: row
                        required property var modelData
                        objectName: "submenu_" + modelData.name
                        // Rows align to the edge that faces the tool column.
                        x: toolbar.sub_menu_first ? rows.width - width : 0
                        width: modelData.placeholder ? 30 : items.width + 2 * root.padding
                        height: root.rowHeight
                        // Hidden rows keep their place; a tool without items only keeps the height.
                        opacity: modelData.is_active && !modelData.placeholder ? 1 : 0
                        enabled: opacity > 0
                        Rectangle {
                            anchors.fill: parent
                            visible: !row.modelData.placeholder
                            color: Qt.rgba(0, 0, 0, 0.75)
                            radius: 5
                        }
                        Row {
                            id: items
                            x: root.padding
                            anchors.verticalCenter: parent.verticalCenter
                            Repeater {
                                model: row.modelData.items
                                DrawingButtonView {
                                    required property var modelData
                                    objectName: "item_" + modelData.item
                                    glyph: modelData.glyph
                                    size: 16
                                    glyphColor: modelData.color
                                    enabled: modelData.enabled
                                    onClicked: toolbar.press_item(row.modelData.name, modelData.item)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
