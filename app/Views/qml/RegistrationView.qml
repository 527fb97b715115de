import QtQuick
import Korvane.Models

// The customer-code screen: the logo over a card with the question, the code field with its
// error line, and the "Validate" button that turns into a spinner and then a check mark.
Item {
    id: root
    property DataStore dataStore
    readonly property alias model: registration

    RegistrationModel {
        id: registration
        data_store: root.dataStore
    }

    Column {
        anchors.centerIn: parent
        spacing: 8
        AnimatedImageViewWrapper {
            objectName: "registration_logo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            height: 94
            name: "korvane-logo"
        }
        Rectangle {
            id: card
            objectName: "registration_card"
            width: 320
            height: cardColumn.height
            radius: 5
            color: Colors.white
            Column {
                id: cardColumn
                width: parent.width
                Rectangle {
                    width: parent.width
                    height: header.implicitHeight
                    color: Colors.grayLightest
                    radius: 5
                    // Square lower corners under the rounded top.
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: parent.radius
                        color: parent.color
                    }
                    Text {
                        id: header
                        objectName: "registration_header"
                        width: parent.width
                        padding: 15
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: "Please enter your 8-character customer code"
                        color: Colors.gray
                        font.pixelSize: 13
                    }
                }
                Item {
                    width: parent.width
                    height: field.height + 30
                    CustomTextField {
                        id: field
                        objectName: "customer_code_field"
                        anchors.centerIn: parent
                        width: 270
                        isFirstResponder: true
                        enabled: registration.field_enabled
                        onTextChanged: registration.customer_code = text
                        onEnterPressed: registration.submit()
                    }
                }
                Text {
                    objectName: "registration_error"
                    visible: registration.is_invalid_code
                    width: parent.width
                    padding: 15
                    topPadding: 0
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                    text: "The customer code you entered is invalid. Please try again."
                    color: Colors.red
                    font.pixelSize: 13
                }
                Rectangle {
                    width: parent.width
                    height: Math.max(validate.implicitHeight, check.implicitHeight)
                    color: Colors.grayLightest
                    radius: 5
                    // Square upper corners over the rounded bottom.
                    Rectangle {
                        width: parent.width
                        height: parent.radius
                        color: parent.color
                    }
                    ButtonBlueStyle {
                        id: validate
                        objectName: "validate_button"
                        anchors.centerIn: parent
                        visible: !registration.show_valid_feedback
                        styleEnabled: registration.can_submit
                        enabled: registration.can_submit
                        text: registration.is_validating ? "" : "Validate"
                        onClicked: registration.submit()
                    }
                    ProgressIndicator {
                        objectName: "validate_spinner"
                        anchors.centerIn: parent
                        visible: registration.is_validating
                        color: "light"
                        size: "small"
                    }
                    FAicon {
                        id: check
                        objectName: "valid_check"
                        anchors.centerIn: parent
                        visible: registration.show_valid_feedback
                        text: "\uf058"
                        style: "solid"
                        size: 44
                        padding: 15
                        color: Colors.green
                    }
                }
            }
            // The outline lies over the bands.
            Rectangle {
                anchors.fill: parent
                radius: 5
                color: "transparent"
                border.width: 1
                border.color: Colors.grayLight
            }
        }
    }
}
