// The logo strip: the logo opens it, the header colour paints it, and its clicks
// toggle the statistics with a memory of their own that starts in the shown
// position, and only while it is allowed to.
import QtQuick 2.12
import QtTest 1.2

// A TestCase is never visible itself; the items under test stand on a visible stage.
Item {
    id: stage
    width: 600
    height: 200

    TestCase {
        id: testCase
        name: "LogoStrip"
        when: windowShown

        SignalSpy { id: toggledSpy; signalName: "statisticsToggled" }

        function makeStrip() {
            var component = Qt.createComponent("qrc:/LogoStrip.qml")
            compare(component.status, Component.Ready, component.errorString())
            var strip = createTemporaryObject(component, stage, { width: 600 })
            verify(strip !== null)
            toggledSpy.target = strip
            toggledSpy.clear()
            return strip
        }

        function test_logoOpensTheStrip_data() {
            return [
                { tag: "a logo", logo: "./images/logo_aurora_health.png", height: 90 },
                { tag: "empty", logo: "", height: 0 },
                { tag: "undefined", logo: undefined, height: 0 },
                { tag: "null", logo: null, height: 0 }
            ]
        }

        function test_logoOpensTheStrip(data) {
            var strip = makeStrip()
            compare(strip.height, 0)
            verify(!strip.visible)
            strip.showLogo(data.logo)
            compare(strip.height, data.height)
            compare(strip.visible, data.height > 0)
            if (data.height > 0) {
                var image = findChild(strip, "logoImage")
                tryCompare(image, "status", Image.Ready)
                compare(image.width, 150)
                compare(image.height, 90)
                // Nothing to show later leaves the logo in place.
                strip.showLogo("")
                compare(strip.height, 90)
                tryCompare(image, "status", Image.Ready)
            }
        }

        function test_headerColour_data() {
            return [
                { tag: "a colour", color: "#336699", shown: "#336699" },
                { tag: "reset to empty", color: "", shown: "#ffffff" }
            ]
        }

        function test_headerColour(data) {
            var strip = makeStrip()
            strip.headerColor = data.color
            verify(Qt.colorEqual(strip.color, data.shown))
        }

        function test_clickMemory() {
            var strip = makeStrip()
            strip.showLogo("./images/logo_delta_robotics.png")
            var area = findChild(strip, "logoClickArea")
            strip.togglesStatistics = false
            mouseClick(area, 300, 40)
            mouseClick(area, 300, 40)
            compare(toggledSpy.count, 0)
            verify(area.statisticsShown)

            strip.togglesStatistics = true
            var expected = [false, true, false]
            for (var i = 0; i < expected.length; ++i) {
                mouseClick(area, 300, 40)
                compare(toggledSpy.count, i + 1)
                compare(toggledSpy.signalArguments[i][0], expected[i])
            }
        }
    }
}
