import QtQuick

// Hides its content (keeping its place, not reacting), or with remove takes no space at all.
Item {
    id: root
    property bool isHidden: false
    property bool remove: false
    default property alias content: holder.data
    readonly property bool removed: isHidden && remove

    visible: !removed
    implicitWidth: removed || holder.children.length === 0 ? 0 : holder.children[0].implicitWidth
    implicitHeight: removed || holder.children.length === 0 ? 0 : holder.children[0].implicitHeight

    Item {
        id: holder
        anchors.fill: parent
        opacity: root.isHidden ? 0 : 1
        enabled: !root.isHidden
    }
}
