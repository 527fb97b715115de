import QtQuick
import QtQuick.Controls.Basic

// The shortcut recorder field over its model (KeyboardShortcuts::RecorderCocoa): shows the name's
// shortcut, records the next combination while it has the focus, and shows the model's alerts
// as window-modal dialogs. While it records, every click in the window goes to the model, which
// ends recording for one beyond 3 points outside the field.
TextField {
    id: field
    objectName: "RecorderCocoa"
    required property QtObject recorder

    // Not read-only: a read-only field would let the window's shortcuts take a key before it.
    // No key reaches its editing while it records, and it has no focus otherwise.
    selectByMouse: false
    text: recorder.text
    horizontalAlignment: TextInput.AlignHCenter
    // Reached by a click, never by Tab.
    activeFocusOnTab: false
    cursorVisible: false
    cursorDelegate: Item {}
    rightPadding: clearButton.visible ? clearButton.width + 6 : leftPadding
    implicitWidth: Math.max(recorder.minimumWidth, implicitBackgroundWidth)

    onActiveFocusChanged: activeFocus ? recorder.begin() : recorder.end()
    // Ahead of the menu's window shortcuts: a recorded key is no command.
    Keys.onShortcutOverride: (event) => { event.accepted = recorder.recording }
    Keys.onPressed: (event) => { event.accepted = recorder.handleKey(event.key, event.modifiers, 0) }

    Connections {
        target: field.recorder
        function onFocusReleased() { field.focus = false }
        function onFocusRequested() {
            if (!alert.visible)
                field.forceActiveFocus()
        }
        function onAlert(message, argument, informative) {
            alert.message = message
            alert.detail = [argument, informative].filter(text => text.length > 0).join("\n")
            alert.open()
        }
    }

    // The style hides a centred placeholder while the field has the focus, when it matters most.
    Text {
        objectName: "RecorderCocoa_placeholder"
        anchors.fill: parent
        leftPadding: field.leftPadding
        rightPadding: field.rightPadding
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        visible: field.length === 0
        text: field.recorder.placeholder
        font: field.font
        color: field.palette.placeholderText
        elide: Text.ElideRight
    }

    // The search field's cancel button: empties the shortcut.
    AbstractButton {
        id: clearButton
        objectName: "RecorderCocoa_clear"
        visible: field.recorder.cancelVisible
        width: 16
        height: 16
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.NoFocus
        contentItem: Text {
            text: "\u2715"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: field.palette.placeholderText
        }
        // Recording starts again, with the field's focus.
        onClicked: {
            field.recorder.clear()
            field.forceActiveFocus()
        }
    }

    // Over the whole window while recording, so that a click anywhere reaches the model; the
    // cancel button still takes its own.
    MouseArea {
        parent: field.Window.contentItem
        anchors.fill: parent
        z: 1000000
        enabled: field.recorder.recording && !alert.visible
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: (mouse) => {
            const onButton = clearButton.visible
                && clearButton.contains(mapToItem(clearButton, mouse.x, mouse.y))
            mouse.accepted = !onButton
        }
        onReleased: (mouse) => {
            const point = mapToItem(field, mouse.x, mouse.y)
            field.recorder.handleMouseUp(point, Qt.size(field.width, field.height))
        }
    }

    Dialog {
        id: alert
        objectName: "RecorderCocoa_alert"
        property string message
        property string detail
        parent: field.Window.contentItem
        anchors.centerIn: parent
        modal: true
        focus: true
        title: message
        standardButtons: Dialog.Ok
        Label {
            objectName: "RecorderCocoa_alert_detail"
            text: alert.detail
        }
        // Recording resumes once the alert is gone, as the model asked.
        onClosed: field.forceActiveFocus()
    }
}
