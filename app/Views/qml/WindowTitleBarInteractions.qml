import QtQuick
import Korvane.Models

// Makes its area a title bar: a double click runs doubleClick, a drag of a point or more moves
// the window.
MouseArea {
    id: root
    signal doubleClick()
    readonly property alias drag: titleBar

    TitleBarDrag { id: titleBar }
    onDoubleClicked: root.doubleClick()
    onPressed: (mouse) => titleBar.press(Qt.point(mouse.x, mouse.y))
    onPositionChanged: (mouse) => titleBar.move(Qt.point(mouse.x, mouse.y), root.Window.window)
    onReleased: titleBar.release()
    onCanceled: titleBar.release()
}
