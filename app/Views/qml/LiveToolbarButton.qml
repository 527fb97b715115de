import QtQuick
import Korvane.Models

// A live toolbar button that can be on or off: an icon glyph or a bold label, at least 50 × 30,
// on the colour the model gives for its state, at half opacity (a fifth when disabled).
Item {
    id: root
    required property LiveToolbarModel toolbarModel
    property bool isOn: false
    property color onColor: Colors.grayMedium
    // A glyph of the solid icon font, or else a bold text.
    property string glyph: ""
    property string text: ""
    property real glyphOpacity: 1.0
    // The joystick's disabled mode: a red line from the lower left to the upper right corner.
    property bool struck: false
    readonly property bool hoverState: mouse.containsMouse
    signal clicked()

    implicitWidth: Math.max(50, label.implicitWidth + 16)
    implicitHeight: 30
    opacity: enabled ? 0.5 : 0.2

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 5
        color: root.toolbarModel.toggle_background(root.isOn, root.onColor, root.enabled, root.hoverState)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.glyph !== "" ? root.glyph : root.text
        font.family: root.glyph !== "" ? IconFonts.family("solid") : font.family
        font.weight: root.glyph !== "" ? IconFonts.weight("solid") : Font.Bold
        font.pixelSize: 12
        color: Colors.white
        opacity: root.glyphOpacity
    }
    Rectangle {
        objectName: "strike"
        visible: root.struck
        width: Math.sqrt(root.width * root.width + root.height * root.height)
        height: 2
        anchors.centerIn: parent
        rotation: -Math.atan2(root.height, root.width) * 180 / Math.PI
        color: Colors.red
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
