// A web page in a panel that slides open and shut: the captions below the video
// and the questions and answers beside it. The panel only animates its extent; the
// window binds that extent to the panel's height or width.
import QtQuick 2.2
import QtWebEngine 1.10

Rectangle {
    id: panel

    // The height or width of the open panel.
    property real openExtent
    // Where the slide is now, overshoot included.
    property real extent: 0
    property alias url: view.url
    // The web view, for callers that name it.
    property alias view: view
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
        state = state === "open" ? "close" : "open"
    }

    WebEngineView {
        id: view
        anchors.fill: parent
        onCertificateError: {
            if (panel.ignoreCertificateErrors)
                error.ignoreCertificateError()
            else
                error.rejectCertificate()
        }
        onNavigationRequested: {
            if (!panel.opensMarkedLinksExternally)
                return
            console.log("QA request onNavigationRequested", request)
            console.log("Request URL", request.url)
            if (request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
                    && request.url.toString().indexOf("NERLO_EXTERNAL=1") !== -1) {
                console.log("Opening URL in external browser", request.url)
                Qt.openUrlExternally(request.url)
                request.action = WebEngineNavigationRequest.IgnoreRequest
            } else {
                console.log("Handling URL navigation normally", request.url)
            }
        }
    }
}
