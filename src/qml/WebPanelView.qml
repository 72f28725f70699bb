// The web view of a panel (WebPanel.qml), in a document of its own so that the web
// engine is imported only when a panel first needs its view.
//
// A panel's page comes from a link any web site can hand to the program, so the
// view is a web page and nothing more: only http and https pages (and the empty
// page) are shown, in every frame and after every redirect and click; nothing
// local is reachable from them; every permission, window, download and full-screen
// request is refused here, explicitly, rather than left to the engine's defaults.
import QtQuick 2.2
import QtWebEngine 1.10
import "UrlPolicy.js" as UrlPolicy

WebEngineView {
    id: view

    property bool ignoreCertificateErrors: false
    // A clicked link marked with the query item NERLO_EXTERNAL=1 opens in the
    // system's browser.
    property bool opensMarkedLinksExternally: false

    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes
    settings.localContentCanAccessFileUrls: false
    settings.localContentCanAccessRemoteUrls: false
    settings.pdfViewerEnabled: false
    settings.pluginsEnabled: false
    settings.javascriptCanOpenWindows: false
    settings.javascriptCanAccessClipboard: false
    settings.javascriptCanPaste: false
    settings.fullScreenSupportEnabled: false
    settings.screenCaptureEnabled: false
    settings.allowGeolocationOnInsecureOrigins: false
    settings.allowRunningInsecureContent: false
    settings.allowWindowActivationFromJavaScript: false
    settings.hyperlinkAuditingEnabled: false

    function featureName(feature) {
        switch (feature) {
        case WebEngineView.MediaAudioCapture: return "microphone"
        case WebEngineView.MediaVideoCapture: return "camera"
        case WebEngineView.MediaAudioVideoCapture: return "camera and microphone"
        case WebEngineView.Geolocation: return "geolocation"
        case WebEngineView.DesktopVideoCapture: return "desktop capture"
        case WebEngineView.DesktopAudioVideoCapture: return "desktop and audio capture"
        case WebEngineView.Notifications: return "notifications"
        }
        return "feature " + feature
    }

    onCertificateError: {
        if (ignoreCertificateErrors)
            error.ignoreCertificateError()
        else
            error.rejectCertificate()
    }

    onNavigationRequested: {
        var target = String(request.url)
        if (opensMarkedLinksExternally) {
            console.log("QA request onNavigationRequested", request)
            console.log("Request URL", UrlPolicy.redacted(target))
        }
        if (!UrlPolicy.panelShows(target, request.isMainFrame)) {
            console.warn("Panel navigation refused, only http and https pages are shown:",
                        UrlPolicy.redacted(target))
            request.action = WebEngineNavigationRequest.IgnoreRequest
            return
        }
        if (!opensMarkedLinksExternally)
            return
        if (request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
                && UrlPolicy.opensExternally(target)) {
            console.log("Opening URL in external browser", UrlPolicy.redacted(target))
            Qt.openUrlExternally(request.url)
            request.action = WebEngineNavigationRequest.IgnoreRequest
        } else {
            console.log("Handling URL navigation normally", UrlPolicy.redacted(target))
        }
    }

    // The engine asks the filter above with the address it will fetch, and for a
    // "view-source:" address that is the page's own http address: so the address
    // the view shows is checked for it, and such a page is stopped at once.
    // The stop waits for the engine's signal to return: a navigation started
    // from inside the engine's own notification re-enters it mid-commit.
    onUrlChanged: {
        var shown = String(url)
        if (UrlPolicy.scheme(shown) !== "view-source")
            return
        console.warn("Panel page refused, only http and https pages are shown:",
                    UrlPolicy.redacted(shown))
        Qt.callLater(stopViewSource)
    }
    function stopViewSource() {
        if (UrlPolicy.scheme(String(url)) !== "view-source")
            return
        stop()
        url = "about:blank"
    }

    // A page's own window (target="_blank", window.open) never opens inside the
    // program; a marked link the user clicked goes to the system's browser.
    onNewViewRequested: {
        var target = String(request.requestedUrl)
        if (opensMarkedLinksExternally && request.userInitiated
                && UrlPolicy.opensExternally(target)) {
            console.log("Opening URL in external browser", UrlPolicy.redacted(target))
            Qt.openUrlExternally(request.requestedUrl)
        } else {
            console.warn("Panel window refused:", UrlPolicy.redacted(target))
        }
    }

    onFeaturePermissionRequested: {
        console.warn("Panel permission refused:", featureName(feature), "for",
                    UrlPolicy.redacted(String(securityOrigin)))
        grantFeaturePermission(securityOrigin, feature, false)
    }

    onFullScreenRequested: {
        console.warn("Panel full screen refused:", UrlPolicy.redacted(String(request.origin)))
        request.reject()
    }

    onRegisterProtocolHandlerRequested: {
        console.warn("Panel protocol handler refused:", request.scheme, "for",
                    UrlPolicy.redacted(String(request.origin)))
        request.reject()
    }

    onQuotaRequested: {
        console.warn("Panel storage quota refused:", UrlPolicy.redacted(String(request.origin)))
        request.reject()
    }

    // Both panels share the profile; each refuses the downloads of its own page
    // (and one without a page, which the other refuses too).
    Connections {
        target: view.profile
        function onDownloadRequested(download) {
            if (download.view && download.view !== view)
                return
            console.warn("Panel download refused:", UrlPolicy.redacted(String(download.url)))
            download.cancel()
        }
    }
}
