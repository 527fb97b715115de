import QtQuick
import QtQuick.Controls.Basic
import Korvane.Models
import Korvane.Views

// The main window's content: the menu bar of the main menu's model over the root view.
Item {
    id: main
    required property DataStore dataStore
    // The main menu's model: its tree of menus and items with their states.
    required property QtObject mainMenu

    // The window's yes-or-no questions (MainWindow::ask).
    signal answered(bool yes)
    function ask(title, text) {
        question.title = title
        question.text = text
        question.open()
    }

    MainMenuBar {
        id: bar
        objectName: "menu_bar"
        width: parent.width
        mainMenu: main.mainMenu
    }

    RootView {
        id: root
        objectName: "root_view"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        dataStore: main.dataStore
    }

    Dialog {
        id: question
        objectName: "question"
        property string text
        anchors.centerIn: parent
        modal: true
        focus: true
        standardButtons: Dialog.Yes | Dialog.No
        Label {
            objectName: "question_text"
            text: question.text
        }
        onAccepted: main.answered(true)
        onRejected: main.answered(false)
    }
}
