import QtQuick
import Korvane.Models

// A spinning activity indicator: "light" for dark backgrounds, "dark" for light ones; "small"
// or "regular". It turns while visible and running.
Item {
    id: root
    property string color: "light"
    property string size: "small"
    property bool running: true

    implicitWidth: size === "small" ? 16 : 32
    implicitHeight: implicitWidth

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                width: Math.max(2, wheel.width * 0.12)
                height: wheel.height * 0.3
                radius: width / 2
                x: (wheel.width - width) / 2
                color: root.color === "light" ? "#f2f2f2" : "#3c3c3c"
                opacity: 0.2 + 0.8 * index / 7
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: wheel.height / 2
                    angle: index * 45
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.visible && root.running
        }
    }
}
