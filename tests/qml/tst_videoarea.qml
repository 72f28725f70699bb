// The video area: which player shows, the click in the GStreamer video that toggles
// the statistics, and the pop-up that lives in the area.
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
