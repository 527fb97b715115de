import QtQuick
import Korvane.Models

// Two rings turning in opposite directions while shown.
Item {
    id: root
    readonly property alias model: spinner
    function show() { spinner.show() }
    function hide() { spinner.hide() }

    visible: spinner.shown
    SpinnerModel { id: spinner }

    AnimatedImageViewWrapper {
        objectName: "spinnerOuter"
        name: spinner.outer
        width: root.width
        height: root.height
        visible: spinner.spinning
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.spinning
        }
    }
    AnimatedImageViewWrapper {
        objectName: "spinnerInner"
        readonly property size scaled: spinner.innerSize(Qt.size(root.width, root.height))
        name: spinner.inner
        width: scaled.width
        height: scaled.height
        visible: spinner.spinning
        RotationAnimation on rotation {
            from: 0
            to: -360
            duration: 600
            loops: Animation.Infinite
            running: spinner.spinning
        }
    }
}
