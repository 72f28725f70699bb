// The logo strip: the logo opens it, the header colour paints it, and its clicks
// toggle the statistics with a memory of their own that starts in the shown
// position, and only while it is allowed to. Only a built-in logo or an https
// image is shown, decoded no larger than twice the strip's place for it.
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
                // The logo (600 by 180) fills the 150 wide place, aspect ratio kept.
                compare(image.width, 150)
                compare(image.height, 45)
                compare(image.x, 0)
                fuzzyCompare(image.y, (90 - 45) / 2, 1)
                // Nothing to show later leaves the logo in place.
                strip.showLogo("")
                compare(strip.height, 90)
                tryCompare(image, "status", Image.Ready)
            }
        }

        function test_logoBySource_data() {
            var builtIn = "qrc:/images/logo_aurora_health.png"
            return [
                { tag: "built-in name", logo: "images/logo_aurora_health.png", shown: builtIn },
                { tag: "built-in, dot slash", logo: "./images/logo_aurora_health.png", shown: builtIn },
                { tag: "built-in, qrc", logo: "qrc:/images/logo_aurora_health.png", shown: builtIn },
                { tag: "built-in, qrc triple slash", logo: "qrc:///images/logo_baltic_freight.png",
                  shown: "qrc:/images/logo_baltic_freight.png" },
                { tag: "https", logo: "https://127.0.0.1:9/logo.png", shown: "https://127.0.0.1:9/logo.png" },
                { tag: "https with credentials", logo: "https://user:secret@127.0.0.1:9/logo.png",
                  shown: "https://user:secret@127.0.0.1:9/logo.png" },
                { tag: "http", logo: "http://127.0.0.1:9/logo.png", shown: "" },
                { tag: "http with credentials", logo: "http://user:secret@127.0.0.1:9/logo.png", shown: "" },
                { tag: "local file", logo: "file:///etc/hostname", shown: "" },
                { tag: "local file of a built-in", logo: "file:///images/logo_aurora_health.png", shown: "" },
                { tag: "data", logo: "data:image/png;base64,iVBORw0KGgo=", shown: "" },
                { tag: "image provider", logo: "image://provider/logo", shown: "" },
                { tag: "relative path", logo: "logo.png", shown: "" },
                { tag: "parent path", logo: "../images/logo_aurora_health.png", shown: "" },
                { tag: "path out of the images", logo: "images/../main.qml", shown: "" },
                { tag: "another resource", logo: "qrc:/main.qml", shown: "" },
                { tag: "leading blank", logo: " https://127.0.0.1:9/logo.png", shown: "" },
                { tag: "scheme-relative", logo: "//127.0.0.1:9/logo.png", shown: "" },
                { tag: "markup", logo: "<img src=file:///etc/hostname>", shown: "" }
            ]
        }

        function test_logoBySource(data) {
            var strip = makeStrip()
            var image = findChild(strip, "logoImage")
            consoleLog.clear()
            strip.showLogo(data.logo)
            compare(String(image.source), data.shown)
            compare(String(strip.logo), data.shown)
            compare(strip.height, data.shown === "" ? 0 : 90)
            compare(strip.visible, data.shown !== "")
            compare(consoleLog.count("Logo refused"), data.shown === "" ? 1 : 0)
            // No log line carries the password of the address.
            compare(consoleLog.count("secret"), 0)
            verify(image.asynchronous)
            if (data.shown.indexOf("qrc:/images/") !== 0)
                return
            // A built-in logo (600 by 180) is decoded to fit twice the place it
            // has, not at its full size.
            tryCompare(image, "status", Image.Ready)
            verify(image.implicitWidth > 0 && image.implicitWidth <= 2 * 150, image.implicitWidth)
            verify(image.implicitHeight > 0 && image.implicitHeight <= 2 * 90, image.implicitHeight)
        }

        // A refused logo leaves the one shown before.
        function test_refusedLogoKeepsTheShownOne() {
            var strip = makeStrip()
            strip.showLogo("images/logo_delta_robotics.png")
            strip.showLogo("file:///etc/hostname")
            compare(String(strip.logo), "qrc:/images/logo_delta_robotics.png")
            compare(strip.height, 90)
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
