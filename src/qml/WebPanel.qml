// A web page in a panel that slides open and shut: the captions below the video
// and the questions and answers beside it. The panel only animates its extent; the
// window binds that extent to the panel's height or width.
//
// A web view costs a browser process and much of the machine while it starts, so
// it exists only once the window asks for it (create()), or when the panel opens.
// A page given before that is kept and loaded when the view comes. The view is a
// document of its own, so that the web engine's libraries load only with it and
// not with the window.
//
// The page comes from a link: only an http or https page (or the empty page) is
// kept; anything else is refused with a log line, however it is given.
//
// The view keeps the open panel's size while the panel slides, and the panel's
// clip shows the part the slide has reached; it is hidden only once the panel is
// shut. Qt WebEngine 5.15's compositor thread holds its surface's lock while it
// tells the view of a new frame, and the render thread takes the two locks the
// other way round while it takes the view's picture: a frame of a view that meets
// the window's drawing can freeze the window for good. A view resized on every
// frame of the slide made a new frame each time, and a shut view went on making
// them; now a view makes frames only for its page, and only while it is seen.

import QtQuick 2.2
import "UrlPolicy.js" as UrlPolicy

Rectangle {
    id: panel

    // The height or width of the open panel.
    property real openExtent
    // Where the slide is now, overshoot included.
    property real extent: 0
    // The page last given to the panel (the view may have moved on since).
    property url url
    // The panel's name in the log.
    property string logName: viewName
    // The web view's objectName.
    property string viewName
    // Qt.Vertical: the window binds the panel's height to the extent (it slides
    // up); Qt.Horizontal: its width (it slides sideways).
    property int orientation: Qt.Vertical
    // The web view; null until the panel is created.
    readonly property var view: viewLoader.item
    readonly property bool created: viewLoader.active
    property bool ignoreCertificateErrors: false
    // A clicked link marked "NERLO_EXTERNAL=1" opens in the system's browser.
    property bool opensMarkedLinksExternally: false

    visible: false
    clip: true
    Accessible.role: Accessible.Pane
    state: "close"

    states: [
        State {
            name: "close"
            PropertyChanges { target: panel; extent: 0 }
        },
        State {
            name: "open"
            PropertyChanges { target: panel; extent: panel.openExtent }
        }
    ]
    transitions: Transition {
        NumberAnimation { properties: "extent"; duration: 500; easing.type: Easing.InOutBack }
    }

    function toggle() {
        create()
        state = state === "open" ? "close" : "open"
    }

    function create() {
        viewLoader.active = true
    }

    // Shows page in the view, also when the view has moved on from the same page.
    // Returns false when the page is refused, which then counts as no page at all.
    function load(page) {
        var text = UrlPolicy.text(page)
        if (text !== "" && !UrlPolicy.panelShows(text, true)) {
            refuse(text)
            url = ""
            return false
        }
        // The window clears every panel before it hands the settings over again.
        if (text !== "")
            lastRefused = ""
        url = text
        if (view)
            view.url = text
        return true
    }

    // The window hands its settings over again and again (every link, the window's
    // creation): a page refused once is said once, until another page comes.
    property string lastRefused: ""
    function refuse(page) {
        if (page === lastRefused)
            return
        lastRefused = page
        console.warn("Panel page refused, only http and https pages are shown:", logName,
                    UrlPolicy.redacted(page))
    }

    // A page set on the property itself passes the same check.
    onUrlChanged: {
        var text = String(url)
        if (text !== "" && !UrlPolicy.panelShows(text, true)) {
            refuse(text)
            url = ""
        }
    }

    onStateChanged: {
        if (state === "open")
            create()
    }

    Loader {
        id: viewLoader
        x: 0
        y: 0
        width: panel.orientation === Qt.Horizontal ? panel.openExtent : panel.width
        height: panel.orientation === Qt.Horizontal ? panel.height : panel.openExtent
        visible: panel.extent > 0
        active: false
        source: "WebPanelView.qml"
        onLoaded: {
            item.objectName = panel.viewName
            item.ignoreCertificateErrors = Qt.binding(function() {
                return panel.ignoreCertificateErrors
            })
            item.opensMarkedLinksExternally = Qt.binding(function() {
                return panel.opensMarkedLinksExternally
            })
            var page = String(panel.url)
            if (page !== "" && UrlPolicy.panelShows(page, true))
                item.url = page
        }
    }
}
