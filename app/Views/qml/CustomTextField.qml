import QtQuick
import Korvane.Models

// The customer-code field: upper case, no blanks, at most eight characters; Enter submits only
// a complete code. It takes the keyboard focus once, as soon as it is in a window.
Rectangle {
    id: root
    property alias text: input.text
    property bool isFirstResponder: false
    property bool didBecomeFirstResponder: false
    readonly property alias input: input
    signal enterPressed()

    implicitWidth: 270
    implicitHeight: input.implicitHeight + 10
    radius: 5
    color: Colors.white
    border.width: 1
    border.color: Colors.grayLight

    TextInput {
        id: input
        objectName: "customer_code_input"
        anchors.fill: parent
        anchors.margins: 5
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        font.pixelSize: 15
        color: root.enabled ? Colors.black : Colors.graySlightyLight
        onTextEdited: {
            const kept = CustomerCode.filtered(text)
            if (kept !== text)
                text = kept
        }
        Keys.onReturnPressed: (event) => root.enter(event)
        Keys.onEnterPressed: (event) => root.enter(event)
    }

    function enter(event) {
        if (CustomerCode.complete(input.text)) {
            root.enterPressed()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }
    function takeFocus() {
        if (!isFirstResponder || didBecomeFirstResponder)
            return
        if (!root.Window.window) {
            retry.start()
            return
        }
        input.forceActiveFocus()
        didBecomeFirstResponder = true
    }
    Timer {
        id: retry
        interval: 100
        onTriggered: root.takeFocus()
    }
    Component.onCompleted: takeFocus()
}
