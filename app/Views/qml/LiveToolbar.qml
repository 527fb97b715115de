import QtQuick
import Korvane.Models

// A live window's toolbar at the bottom right of its picture: the open option panel, then the
// strip of buttons, both on half-transparent black over the picture.
Item {
    id: root
    required property LivePlayerViewModel content
    readonly property alias model: toolbar
    readonly property LivePlayerWrapper wrapper: content.wrapper
    readonly property ColorPresetHelper presets: content.color_presets

    objectName: "ToolbarView"
    implicitHeight: line.implicitHeight

    LiveToolbarModel {
        id: toolbar
        content: root.content
    }
    Component.onCompleted: toolbar.appeared()

    Row {
        id: line
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 5
        anchors.bottomMargin: 5
        spacing: 10

        Rectangle {
            objectName: "ColorPresetOptions"
            visible: toolbar.show_color_preset_options
            anchors.bottom: parent.bottom
            width: 200
            height: preset_rows.implicitHeight + 20
            radius: 5
            color: Qt.rgba(0, 0, 0, 0.5)
            Column {
                id: preset_rows
                x: 10
                y: 10
                spacing: 5
                Repeater {
                    model: root.presets.color_presets
                    delegate: LiveToolbarOptionRow {
                        required property string modelData
                        objectName: "ColorPresetRow_" + modelData
                        text: modelData
                        selected: modelData === root.presets.selected_color_preset
                        onClicked: toolbar.choose_color_preset(modelData)
                    }
                }
            }
        }
        Rectangle {
            objectName: "ResolutionOptions"
            visible: toolbar.show_resolution_options
            anchors.bottom: parent.bottom
            width: 200
            height: resolution_rows.implicitHeight + 20
            radius: 5
            color: Qt.rgba(0, 0, 0, 0.5)
            Column {
                id: resolution_rows
                x: 10
                y: 10
                spacing: 5
                Repeater {
                    model: toolbar.resolutions
                    delegate: LiveToolbarOptionRow {
                        required property string modelData
                        objectName: "ResolutionRow_" + modelData
                        text: modelData
                        selected: modelData === toolbar.selected_resolution
                        onClicked: toolbar.choose_resolution(modelData)
                    }
                }
            }
        }
        Rectangle {
            objectName: "SensitivityOptions"
            visible: toolbar.show_sensitivity_options && toolbar.sensitivity !== null
            anchors.bottom: parent.bottom
            width: 200
            height: sensitivity_loader.implicitHeight
            radius: 5
            color: Qt.rgba(0, 0, 0, 0.5)
            Loader {
                id: sensitivity_loader
                active: toolbar.sensitivity !== null
                width: parent.width
                sourceComponent: SensitivityOptionsView {
                    model: toolbar.sensitivity
                }
            }
        }

        Rectangle {
            objectName: "ToolbarStrip"
            anchors.bottom: parent.bottom
            width: strip.implicitWidth + 10
            height: strip.implicitHeight + 10
            radius: 5
            color: Qt.rgba(0, 0, 0, 0.5)
            Row {
                id: strip
                x: 5
                y: 5
                spacing: 5
                LiveToolbarButton {
                    toolbarModel: toolbar
                    objectName: "JoystickButton"
                    visible: toolbar.buttons.indexOf("joystick") >= 0
                    glyph: "\uf11b"
                    isOn: toolbar.wants_background_joystick
                    onColor: Colors.red
                    struck: toolbar.joystick_mode === "disabled"
                    onClicked: toolbar.press_joystick()
                }
                LiveToolbarButton {
                    toolbarModel: toolbar
                    objectName: "WiperButton"
                    visible: toolbar.buttons.indexOf("wiper") >= 0
                    glyph: "\uf043"
                    onClicked: toolbar.press_wiper()
                }
                LiveToolbarButton {
                    toolbarModel: toolbar
                    objectName: "ColorPresetsButton"
                    visible: toolbar.buttons.indexOf("color_presets") >= 0
                    glyph: "\uf6c4"
                    isOn: toolbar.show_color_preset_options
                    glyphOpacity: isOn ? 1.0 : 0.8
                    onClicked: toolbar.press_color_presets()
                }
                LiveToolbarButton {
                    toolbarModel: toolbar
                    objectName: "ResolutionButton"
                    visible: toolbar.buttons.indexOf("resolution") >= 0
                    glyph: "\uf87c"
                    isOn: toolbar.show_resolution_options
                    glyphOpacity: isOn ? 1.0 : 0.8
                    onClicked: toolbar.press_resolution()
                }
                LiveToolbarButton {
                    toolbarModel: toolbar
                    objectName: "SensitivitiesButton"
                    visible: toolbar.buttons.indexOf("sensitivities") >= 0
                    glyph: "\uf1de"
                    isOn: toolbar.show_sensitivity_options
                    glyphOpacity: isOn ? 1.0 : 0.8
                    onClicked: toolbar.press_sensitivities()
                }
                Repeater {
                    model: toolbar.default_tags
                    delegate: LiveToolbarButton {
                            toolbarModel: toolbar
                        required property var modelData
                        objectName: "DefaultTagButton" + modelData.index
                        text: modelData.label
                        isOn: modelData.active
                        onColor: Colors.red
                        onClicked: toolbar.toggle_default_tag(modelData.index)
                    }
                }
                LiveToolbarButton {
                    toolbarModel: toolbar
                    // On while the decoder reloads.
                    objectName: "ReloadButton"
                    glyph: "\uf021"
                    isOn: root.wrapper.is_reloading
                    onClicked: toolbar.press_reload()
                }
            }
        }
    }
}
