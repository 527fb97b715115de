pragma Singleton
import QtQuick

// The text styles' sizes in pixels, shared by every screen.
QtObject {
    readonly property int title2: 22
    readonly property int headline: 17
    readonly property int subheadline: 15
    readonly property int caption: 12
}
