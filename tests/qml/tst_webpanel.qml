// The sliding web panel: its two states, the animated slide with its overshoot,
// and the toggle the toolbar buttons use; which pages it takes, which clicked links
// go to the desktop's browser, and how an address is written to the log.
import QtQuick 2.12
import QtTest 1.2
import "qrc:/UrlPolicy.js" as UrlPolicy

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
    
        // Only the web's own pages (and the empty page) are kept; anything else is
        // refused with one log line and the panel keeps no page, whether the page
        // comes through load or is set on the property.
        function test_pageByScheme_data() {
            return [
                { tag: "https", page: "https://127.0.0.1:9/qa", kept: true },
                { tag: "http", page: "http://127.0.0.1:9/qa", kept: true },
                { tag: "http, capital scheme", page: "HTTP://127.0.0.1:9/qa", kept: true },
                { tag: "empty page", page: "about:blank", kept: true },
                { tag: "local file", page: "file:///etc/hostname", kept: false },
                { tag: "data", page: "data:text/html,<title>Planted</title>", kept: false },
                { tag: "javascript", page: "javascript:document.title='Planted'", kept: false },
                { tag: "resource", page: "qrc:/main.qml", kept: false },
                { tag: "chrome", page: "chrome://version", kept: false },
                { tag: "view-source", page: "view-source:http://127.0.0.1:9/qa", kept: false },
                { tag: "about, not blank", page: "about:config", kept: false },
                { tag: "blob", page: "blob:http://127.0.0.1:9/0b9d3b1c", kept: false },
                { tag: "unknown scheme", page: "nerlo-planted:page", kept: false },
                { tag: "ftp", page: "ftp://127.0.0.1:9/qa", kept: false },
                { tag: "relative path", page: "page.html", kept: false },
                { tag: "scheme-relative", page: "//127.0.0.1:9/qa", kept: false },
                { tag: "leading blank", page: " file:///etc/hostname", kept: false }
            ]
        }

        function test_pageByScheme(data) {
            var panel = makePanel(300)
            panel.viewName = "schemeView"
            panel.create()
            var view = findChild(panel, "schemeView")
            verify(view !== null)
            consoleLog.clear()
            compare(panel.load(data.page), data.kept)
            compare(String(panel.url) !== "", data.kept)
            compare(String(view.url) !== "", data.kept)
            compare(consoleLog.count("Panel page refused"), data.kept ? 0 : 1)

            var other = makePanel(300)
            consoleLog.clear()
            other.url = data.page
            compare(String(other.url) !== "", data.kept)
            compare(consoleLog.count("Panel page refused"), data.kept ? 0 : 1)
            other.create()
            compare(String(other.view.url) !== "", data.kept)
        }

        // The view's own settings say what a page may not do.
        function test_viewSettings() {
            var panel = makePanel(300)
            panel.create()
            var settings = panel.view.settings
            compare(settings.unknownUrlSchemePolicy, 1) // DisallowUnknownUrlSchemes
            verify(!settings.localContentCanAccessFileUrls)
            verify(!settings.localContentCanAccessRemoteUrls)
            verify(!settings.pdfViewerEnabled)
            verify(!settings.javascriptCanOpenWindows)
            verify(!settings.javascriptCanAccessClipboard)
            verify(!settings.javascriptCanPaste)
            verify(!settings.pluginsEnabled)
            verify(!settings.fullScreenSupportEnabled)
            verify(!settings.screenCaptureEnabled)
        }

        // A link goes to the desktop's browser only when it is http or https and its
        // query has the item NERLO_EXTERNAL=1; the text elsewhere does not count.
        function test_externalLinkRule_data() {
            return [
                { tag: "query item", url: "https://e.example/p?NERLO_EXTERNAL=1", out: true },
                { tag: "query item among others", url: "http://e.example/p?a=2&NERLO_EXTERNAL=1&b=3", out: true },
                { tag: "query item before a fragment", url: "https://e.example/p?NERLO_EXTERNAL=1#top", out: true },
                { tag: "encoded key", url: "https://e.example/p?NERLO%5FEXTERNAL=1", out: true },
                { tag: "in the path", url: "https://e.example/NERLO_EXTERNAL=1/p", out: false },
                { tag: "in the path before a query", url: "https://e.example/NERLO_EXTERNAL=1?a=1", out: false },
                { tag: "in the fragment", url: "https://e.example/p?a=1#NERLO_EXTERNAL=1", out: false },
                { tag: "in the fragment with a question mark", url: "https://e.example/p#x?NERLO_EXTERNAL=1", out: false },
                { tag: "inside a value", url: "https://e.example/p?a=NERLO_EXTERNAL=1", out: false },
                { tag: "longer key", url: "https://e.example/p?xNERLO_EXTERNAL=1", out: false },
                { tag: "other value", url: "https://e.example/p?NERLO_EXTERNAL=10", out: false },
                { tag: "no value", url: "https://e.example/p?NERLO_EXTERNAL", out: false },
                { tag: "in the user information", url: "https://NERLO_EXTERNAL=1@e.example/p", out: false },
                { tag: "ftp", url: "ftp://e.example/p?NERLO_EXTERNAL=1", out: false },
                { tag: "file", url: "file:///tmp/p?NERLO_EXTERNAL=1", out: false },
                { tag: "javascript", url: "javascript:alert(1)//?NERLO_EXTERNAL=1", out: false },
                { tag: "custom scheme", url: "nerlo://join?NERLO_EXTERNAL=1", out: false }
            ]
        }

        function test_externalLinkRule(data) {
            compare(UrlPolicy.opensExternally(data.url), data.out)
        }

        // An address in the log keeps its server and path but not its password.
        function test_redaction_data() {
            return [
                { tag: "user and password", text: "https://user:secret@e.example/qa",
                  logged: "https://***@e.example/qa" },
                { tag: "user only", text: "http://user@e.example:8080/qa?x=1",
                  logged: "http://***@e.example:8080/qa?x=1" },
                { tag: "other scheme", text: "rtsp://user:secret@10.0.0.1/live",
                  logged: "rtsp://***@10.0.0.1/live" },
                { tag: "escaped at sign", text: "https://us%40er:se@cret@e.example/",
                  logged: "https://***@e.example/" },
                { tag: "percent-encoded inside a query",
                  text: "nerlo://join?qaUrl=https%3A%2F%2Fuser%3Asecret%40e.example%2Fqa",
                  logged: "nerlo://join?qaUrl=https%3A%2F%2F***@e.example%2Fqa" },
                { tag: "two addresses", text: "a https://u:p@one.example/ b http://v:q@two.example/",
                  logged: "a https://***@one.example/ b http://***@two.example/" },
                { tag: "at sign in the path", text: "https://e.example/users/@me",
                  logged: "https://e.example/users/@me" },
                { tag: "no credentials", text: "https://e.example/qa", logged: "https://e.example/qa" },
                { tag: "nothing", text: undefined, logged: "" }
            ]
        }

        function test_redaction(data) {
            compare(UrlPolicy.redacted(data.text), data.logged)
        }

        // The window logs the panel's page without its password.
        function test_pageLoggedWithoutCredentials() {
            var panel = makePanel(300)
            consoleLog.clear()
            panel.load("file://user:secret@host/etc/hostname")
            compare(consoleLog.count("Panel page refused"), 1)
            compare(consoleLog.count("secret"), 0)
            compare(consoleLog.count("file://***@host/etc/hostname"), 1)
        }
    }
}
