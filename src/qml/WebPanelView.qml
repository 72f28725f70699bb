// The web view of a panel (WebPanel.qml), in a document of its own so that the web
// engine is imported only when a panel first needs its view.
import QtQuick 2.2
import QtWebEngine 1.10

WebEngineView {
    property bool ignoreCertificateErrors: false
    // A clicked link marked "NERLO_EXTERNAL=1" opens in the system's browser.
    property bool opensMarkedLinksExternally: false

    onCertificateError: {
        if (ignoreCertificateErrors)
            error.ignoreCertificateError()
        else
            error.rejectCertificate()
    }
    onNavigationRequested: {
        if (!opensMarkedLinksExternally)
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
