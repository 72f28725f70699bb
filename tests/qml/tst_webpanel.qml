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

        // The view is made only when asked for or when the panel opens; a page given
        // before is kept for it, and a page given again reloads even when the view
        // has moved on.
        function test_viewComesLateWithTheKeptPage_data() {
            return [
                { tag: "created by the window", how: "create" },
                { tag: "opened by the toggle", how: "toggle" },
                { tag: "opened by its state", how: "state" }
            ]
        }

        function test_viewComesLateWithTheKeptPage(data) {
            var panel = makePanel(300)
            panel.viewName = "probeView"
            panel.load("about:blank#kept")
            verify(panel.view === null)
            verify(!panel.created)
            compare(findChild(panel, "probeView"), null)
            compare(String(panel.url), "about:blank#kept")

            if (data.how === "create")
                panel.create()
            else if (data.how === "toggle")
                panel.toggle()
            else
                panel.state = "open"
            verify(panel.created)
            var view = findChild(panel, "probeView")
            verify(view !== null)
            compare(panel.view, view)
            compare(String(view.url), "about:blank#kept")

            panel.load("about:blank#next")
            compare(String(view.url), "about:blank#next")
            view.url = "about:blank#elsewhere"
            panel.load("about:blank#next")
            compare(String(view.url), "about:blank#next")
        }

        function test_closingCreatesNothing() {
            var panel = makePanel(300)
            panel.state = "close"
            verify(!panel.created)
            verify(panel.view === null)
        }
    }
}
