// The volume control: a slider move reports the level the user chose, the mute
// button reports its clicks, and the button's image follows the mute state and
// the pointer.
import QtQuick 2.12
import QtTest 1.2

// A TestCase is never visible itself; the items under test stand on a visible stage.
Item {
    id: stage
    width: 400
    height: 100

    TestCase {
        id: testCase
        name: "VolumeControl"
        when: windowShown

        property var control: null

        SignalSpy { id: movedSpy; signalName: "volumeMoved" }
        SignalSpy { id: muteSpy; signalName: "muteClicked" }

        function initTestCase() {
            var component = Qt.createComponent("qrc:/VolumeControl.qml")
            compare(component.status, Component.Ready, component.errorString())
            control = component.createObject(stage, {
                width: 300, height: 51,
                mutedSource: "./images/google_muted.png",
                mutedHoverSource: "./images/google_muted_highlighted.png",
                unmutedSource: "./images/google_unmuted.png",
                unmutedHoverSource: "./images/google_unmuted_highlighted.png"
            })
            verify(control !== null)
            movedSpy.target = control
            muteSpy.target = control
        }

        function init() {
            control.value = 50
            control.muteState = "unmute"
            mouseMove(stage, 390, 90)
            movedSpy.clear()
            muteSpy.clear()
        }

        function slider() {
            return findChild(control, "volumeSlider")
        }

        function imageName(source) {
            var text = String(source)
            return text.substring(text.indexOf("images/"))
        }

        // A click on the groove at a value, as a user makes it.
        function clickSliderAt(value) {
            var s = slider()
            var handleWidth = s.handle ? s.handle.width : 0
            var x = s.leftPadding + handleWidth / 2 + (s.availableWidth - handleWidth) * value / 100
            mouseMove(s, x, s.height / 2)
            mouseClick(s, x, s.height / 2)
        }

        function test_sliderReportsTheChosenLevel_data() {
            return [
                { tag: "left end", value: 0 },
                { tag: "30", value: 30 },
                { tag: "70", value: 70 },
                { tag: "right end", value: 100 }
            ]
        }

        function test_sliderReportsTheChosenLevel(data) {
            clickSliderAt(data.value)
            tryCompare(movedSpy, "count", 1)
            compare(movedSpy.signalArguments[0][0], data.value)
            compare(control.value, data.value)
            // The control reports; the mute state is the window's to set.
            compare(control.muteState, "unmute")
            compare(muteSpy.count, 0)
        }

        // A level written by the window is no move of the user.
        function test_writtenLevelIsNotReported() {
            control.value = 20
            compare(slider().value, 20)
            compare(movedSpy.count, 0)
        }

        function test_muteButton_data() {
            return [
                { tag: "unmuted", state: "unmute", hover: false,
                  image: "images/google_unmuted.png" },
                { tag: "unmuted, hovered", state: "unmute", hover: true,
                  image: "images/google_unmuted_highlighted.png" },
                { tag: "muted", state: "mute", hover: false, image: "images/google_muted.png" },
                { tag: "muted, hovered", state: "mute", hover: true,
                  image: "images/google_muted_highlighted.png" }
            ]
        }

        function test_muteButton(data) {
            var image = findChild(control, "muteImage")
            var button = findChild(control, "muteButton")
            verify(image !== null && button !== null)
            control.muteState = data.state
            compare(findChild(control, "muteArea").state, data.state)
            if (data.hover)
                mouseMove(button, 10, 10)
            tryCompare(image, "source", Qt.resolvedUrl("qrc:/" + data.image))
            compare(image.width, 51)
            compare(image.height, 51)
            mouseMove(button, 10, 10)
            mouseClick(button, 10, 10)
            compare(muteSpy.count, 1)
            compare(movedSpy.count, 0)
            // A click alone changes no state.
            compare(control.muteState, data.state)
        }

        function test_sliderGeometry() {
            var s = slider()
            compare(s.from, 0)
            compare(s.to, 100)
            compare(s.stepSize, 1)
            compare(s.width, 120)
            compare(s.x, 51)
            control.sliderWidth = 90
            compare(s.width, 90)
            control.sliderWidth = 120
        }

        function test_accentFillsTheGroove() {
            control.accent = "#7f85f5"
            verify(Qt.colorEqual(slider().palette.dark, "#7f85f5"))
            control.accent = "#2d8cff"
            verify(Qt.colorEqual(slider().palette.dark, "#2d8cff"))
        }

        function test_sliderCanBeHidden() {
            control.sliderShown = false
            verify(!slider().visible)
            control.sliderShown = true
            verify(slider().visible)
        }
    }
}
