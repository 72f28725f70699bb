// The video area: which player shows, the click in the GStreamer video that toggles
// the statistics, the pop-up that lives in the area, and the still picture of a
// stream of sound only.
import QtQuick 2.12
import QtTest 1.2

// A TestCase is never visible itself; the items under test stand on a visible stage.
Item {
    id: stage
    width: 640
    height: 480

    TestCase {
        id: testCase
        name: "VideoArea"
        when: windowShown

        property var area: null

        SignalSpy { id: toggledSpy; signalName: "statisticsToggled" }
        Component { id: signalSpyComponent; SignalSpy { } }

        function initTestCase() {
            var component = Qt.createComponent("qrc:/VideoArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            area = component.createObject(stage, { width: 640, height: 480, color: "#1d1d1d" })
            verify(area !== null)
            toggledSpy.target = area
        }

        function test_bothPlayersHiddenAtFirst() {
            verify(!findChild(area, "nativeContainer").visible)
            verify(!findChild(area, "gstContainer").visible)
            compare(findChild(area, "statisticsPopup"), area.statistics)
            verify(findChild(area, "videoel") !== null)
        }

        function test_player_data() {
            return [
                { tag: "native", type: "native", native: true },
                { tag: "gst", type: "gst", native: false },
                { tag: "anything else", type: "anything", native: false },
                { tag: "native again", type: "native", native: true }
            ]
        }

        function test_player(data) {
            area.showPlayer(data.type)
            compare(findChild(area, "nativeContainer").visible, data.native)
            compare(findChild(area, "gstContainer").visible, !data.native)
        }

        function test_gstVideoTakesTheAreaColour() {
            verify(Qt.colorEqual(findChild(area, "gstContainer").color, "#1d1d1d"))
        }

        // Sound only: the window's ground and a short text instead of a black video;
        // a click still reaches the statistics, and the native player never shows it.
        function test_audioOnlyPicture() {
            // An area of its own: the click below moves the toggle memory.
            var component = Qt.createComponent("qrc:/VideoArea.qml")
            var own = createTemporaryObject(component, stage,
                                            { width: 320, height: 240, color: "#ffffff",
                                              stillColor: "#212121" })
            verify(own !== null)
            own.showPlayer("gst")
            var picture = findChild(own, "audioOnlyPicture")
            verify(picture !== null)
            verify(!picture.visible)
            own.audioOnly = true
            verify(picture.visible)
            verify(Qt.colorEqual(picture.color, "#212121"))
            compare(picture.width, own.width)
            compare(picture.height, own.height)
            compare(picture.children[0].text, "Audio only")
            verify(picture.children[0].visible)
            var toggled = signalSpyComponent.createObject(own, { target: own,
                                                                 signalName: "statisticsToggled" })
            mouseClick(findChild(own, "videoClickArea"), 20, 20)
            compare(toggled.count, 1)
            own.showPlayer("native")
            verify(!findChild(own, "gstContainer").visible)
            own.showPlayer("gst")
            verify(picture.visible)
            own.audioOnly = false
            verify(!picture.visible)
        }

        function test_clickInTheVideoTogglesTheStatistics() {
            area.showPlayer("gst")
            toggledSpy.clear()
            var click = findChild(area, "videoClickArea")
            var expected = [false, true, false, true]
            for (var i = 0; i < expected.length; ++i) {
                mouseClick(click, 20, 20)
                compare(toggledSpy.count, i + 1)
                compare(toggledSpy.signalArguments[i][0], expected[i])
            }
            // The area only reports; the pop-up is the window's to open.
            verify(!area.statistics.visible)
        }
    }
}
