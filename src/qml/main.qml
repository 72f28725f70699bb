// The viewer's main window. It imitates the meeting toolbar of a conferencing
// product (the skin), shows the GStreamer video or a native media player, slides
// the caption and question-and-answer web panels open, and keeps the statistics
// pop-up. The application reaches it only through the nerlo_ functions, the
// mute()/unmute() signals and the usingNativePlayer property.
import QtMultimedia 5.12
import QtQuick 2.2
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.12
import QtWebEngine 1.10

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

    property string zoom_black: "#212121"
    property string microsoft_black: "#1d1d1d"
    property string webex_white: "#E9E9E9"
    property string pure_white: "#ffffff"
    property int std_quit_button_width: 51
    property int zoom_quit_button_width: 60
    property int microsoft_quit_button_width: 110
    property string headerColor: "#ffffff"
    property int windowWidth: 1280
    property int windowHeight: 771
    property string imagesPrefix: "zoom"
    property real quitButtonWidth: 60
    property string toolbarColor: "#212121"
    property bool ignore_certificate_errors: false
    property var lastTen: []
    // A running byte total passes 2^31 within the hour on a busy stream, so the
    // total is kept as a double, which stays exact far beyond any stream's length.
    property real lastTotal: 0
    property int numberOfCyclesInSeconds: 10
    property int secondsInMinute: 60
    property string protocol: "passthrough"
    property bool usingNativePlayer: false
    property int sliderWidth: 120
    property bool muted: false

    property string quitButton: "./images/" + imagesPrefix + "_end.png"
    property string quitButtonHighlighted: "./images/" + imagesPrefix + "_end_highlighted.png"
    property string qaButton: "./images/" + imagesPrefix + "_chat.png"
    property string qaButtonActive: "./images/" + imagesPrefix + "_chat_active.png"
    property string qaButtonHighlighted: "./images/" + imagesPrefix + "_chat_highlighted.png"
    property string qaButtonActiveHighlighted: "./images/" + imagesPrefix
                                               + "_chat_active_highlighted.png"
    property string ccButton: "./images/" + imagesPrefix + "_cc.png"
    property string ccButtonActive: "./images/" + imagesPrefix + "_cc_active.png"
    property string ccButtonHighlighted: "./images/" + imagesPrefix + "_cc_highlighted.png"
    property string ccButtonActiveHighlighted: "./images/" + imagesPrefix
                                               + "_cc_active_highlighted.png"
    property string mutedButton: "./images/" + imagesPrefix + "_muted.png"
    property string mutedButtonHighlighted: "./images/" + imagesPrefix + "_muted_highlighted.png"
    property string unmutedButton: "./images/" + imagesPrefix + "_unmuted.png"
    property string unmutedButtonHighlighted: "./images/" + imagesPrefix
                                              + "_unmuted_highlighted.png"

    signal mute()
    signal unmute()

    onWidthChanged: {
        if (width < 475) {
            console.log("Hiding volume slider")
            volumeSlider.visible = false
        } else {
            volumeSlider.visible = true
        }
    }

    // ---- Functions called by the application ----------------------------------

    function nerlo_set_player(type) {
        console.log("Video player now is: ", type)
        nativeContainer.visible = false
        gstContainer.visible = false
        if (type === "native")
            nativeContainer.visible = true
        else
            gstContainer.visible = true
    }

    function nerlo_set_native_player_source(source) {
        console.log("Native video player source: ", source)
        usingNativePlayer = true
        mediaPlayer.source = source
    }

    function nerlo_set_headerColor(color) {
        console.log("Header color is: ", color)
        headerColor = color
    }

    function nerlo_set_logo(logo) {
        console.log("Logo is set to: ", logo)
        if (logo !== undefined && logo !== null && String(logo) !== "") {
            logoStrip.height = 90
            logoStrip.visible = true
            logoImage.source = logo
        }
    }

    function nerlo_set_ignoreCertificateErrors(ignore) {
        console.log("ignore certificate errors is set to: ", ignore)
        ignore_certificate_errors = textMeansYes(ignore)
    }

    function nerlo_set_protocol(value) {
        protocol = value
    }

    function nerlo_update_statistics(audio0, audio1, video0, video1) {
        audioDataLabel.text = ""
        videoDataLabel.text = ""
        audioRtcpLabel.text = ""
        videoRtcpLabel.text = ""
        videoDataValue.text = ""
        audioRtcpValue.text = ""
        videoRtcpValue.text = ""
        if (protocol !== "fec") {
            addToHistory(video0)
            audioDataLabel.text = "Bitrate"
            audioDataValue.text = bitrateText()
        } else {
            audioDataLabel.text = "Video Data"
            audioDataValue.text = video0
        }
    }

    function nerlo_set_sha(value) {
        console.log("SHA: ", value)
        shaValue.text = value
    }

    function nerlo_set_version(value) {
        console.log("Version is: ", value)
        versionValue.text = value
    }

    function nerlo_set_ccUrl(value, open) {
        console.log("Updating ccUrl", value, open)
        ccWebview.url = value
        ccButtonArea.visible = String(value) !== ""
        ccContainer.visible = true
        ccContainer.state = open === true ? "open" : "close"
        console.log("Final state for cc webview", ccContainer.state)
    }

    function nerlo_set_qaUrl(value, open) {
        console.log("Updating qaUrl", value, open)
        qaWebview.url = value
        qaButtonArea.visible = String(value) !== ""
        qaContainer.visible = true
        qaContainer.state = open === true ? "open" : "close"
        console.log("Final state for qa webview", qaContainer.state)
    }

    function nerlo_set_skin(skin) {
        var skins = ["zoom", "microsoft", "webex", "google", "webcast"]
        if (skins.indexOf(skin) < 0) {
            console.log("Incorrect skin value: ", skin, " must be one of: ", skins)
            return
        }
        console.log("skin value is " + skin)
        try {
            if (skin === "zoom") {
                imagesPrefix = "zoom"
                toolbarColor = zoom_black
                quitButtonWidth = zoom_quit_button_width
            } else if (skin === "microsoft") {
                console.log("Inside microsoft")
                setupMicrosoft()
            } else if (skin === "google") {
                imagesPrefix = "google"
                toolbarColor = pure_white
                quitButtonWidth = std_quit_button_width
            } else {
                imagesPrefix = "webex_light"
                toolbarColor = webex_white
                quitButtonWidth = std_quit_button_width
            }
        } catch (error) {
            console.log("Got an error", error)
        }
    }

    // ---- Window logic -----------------------------------------------------------

    function setupMicrosoft() {
        console.log("Inside setupMicrosoft")
        imagesPrefix = "msteams"
        toolbarColor = microsoft_black
        quitButtonWidth = microsoft_quit_button_width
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
        volumeSlider.value = value
        if (value === 0) {
            console.log("Muting it")
            muted = true
            mediaPlayer.muted = true
            setMuteState("mute")
            mute()
        } else {
            console.log("Unmuted via slider")
            setMuteState("unmute")
            muted = false
            mediaPlayer.muted = false
            unmute()
        }
        if (usingNativePlayer) {
            console.log("Setting volume on native player: ", value)
            mediaPlayer.volume = value / 100
        }
        console.log("setVolume(" + value + ")")
    }

    function toggleMute() {
        muted = !muted
        if (!muted)
            setVolume(50)
        else
            setVolume(0)
    }

    function setMuteState(state) {
        if (state !== "unmute" && state !== "mute") {
            console.error("Invalid state, must be unmute or mute: ", state)
            return
        }
        muteArea.state = state
        console.log("Mute state is:", muteArea.state)
    }

    function toggleStatistics(area) {
        area.statisticsShown = !area.statisticsShown
        if (area.statisticsShown)
            statisticsPopup.open()
        else
            statisticsPopup.close()
    }

    function addToHistory(total) {
        var value = parseInt(total, 10)
        if (!isFinite(value))
            return
        var history = lastTen.slice()
        if (history.length > numberOfCyclesInSeconds - 1)
            history.shift()
        history.push(value - lastTotal)
        lastTen = history
        lastTotal = value
    }

    function bitrateText() {
        var sum = 0
        for (var i = 0; i < lastTen.length; ++i)
            sum += parseInt(lastTen[i], 10)
        return formatBytes(sum * (secondsInMinute / numberOfCyclesInSeconds) / lastTen.length)
    }

    // A size in bytes as text with a binary unit. Right after a pipeline restart
    // the running totals start again from zero and the average can go negative;
    // that, like a value that is no number at all, reads as "0 Bytes".
    function formatBytes(bytes, decimals) {
        if (decimals === undefined)
            decimals = 2
        var value = Number(bytes)
        if (!isFinite(value) || value <= 0)
            return "0 Bytes"
        var places = decimals < 0 ? 0 : decimals
        var sizes = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"]
        var i = Math.floor(Math.log(value) / Math.log(1024))
        i = Math.max(0, Math.min(i, sizes.length - 1))
        return parseFloat((value / Math.pow(1024, i)).toFixed(places)) + " " + sizes[i]
    }

    // ---- Layout -------------------------------------------------------------------

    Rectangle {
        id: logoStrip
        objectName: "logoStrip"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 0
        visible: false
        // The settings reset pushes an empty colour; the strip then keeps its white.
        color: headerColor !== "" ? headerColor : "#ffffff"

        Image {
            id: logoImage
            objectName: "logoImage"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 150
            fillMode: Image.PreserveAspectFit
        }

        MouseArea {
            id: logoClickArea
            objectName: "logoClickArea"
            anchors.fill: parent
            property bool statisticsShown: true
            onClicked: {
                if (protocol === "fec" || protocol === "rtp")
                    toggleStatistics(logoClickArea)
            }
        }
    }

    Rectangle {
        id: videoArea
        objectName: "videoArea"
        anchors.top: logoStrip.bottom
        anchors.bottom: ccContainer.top
        anchors.left: parent.left
        anchors.right: qaContainer.left
        color: toolbarColor

        Item {
            id: nativeContainer
            objectName: "nativeContainer"
            anchors.fill: parent
            visible: false

            MediaPlayer {
                id: mediaPlayer
                objectName: "mediaPlayer"
                autoPlay: true
            }

            VideoOutput {
                anchors.fill: parent
                source: mediaPlayer
            }

            MouseArea {
                anchors.fill: parent
                property bool playNext: true
                onClicked: {
                    console.log("Got click in video area")
                    if (playNext) {
                        console.log("Set to Play")
                        mediaPlayer.play()
                    } else {
                        console.log("Set to Stop")
                        mediaPlayer.stop()
                    }
                    playNext = !playNext
                }
            }
        }

        Rectangle {
            id: gstContainer
            objectName: "gstContainer"
            anchors.fill: parent
            visible: false
            color: toolbarColor

            VideoWindow {
            }

            MouseArea {
                id: videoClickArea
                objectName: "videoClickArea"
                anchors.fill: parent
                property bool statisticsShown: true
                onClicked: toggleStatistics(videoClickArea)
            }
        }

        Popup {
            id: statisticsPopup
            objectName: "statisticsPopup"
            x: 100
            y: 100
            width: 200
            height: 250
            modal: true
            focus: true
            padding: 10
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

            Grid {
                columns: 2
                spacing: 10

                Rectangle { width: 70; height: 20; color: "white" }
                Rectangle {
                    width: 100; height: 20; color: "white"
                    Button {
                        objectName: "statisticsCloseButton"
                        text: "Close"
                        height: 20
                        onClicked: statisticsPopup.close()
                    }
                }

                Rectangle {
                    width: 70; height: 20; color: "white"
                    Text { text: "Version" }
                }
                Rectangle {
                    width: 100; height: 20; color: "white"
                    Text { id: versionValue; objectName: "versionValue" }
                }

                Rectangle {
                    width: 70; height: 20; color: "white"
                    Text { text: "SHA" }
                }
                Rectangle {
                    width: 100; height: 20; color: "white"
                    Text { id: shaValue; objectName: "shaValue" }
                }

                Rectangle {
                    width: 70; height: 20; color: "white"
                    Text { id: audioDataLabel; objectName: "audioDataLabel" }
                }
                Rectangle {
                    width: 100; height: 20; color: "white"
                    Text { id: audioDataValue; objectName: "audioDataValue" }
                }

                Rectangle {
                    width: 70; height: 20; color: "white"
                    Text { id: videoDataLabel; objectName: "videoDataLabel" }
                }
                Rectangle {
                    width: 100; height: 20; color: "white"
                    Text { id: videoDataValue; objectName: "videoDataValue" }
                }

                Rectangle {
                    width: 70; height: 20; color: "white"
                    Text { id: audioRtcpLabel; objectName: "audioRtcpLabel" }
                }
                Rectangle {
                    width: 100; height: 20; color: "white"
                    Text { id: audioRtcpValue; objectName: "audioRtcpValue" }
                }

                Rectangle {
                    width: 70; height: 20; color: "white"
                    Text { id: videoRtcpLabel; objectName: "videoRtcpLabel" }
                }
                Rectangle {
                    width: 100; height: 20; color: "white"
                    Text { id: videoRtcpValue; objectName: "videoRtcpValue" }
                }
            }
        }
    }

    Rectangle {
        id: ccContainer
        objectName: "ccContainer"
        anchors.left: parent.left
        anchors.right: qaContainer.left
        anchors.bottom: toolbar.top
        visible: false
        clip: true
        color: toolbarColor
        state: "close"

        states: [
            State {
                name: "close"
                PropertyChanges { target: ccContainer; height: 0 }
            },
            State {
                name: "open"
                PropertyChanges { target: ccContainer; height: 150 }
            }
        ]
        transitions: Transition {
            NumberAnimation { properties: "height"; duration: 500; easing.type: Easing.InOutBack }
        }

        WebEngineView {
            id: ccWebview
            objectName: "nerloCcWebview"
            anchors.fill: parent
            onCertificateError: {
                if (ignore_certificate_errors)
                    error.ignoreCertificateError()
                else
                    error.rejectCertificate()
            }
        }
    }

    Rectangle {
        id: qaContainer
        objectName: "qaContainer"
        anchors.top: parent.top
        anchors.bottom: toolbar.top
        anchors.right: parent.right
        visible: false
        clip: true
        color: toolbarColor
        state: "close"

        states: [
            State {
                name: "close"
                PropertyChanges { target: qaContainer; width: 0 }
            },
            State {
                name: "open"
                PropertyChanges { target: qaContainer; width: 300 }
            }
        ]
        transitions: Transition {
            NumberAnimation { properties: "width"; duration: 500; easing.type: Easing.InOutBack }
        }

        WebEngineView {
            id: qaWebview
            objectName: "nerloQaWebview"
            anchors.fill: parent
            onCertificateError: {
                if (ignore_certificate_errors)
                    error.ignoreCertificateError()
                else
                    error.rejectCertificate()
            }
            onNavigationRequested: {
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

    Rectangle {
        id: toolbar
        objectName: "toolbar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 51
        color: toolbarColor

        RowLayout {
            id: toolbarRow
            anchors.fill: parent
            spacing: 6

            Item {
                id: leftGroup
                Layout.preferredWidth: toolbarRow.width / 3
                Layout.fillHeight: true

                Item {
                    id: muteArea
                    objectName: "muteArea"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 51
                    height: 51
                    state: "unmute"
                    states: [
                        State { name: "unmute" },
                        State { name: "mute" }
                    ]

                    Image {
                        id: muteImage
                        objectName: "muteImage"
                        anchors.fill: parent
                        fillMode: Image.Stretch
                        source: muteArea.state === "mute"
                                ? (muteMouse.containsMouse ? mutedButtonHighlighted : mutedButton)
                                : (muteMouse.containsMouse ? unmutedButtonHighlighted
                                                           : unmutedButton)
                    }

                    MouseArea {
                        id: muteMouse
                        objectName: "muteButton"
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            console.log("toggleMute()")
                            toggleMute()
                        }
                    }
                }

                Slider {
                    id: volumeSlider
                    objectName: "volumeSlider"
                    anchors.left: muteArea.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: sliderWidth
                    from: 0
                    to: 100
                    stepSize: 1
                    value: 50
                    // The filled part of the groove in the product's accent colour.
                    palette.dark: imagesPrefix === "msteams" ? "#7f85f5"
                                  : imagesPrefix === "google" ? "#1a73e8"
                                  : imagesPrefix.indexOf("webex") === 0 ? "#0a78cc" : "#2d8cff"
                    onMoved: setVolume(value)
                }
            }

            Item {
                id: centreGroup
                Layout.fillWidth: true
                Layout.fillHeight: true

                Row {
                    anchors.centerIn: parent
                    height: parent.height

                    Image {
                        id: ccButtonArea
                        objectName: "ccButton"
                        width: 51
                        height: toolbar.height
                        fillMode: Image.Stretch
                        source: ccContainer.state === "open"
                                ? (ccMouse.containsMouse ? ccButtonActiveHighlighted
                                                         : ccButtonActive)
                                : (ccMouse.containsMouse ? ccButtonHighlighted : ccButton)

                        MouseArea {
                            id: ccMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                console.log("Window width: ", root.width)
                                ccContainer.state = ccContainer.state === "open" ? "close" : "open"
                            }
                        }
                    }

                    Image {
                        id: qaButtonArea
                        objectName: "qaButton"
                        width: 51
                        height: toolbar.height
                        fillMode: Image.Stretch
                        source: qaContainer.state === "open"
                                ? (qaMouse.containsMouse ? qaButtonActiveHighlighted
                                                         : qaButtonActive)
                                : (qaMouse.containsMouse ? qaButtonHighlighted : qaButton)

                        MouseArea {
                            id: qaMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                qaContainer.state = qaContainer.state === "open" ? "close" : "open"
                            }
                        }
                    }
                }
            }

            Item {
                id: rightGroup
                Layout.preferredWidth: toolbarRow.width / 3
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 6

                Image {
                    id: quitImage
                    objectName: "quitButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: quitButtonWidth
                    height: toolbar.height
                    fillMode: Image.Stretch
                    source: quitMouse.containsMouse ? quitButtonHighlighted : quitButton

                    MouseArea {
                        id: quitMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: Qt.callLater(Qt.quit)
                    }
                }
            }
        }
    }
}
