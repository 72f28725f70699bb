// The sliding web panel: its two states, the animated slide with its overshoot,
// and the toggle the toolbar buttons use.
import QtQuick 2.12
import QtTest 1.2

// A TestCase is never visible itself; the items under test stand on a visible stage.
Item {
    id: stage
    width: 400
    height: 300

    TestCase {
        id: testCase
        name: "WebPanel"
        when: windowShown

        function makePanel(openExtent) {
            var component = Qt.createComponent("qrc:/WebPanel.qml")
            compare(component.status, Component.Ready, component.errorString())
            var panel = createTemporaryObject(component, stage, {
                openExtent: openExtent, width: 100, height: 100 })
            verify(panel !== null)
            return panel
        }

        function test_startsClosedAndHidden() {
            var panel = makePanel(300)
            compare(panel.state, "close")
            compare(panel.extent, 0)
            verify(!panel.visible)
            verify(panel.clip)
            compare(String(panel.url), "")
            verify(!panel.opensMarkedLinksExternally)
            verify(!panel.ignoreCertificateErrors)
        }

        function test_slide_data() {
            return [
                { tag: "questions, beside the video", extent: 300 },
                { tag: "captions, below the video", extent: 150 }
            ]
        }

        function test_slide(data) {
            var panel = makePanel(data.extent)
            var widest = 0
            var follow = function () { widest = Math.max(widest, panel.extent) }
            panel.extentChanged.connect(follow)
            panel.toggle()
            compare(panel.state, "open")
            tryCompare(panel, "extent", data.extent, 3000)
            verify(widest > data.extent, "InOutBack overshoots the open extent, got " + widest)

            var narrowest = data.extent
            var followDown = function () { narrowest = Math.min(narrowest, panel.extent) }
            panel.extentChanged.connect(followDown)
            panel.toggle()
            compare(panel.state, "close")
            tryCompare(panel, "extent", 0, 3000)
            verify(narrowest < 0, "InOutBack overshoots the closed extent too, got " + narrowest)
            panel.extentChanged.disconnect(follow)
            panel.extentChanged.disconnect(followDown)
        }

        function test_urlReachesTheView() {
            var panel = makePanel(300)
            panel.view.objectName = "probeView"
            panel.url = "about:blank"
            compare(String(findChild(panel, "probeView").url), "about:blank")
        }
    }
}
