import QtQuick
import QtTest
import Korvane.Models
import Korvane.Views

Item {
    id: top
    width: 600
    height: 400

    Component { id: icon; FAicon { text: "\uf058"; size: 44 } }
    Component { id: buttonWithText; ButtonWithText {} }
    Component { id: playerButton; PlayerTextButtonStyle { text: "1x" } }
    Component { id: blueButton; ButtonBlueStyle { text: "Validate" } }
    Component {
        id: slider
        CustomSlider {
            width: 220
            height: 20
            barLeft: Component { Rectangle { color: "red" } }
            barRight: Component { Rectangle { color: "blue" } }
            knob: Component { Rectangle { color: "white" } }
        }
    }
    Component { id: field; CustomTextField { isFirstResponder: true } }
    Component {
        id: hidden
        Row {
            property alias modifier: modifier
            HiddenModifier {
                id: modifier
                Rectangle { implicitWidth: 40; implicitHeight: 20; color: "green" }
            }
            Rectangle { objectName: "after"; width: 10; height: 10 }
        }
    }
    Component { id: titleBar; WindowTitleBarInteractions { width: 200; height: 30 } }
    Component { id: spinner; AnimatedSpinner { width: 64; height: 64 } }
    Component { id: picker; NumberPicker { initialValue: 1 } }
    Component { id: indicator; ProgressIndicator {} }
    Component { id: bar; ProgressBar { width: 200; height: 8 } }
    Component { id: mask; RoundedCornersMask { width: 100; height: 60; radius: 10; color: "black" } }

    Component { id: spyOf; SignalSpy {} }

    TestCase {
        name: "UiKit"
        when: windowShown

        function find(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = find(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_iconFontIsRegisteredAndDrawsItsGlyph() {
            verify(Qt.fontFamilies().indexOf("Font Awesome 5 Free") >= 0)
            verify(Qt.fontFamilies().indexOf("Font Awesome 5 Brands") >= 0)
            const solid = createTemporaryObject(icon, top)
            compare(solid.font.family, "Font Awesome 5 Free")
            compare(solid.font.weight, 900)
            verify(solid.implicitWidth > 30, "the check circle has its width: " + solid.implicitWidth)
            const brands = createTemporaryObject(icon, top, {style: "brands"})
            compare(brands.font.family, "Font Awesome 5 Brands")
        }

        function test_buttonWithTextWithoutIconShowsTheCaptionAlone() {
            let tapped = 0
            const button = createTemporaryObject(buttonWithText, top, {text: "Close", font_size: 13,
                                                                        on_tap: () => ++tapped})
            const caption = find(button, "caption")
            verify(!find(button, "icon").visible)
            compare(caption.x, 0)
            compare(caption.leftPadding, 0)
            compare(button.color, Colors.none)
            mouseMove(button, 5, 5)
            tryCompare(button, "hoverState", true)
            compare(button.color, Colors.gray)
            mouseClick(button)
            compare(tapped, 1)
        }

        function test_buttonWithTextGrowsWithALongCaption() {
            const button = createTemporaryObject(buttonWithText, top, {icon_unicode: "\uf071",
                                                                        text: "Short", font_size: 13})
            const icon = find(button, "icon")
            verify(icon.visible)
            compare(icon.leftPadding, 5)
            compare(icon.rightPadding, 2.5)
            const shortWidth = button.implicitWidth
            button.text = "A caption much longer than the button was before, on one line"
            tryVerify(() => button.implicitWidth > shortWidth + 200,
                      1000, "from " + shortWidth + " to " + button.implicitWidth)
            compare(find(button, "caption").lineCount, 1)
        }

        function test_playerButtonIsAtLeastThirtyPointsAndBrightensOnHover() {
            const button = createTemporaryObject(playerButton, top)
            verify(button.width >= 30 && button.height >= 30)
            const label = find(button, "label")
            compare(label.opacity, 0.4)
            compare(button.color, Colors.gray)
            mouseMove(button, 10, 10)
            tryCompare(label, "opacity", 1.0)
            compare(label.color, Colors.black)
            compare(button.color, Colors.white)
        }

        function test_blueButtonLooksDisabledWhenTheStyleIsOff() {
            const button = createTemporaryObject(blueButton, top)
            const face = find(button, "face")
            compare(face.width, 270)
            compare(face.height, 30)
            compare(face.color, Colors.blue)
            compare(face.border.color, Colors.blueDark)
            button.styleEnabled = false
            compare(face.color, Colors.blueDisabled)
            compare(face.border.color, Colors.blueDisabledDark)
        }

        function test_sliderPinsDragsPastItsEnds() {
            const s = createTemporaryObject(slider, top, {lower: 0, upper: 10, value: 5})
            const spy = createTemporaryObject(spyOf, top, {target: s, signalName: "valueChange"})
            compare(find(s, "knob").x, 100)
            compare(find(s, "barLeft").width, 110)
            mousePress(s, 110, 10)
            mouseMove(s, 400, 10)
            compare(s.value, 10)
            mouseMove(s, -300, 10)
            compare(s.value, 0)
            mouseRelease(s, -300, 10)
            verify(spy.count >= 3)
            compare(find(s, "knob").x, 0)
            compare(find(s, "barLeft").width, 10)
            compare(find(s, "barRight").width, 210)
        }

        function test_sliderWithAnEmptyRangeStaysAtItsLowerBound() {
            const s = createTemporaryObject(slider, top, {lower: 3, upper: 3, value: 3})
            mousePress(s, 150, 10)
            mouseRelease(s, 150, 10)
            compare(s.value, 3)
            compare(find(s, "knob").x, 0)
        }

        function test_fieldKeepsUpperCaseWithoutBlanksAndSubmitsOnlyEight() {
            const f = createTemporaryObject(field, top)
            tryVerify(() => f.input.activeFocus)
            verify(f.didBecomeFirstResponder)
            const spy = createTemporaryObject(spyOf, top, {target: f, signalName: "enterPressed"})
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_Space)
            compare(f.text, "AB")
            for (const key of [Qt.Key_C, Qt.Key_D, Qt.Key_E, Qt.Key_F, Qt.Key_G])
                keyClick(key)
            compare(f.text, "ABCDEFG")
            keyClick(Qt.Key_Return)
            compare(spy.count, 0)
            keyClick(Qt.Key_H)
            keyClick(Qt.Key_I)
            compare(f.text, "ABCDEFGH")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
        }

        function test_fieldMadeOffScreenTakesTheFocusOnceInAWindow() {
            const f = createTemporaryObject(field, null)
            verify(!f.didBecomeFirstResponder)
            f.parent = top
            tryVerify(() => f.didBecomeFirstResponder, 1000)
            verify(f.input.activeFocus)
            const other = createTemporaryObject(field, top, {isFirstResponder: false})
            other.input.forceActiveFocus()
            wait(300)
            verify(!f.input.activeFocus, "taken once, never again")
        }

        function test_hiddenModifierHidesOrRemoves() {
            const row = createTemporaryObject(hidden, top)
            const after = find(row, "after")
            compare(after.x, 40)
            row.modifier.isHidden = true
            compare(after.x, 40)
            verify(row.modifier.visible)
            compare(row.modifier.children[0].opacity, 0)
            verify(!row.modifier.children[0].enabled)
            row.modifier.remove = true
            verify(!row.modifier.visible)
            tryCompare(after, "x", 0)
            row.modifier.isHidden = false
            verify(row.modifier.visible)
            compare(row.modifier.children[0].opacity, 1)
            tryCompare(after, "x", 40)
        }

        function test_titleBarRunsTheDoubleClickAndDragsAfterAPoint() {
            const t = createTemporaryObject(titleBar, top)
            const spy = createTemporaryObject(spyOf, top, {target: t, signalName: "doubleClick"})
            mouseClick(t, 20, 10)
            wait(500)
            compare(spy.count, 0)
            mouseDoubleClickSequence(t, 20, 10)
            compare(spy.count, 1)
            mousePress(t, 50, 10)
            verify(!t.drag.moving)
            mouseMove(t, 50, 10)
            verify(!t.drag.moving)
            mouseMove(t, 52, 10)
            verify(t.drag.moving)
            mouseRelease(t, 52, 10)
            verify(!t.drag.moving)
        }

        function test_spinnerTurnsOnlyWhileShown() {
            const s = createTemporaryObject(spinner, top)
            const outer = find(s, "spinnerOuter")
            const inner = find(s, "spinnerInner")
            verify(!s.visible)
            verify(!outer.visible)
            s.show()
            verify(s.visible)
            tryVerify(() => s.model.spinning)
            verify(outer.visible && inner.visible)
            compare(outer.frame_count, 1)
            compare(inner.width, 64)
            wait(200)
            verify(outer.rotation > 0, "the outer ring turns clockwise: " + outer.rotation)
            verify(inner.rotation < 0, "the inner ring the other way: " + inner.rotation)
            s.hide()
            verify(!s.visible)
            tryVerify(() => !s.model.spinning)
            verify(!outer.visible && !inner.visible)
        }

        function test_numberPickerScrollsAndSteps() {
            const p = createTemporaryObject(picker, top)
            const spy = createTemporaryObject(spyOf, top, {target: p, signalName: "changed"})
            compare(p.model.value, 1)
            mouseWheel(p, 5, 5, 0, 120)
            compare(spy.count, 1)
            fuzzyCompare(spy.signalArguments[0][0], 1.04, 1e-5)
            mouseWheel(p, 5, 5, 0, -1200)
            fuzzyCompare(spy.signalArguments[1][0], 0.94, 1e-5)
            mouseClick(find(p, "step_up"))
            fuzzyCompare(spy.signalArguments[2][0], 0.98, 1e-5)
        }

        function test_progressIndicatorSizes() {
            compare(createTemporaryObject(indicator, top).implicitWidth, 16)
            compare(createTemporaryObject(indicator, top, {size: "regular"}).implicitWidth, 32)
        }

        function test_progressBarAtOneHalfColoursTheLeftHalfRed() {
            const b = createTemporaryObject(bar, top, {x: 10, y: 300, value: 0.5})
            waitForRendering(b)
            const image = grabImage(b)
            compare(image.pixel(50, 4), Colors.red)
            compare(image.pixel(98, 4), Colors.red)
            verify(image.pixel(150, 4) !== Colors.red)
        }

        function test_maskRoundsTheListedCorners() {
            const m = createTemporaryObject(mask, top, {x: 300, y: 300,
                                                        corners: [RoundedCornersMask.TopLeft]})
            waitForRendering(m)
            const image = grabImage(m)
            verify(!Qt.colorEqual(image.pixel(1, 1), "black"), "the top-left corner is cut")
            verify(Qt.colorEqual(image.pixel(10, 10), "black"))
            verify(Qt.colorEqual(image.pixel(98, 1), "black"))
            verify(Qt.colorEqual(image.pixel(1, 58), "black"))
        }
    }
}
