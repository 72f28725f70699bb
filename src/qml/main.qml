// The viewer's main window. It imitates the meeting toolbar of a conferencing
// product (the skin), shows the GStreamer video or a native media player, slides
// the caption and question-and-answer web panels open, and keeps the statistics
// pop-up. The application reaches it only through the nerlo_ functions, the
// mute()/unmute()/nextAudioTrack() signals and the usingNativePlayer property; it reads the volume
// and mute state it remembers between runs from the volume and muted properties.
//
// What the window shows is kept here on the root, once: the functions below set
// these properties and the components bind to them. A function reaches a
// component only through the component's own functions (a page to load, a logo
// to check, a player to choose), never into the component's parts.
import QtQuick 2.15
import QtQuick.Window 2.12
import "UrlPolicy.js" as UrlPolicy

Window {
    id: root
    objectName: "nerloRoot"
    title: qsTr("Nerlo")
    color: "#212121"
    visible: true
    x: 0
    y: 30
    width: windowWidth
    height: windowHeight

    // The skin table's constants, offered on the window as before.
    property string zoom_black: theme.zoomBlack
    property string microsoft_black: theme.microsoftBlack
    property string webex_white: theme.webexWhite
    property string pure_white: theme.pureWhite
    property int std_quit_button_width: theme.stdQuitButtonWidth
    property int zoom_quit_button_width: theme.zoomQuitButtonWidth
    property int microsoft_quit_button_width: theme.microsoftQuitButtonWidth
    property string headerColor: "#ffffff"
    property int windowWidth: 1280
    property int windowHeight: 771
    // The zoom look until the application picks a skin.
    property string imagesPrefix: "zoom"
    property real quitButtonWidth: 60
    property string toolbarColor: "#212121"
    property bool ignore_certificate_errors: false
    property alias lastTen: bitrate.increments
    property alias lastTotal: bitrate.lastTotal
    property alias numberOfCyclesInSeconds: bitrate.cycles
    property alias secondsInMinute: bitrate.secondsInMinute
    property string protocol: "passthrough"
    property bool usingNativePlayer: false
    property int sliderWidth: 120
    // The one mute state: the mute button's image and the native player follow it.
    property bool muted: false
    // The level the slider shows, set through setVolume, the volume channel.
    property real volume: 50
    // A narrow window has no room for the volume slider.
    readonly property bool sliderShown: width >= 475
    // Whether the caption and question buttons stand: a panel without a usable
    // page has none.
    property bool ccButtonShown: true
    property bool qaButtonShown: true
    // The native player's source, once one was set, and the level it plays at,
    // which follows the slider only while the native player is in use.
    property url nativePlayerSource
    property real nativePlayerVolume: 1.0
    // What the statistics pop-up shows: the program's version and revision, the
    // traffic figure with its label, the transport-stream repairs of the pipeline
    // that plays ({ recovered, unrecovered }, or null while it repairs none) and
    // the audio track playing ("" for none).
    property string programVersion
    property string programSha
    property string trafficLabel
    property string trafficValue
    property var repairs: null
    property string audioTrack
    // The sender of a source-specific stream, "" for a whole group.
    property string multicastSource
    // Both paths' health of a two-path endpoint, "" for one path.
    property string pathHealth
    // The stream that plays has sound only.
    property bool audioOnly: false
    readonly property bool fullScreen: visibility === Window.FullScreen
    // In full screen the toolbar steps aside while the pointer and the keys rest.
    property bool toolbarHidden: false
    property int toolbarHideDelay: 3000

    property string quitButton: theme.buttonImages.quit
    property string quitButtonHighlighted: theme.buttonImages.quitHover
    property string qaButton: theme.buttonImages.qa
    property string qaButtonActive: theme.buttonImages.qaActive
    property string qaButtonHighlighted: theme.buttonImages.qaHover
    property string qaButtonActiveHighlighted: theme.buttonImages.qaActiveHover
    property string ccButton: theme.buttonImages.cc
    property string ccButtonActive: theme.buttonImages.ccActive
    property string ccButtonHighlighted: theme.buttonImages.ccHover
    property string ccButtonActiveHighlighted: theme.buttonImages.ccActiveHover
    property string mutedButton: theme.buttonImages.muted
    property string mutedButtonHighlighted: theme.buttonImages.mutedHover
    property string unmutedButton: theme.buttonImages.unmuted
    property string unmutedButtonHighlighted: theme.buttonImages.unmutedHover

    signal mute()
    signal unmute()
    // The viewer asks for the stream's next audio track.
    signal nextAudioTrack()

    onWidthChanged: {
        if (width < 475)
            console.log("Hiding volume slider")
    }

    SkinTheme {
        id: theme
        imagesPrefix: root.imagesPrefix
    }

    BitrateHistory {
        id: bitrate
    }

    KeyTable {
        id: keyTable
    }

    onFullScreenChanged: {
        console.log("Full screen:", fullScreen)
        revealToolbar()
    }

    Timer {
        id: toolbarTimer
        interval: toolbarHideDelay
        onTriggered: toolbarHidden = fullScreen
    }

    // The first click of a double-click must not open the modal pop-up, which
    // would swallow the second click; so opening waits for the double-click time.
    // The web panels' views start once the stream's first frame is on screen, so
    // that they do not compete with it for the machine; without a picture after
    // a few seconds (a silent endpoint, the native player) they start anyway. A
    // push that opens a panel (the failure page too) creates its view at once.
    property int webPanelDelay: 5000
    function createWebPanels() {
        webPanelTimer.stop()
        ccContainer.create()
        qaContainer.create()
    }
    Timer {
        id: webPanelTimer
        objectName: "webPanelTimer"
        interval: webPanelDelay
        running: true
        onTriggered: createWebPanels()
    }
    Connections {
        target: videoArea
        function onPictureShownChanged() {
            if (videoArea.pictureShown)
                createWebPanels()
        }
    }

    Timer {
        id: statisticsOpener
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: videoArea.openStatistics()
    }

    // ---- Functions called by the application ----------------------------------

    function nerlo_set_player(type) {
        console.log("Video player now is: ", type)
        videoArea.showPlayer(type)
    }

    function nerlo_set_native_player_source(source) {
        console.log("Native video player source: ", UrlPolicy.redacted(source))
        usingNativePlayer = true
        nativePlayerSource = source
    }

    function nerlo_set_headerColor(color) {
        console.log("Header color is: ", color)
        headerColor = color
    }

    function nerlo_set_logo(logo) {
        console.log("Logo is set to: ", UrlPolicy.redacted(logo))
        logoStrip.showLogo(logo)
    }

    function nerlo_set_ignoreCertificateErrors(ignore) {
        console.log("ignore certificate errors is set to: ", ignore)
        ignore_certificate_errors = textMeansYes(ignore)
    }

    function nerlo_set_protocol(value) {
        protocol = value
    }

    function nerlo_update_statistics(audio0, audio1, video0, video1) {
        if (protocol !== "fec") {
            bitrate.add(video0)
            trafficLabel = "Bitrate"
            trafficValue = bitrate.text()
        } else {
            trafficLabel = "Video Data"
            trafficValue = video0
        }
    }

    // The transport-stream repairs of the pipeline that plays; cleared when the one
    // that plays repairs none.
    function nerlo_update_repairs(recovered, unrecovered) {
        repairs = { recovered: recovered, unrecovered: unrecovered }
    }

    function nerlo_clear_repairs() {
        repairs = null
    }

    // The audio track playing ("deu (2 of 2)", or "" for none) and whether the
    // stream is one of sound only.
    function nerlo_update_audioTrack(track) {
        audioTrack = String(track)
    }

    function nerlo_update_multicastSource(source) {
        multicastSource = String(source)
    }

    function nerlo_update_pathHealth(health) {
        pathHealth = String(health)
    }

    function nerlo_update_audioOnly(audioOnly) {
        root.audioOnly = audioOnly === true
    }

    function nerlo_set_sha(value) {
        console.log("SHA: ", value)
        programSha = value
    }

    function nerlo_set_version(value) {
        console.log("Version is: ", value)
        programVersion = value
    }

    function nerlo_set_ccUrl(value, open) {
        ccButtonShown = showPanelPage(ccContainer, "cc", value, open)
    }

    function nerlo_set_qaUrl(value, open) {
        qaButtonShown = showPanelPage(qaContainer, "qa", value, open)
    }

    function nerlo_set_skin(skin) {
        if (!theme.has(skin)) {
            console.log("Incorrect skin value: ", skin, " must be one of: ", theme.names())
            return
        }
        console.log("skin value is " + skin)
        try {
            if (skin === "microsoft") {
                console.log("Inside microsoft")
                setupMicrosoft()
            } else {
                applySkin(theme.skin(skin))
            }
        } catch (error) {
            console.log("Got an error", error)
        }
    }

    // ---- Window logic -----------------------------------------------------------

    // Gives a panel its page and opens or shuts it; name is the panel's name in the
    // log ("cc", "qa"). Returns whether the panel's button stands: a refused page
    // counts as none, so it has no button and the panel stays shut.
    function showPanelPage(panel, name, value, open) {
        console.log("Updating " + name + "Url", UrlPolicy.redacted(value), open)
        var kept = panel.load(value)
        panel.visible = true
        panel.state = open === true && kept ? "open" : "close"
        console.log("Final state for " + name + " webview", panel.state)
        return kept && UrlPolicy.text(value) !== ""
    }

    function setupMicrosoft() {
        console.log("Inside setupMicrosoft")
        applySkin(theme.skin("microsoft"))
    }

    function applySkin(entry) {
        imagesPrefix = entry.images
        toolbarColor = entry.toolbar
        quitButtonWidth = entry.quitWidth
    }

    // The setting arrives as text; only an explicit yes turns certificate checks
    // off, so that "false" or "0" never does.
    function textMeansYes(value) {
        if (value === true)
            return true
        var text = String(value).trim().toLowerCase()
        return text === "true" || text === "1" || text === "yes" || text === "on"
    }

    // The volume channel: every slider move and every toggle goes through here.
    function setVolume(value) {
        console.log("Mute value via slider: ", value)
        // Kept as the slider keeps a level: within its range, and at its low end
        // for one that is no number.
        var level = Number(value)
        volume = isNaN(level) ? 0 : Math.max(0, Math.min(100, level))
        if (value === 0) {
            console.log("Muting it")
            setMuteState("mute")
            mute()
        } else {
            console.log("Unmuted via slider")
            setMuteState("unmute")
            unmute()
        }
        if (usingNativePlayer) {
            console.log("Setting volume on native player: ", value)
            nativePlayerVolume = value / 100
        }
        console.log("setVolume(" + value + ")")
    }

    // Unmuting by the button always restores the level 50.
    function toggleMute() {
        setVolume(muted ? 50 : 0)
    }

    function setMuteState(state) {
        if (state !== "unmute" && state !== "mute") {
            console.error("Invalid state, must be unmute or mute: ", state)
            return
        }
        muted = state === "mute"
        console.log("Mute state is:", state)
    }

    function showStatistics(shown) {
        statisticsOpener.stop()
        if (shown)
            statisticsOpener.start()
        else
            videoArea.closeStatistics()
    }

    function setFullScreen(on) {
        visibility = on ? Window.FullScreen : Window.Windowed
    }

    function revealToolbar() {
        toolbarHidden = false
        if (fullScreen)
            toolbarTimer.restart()
        else
            toolbarTimer.stop()
    }

    // What the mute button, the captions button and the questions button do; their
    // keys take the same way.
    function pressMute() {
        console.log("toggleMute()")
        toggleMute()
    }

    function pressCaptions() {
        console.log("Window width: ", root.width)
        ccContainer.toggle()
    }

    // Typing into a page must never reach the window's keys.
    function panelHasFocus() {
        for (var item = activeFocusItem; item; item = item.parent) {
            if (item === ccContainer || item === qaContainer)
                return true
        }
        return false
    }

    // True when the key did something.
    function perform(action) {
        switch (action) {
        case "toggleMute": pressMute(); return true
        case "volumeUp": setVolume(keyTable.stepped(volume, 1)); return true
        case "volumeDown": setVolume(keyTable.stepped(volume, -1)); return true
        case "captions": if (!ccButtonShown) return false; pressCaptions(); return true
        case "questions": if (!qaButtonShown) return false; qaContainer.toggle(); return true
        case "statistics": videoArea.openStatistics(); return true
        case "audioTrack": console.log("nextAudioTrack()"); nextAudioTrack(); return true
        case "fullScreen": setFullScreen(!fullScreen); return true
        case "leaveFullScreen": if (!fullScreen) return false; setFullScreen(false); return true
        }
        return false
    }

    function handleKey(event) {
        revealToolbar()
        if (panelHasFocus())
            return
        event.accepted = perform(keyTable.actionFor(event.key, event.modifiers))
    }

    function formatBytes(bytes, decimals) {
        return bitrate.formatBytes(bytes, decimals)
    }

    // ---- Layout -------------------------------------------------------------------

    // Everything the window shows, in one item that holds the keyboard focus at rest
    // and sees every key no button or page took, and every move of the pointer.
    Item {
        id: viewer
        objectName: "viewer"
        anchors.fill: parent
        focus: true
        Keys.onPressed: handleKey(event)
        // Tab goes to the toolbar first, from its left end.
        KeyNavigation.tab: toolbar.firstButton

        // The scene repeats hover events on every frame; only a real move counts.
        HoverHandler {
            property point last
            onPointChanged: {
                var at = point.scenePosition
                if (at.x === last.x && at.y === last.y)
                    return
                last = at
                revealToolbar()
            }
        }

        LogoStrip {
            id: logoStrip
            objectName: "logoStrip"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            headerColor: root.headerColor
            togglesStatistics: protocol === "fec" || protocol === "rtp"
            onStatisticsToggled: showStatistics(shown)
        }

        VideoArea {
            id: videoArea
            objectName: "videoArea"
            anchors.top: logoStrip.bottom
            anchors.bottom: ccContainer.top
            anchors.left: parent.left
            anchors.right: qaContainer.left
            color: toolbarColor
            stillColor: root.color
            theme: theme
            nativeMuted: root.muted
            nativeSource: nativePlayerSource
            nativeVolume: nativePlayerVolume
            audioOnly: root.audioOnly
            version: programVersion
            sha: programSha
            trafficLabel: root.trafficLabel
            trafficValue: root.trafficValue
            repairs: root.repairs
            audioTrack: root.audioTrack
            multicastSource: root.multicastSource
            pathHealth: root.pathHealth
            onStatisticsToggled: showStatistics(shown)
            onFullScreenToggled: {
                statisticsOpener.stop()
                setFullScreen(!fullScreen)
            }
        }

        WebPanel {
            id: ccContainer
            objectName: "ccContainer"
            anchors.left: parent.left
            anchors.right: qaContainer.left
            anchors.bottom: toolbar.top
            height: ccContainer.extent
            openExtent: 150
            color: toolbarColor
            ignoreCertificateErrors: ignore_certificate_errors
            viewName: "nerloCcWebview"
            Accessible.name: qsTr("Captions")
        }

        WebPanel {
            id: qaContainer
            objectName: "qaContainer"
            anchors.top: parent.top
            anchors.bottom: toolbar.top
            anchors.right: parent.right
            width: qaContainer.extent
            openExtent: 300
            color: toolbarColor
            ignoreCertificateErrors: ignore_certificate_errors
            opensMarkedLinksExternally: true
            orientation: Qt.Horizontal
            viewName: "nerloQaWebview"
            Accessible.name: qsTr("Questions and answers")
        }

        Toolbar {
            id: toolbar
            objectName: "toolbar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: toolbarHidden ? -height : 0
            visible: !toolbarHidden
            color: toolbarColor
            theme: theme
            keys: keyTable
            quitButtonWidth: root.quitButtonWidth
            sliderWidth: root.sliderWidth
            volume: root.volume
            muted: root.muted
            sliderShown: root.sliderShown
            ccShown: ccButtonShown
            qaShown: qaButtonShown
            ccOpen: ccContainer.state === "open"
            qaOpen: qaContainer.state === "open"
            onMuteClicked: pressMute()
            onVolumeMoved: setVolume(value)
            onCcClicked: pressCaptions()
            onQaClicked: qaContainer.toggle()
            onQuitClicked: Qt.callLater(Qt.quit)
        }
    }
}
