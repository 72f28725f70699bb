// The main window's own logic: skins, toolbar images, muting and volume, the width
// rule, the panels, the statistics pop-up and its figures. One window, loaded from
// the program's resources, serves every test.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2

TestCase {
    id: testCase
    name: "MainWindow"

    property var window: null
    readonly property var buttonNames: [
        "cc", "cc_active", "cc_highlighted", "cc_active_highlighted",
        "chat", "chat_active", "chat_highlighted", "chat_active_highlighted",
        "end", "end_highlighted", "muted", "muted_highlighted",
        "unmuted", "unmuted_highlighted", "info"
    ]

    SignalSpy { id: muteSpy; signalName: "mute" }
    SignalSpy { id: unmuteSpy; signalName: "unmute" }

    Component {
        id: imageProbe
        Image { }
    }

    function item(name) {
        var found = findChild(window.contentItem, name)
        // The pop-up's content lives under the window's overlay.
        if (found === null && name !== "videoArea" && popup() !== null)
            found = findChild(popup().contentItem, name)
        verify(found !== null, "no item named " + name)
        return found
    }

    function popup() {
        return findChild(findChild(window.contentItem, "videoArea"), "statisticsPopup")
    }

    // The resolved file name of an image source, from "images/" on.
    function imageName(source) {
        var text = String(source)
        return text.substring(text.indexOf("images/"))
    }

    // A click as a user makes it: the pointer arrives over the button first, so the
    // window knows what it hovers and later tells the button when it leaves.
    function press(target) {
        mouseMove(target, target.width / 2, target.height / 2)
        mouseClick(target)
    }

    // Escape reaches the focused window: make it the main window. The suite's
    // other windows share the X server and may take the focus meanwhile, so it
    // is asked for again until it is there.
    function pressEscape() {
        tryVerify(function () {
            if (!window.active)
                window.requestActivate()
            return window.active
        }, 10000)
        keyClick(Qt.Key_Escape)
    }

    // Moves the slider as a user does: a click on its groove at a value.
    function clickSliderAt(value) {
        var slider = item("volumeSlider")
        var handleWidth = slider.handle ? slider.handle.width : 0
        var extent = slider.availableWidth - handleWidth
        var x = slider.leftPadding + handleWidth / 2 + extent * value / 100
        mouseMove(slider, x, slider.height / 2)
        mouseClick(slider, x, slider.height / 2)
    }

    function initTestCase() {
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        tryVerify(function () { return window.visible && window.contentItem.width > 0 }, 5000)
        muteSpy.target = window
        unmuteSpy.target = window
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function init() {
        window.width = 1280
        window.height = 771
        window.nerlo_set_skin("zoom")
        window.nerlo_set_protocol("passthrough")
        window.lastTen = []
        window.lastTotal = 0
        tryCompare(item("volumeSlider"), "visible", true)
        mouseMove(window.contentItem, 640, 200)
        if (popup().opened)
            popup().close()
        tryCompare(popup(), "visible", false)
        muteSpy.clear()
        unmuteSpy.clear()
        consoleLog.clear()
    }

    // ---- Root contract ------------------------------------------------------------

    function test_rootContract() {
        compare(window.objectName, "nerloRoot")
        compare(window.title, "Nerlo")
        compare(String(window.color), "#212121")
        compare(window.x, 0)
        compare(window.y, 30)
        compare(window.usingNativePlayer, false)
        compare(item("toolbar").height, 51)
        compare(item("volumeSlider").from, 0)
        compare(item("volumeSlider").to, 100)
        compare(item("volumeSlider").width, window.sliderWidth)
        verify(item("ccButton").visible)
        verify(item("qaButton").visible)
        verify(item("qaContainer") !== null)
        verify(item("ccContainer") !== null)
    }

    // ---- Web panels made when needed ---------------------------------------------

    function freshWindow(delay) {
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        var fresh = createTemporaryObject(component, null, { webPanelDelay: delay })
        verify(fresh !== null)
        return fresh
    }

    function webView(win, name) {
        return findChild(win.contentItem, name)
    }

    // Before the picture the views do not exist; a pushed page is kept, a push that
    // opens its panel makes that view at once, and the picture (or the window's
    // call) makes the other one with its kept page.
    function test_webViewsWaitForThePicture() {
        var fresh = freshWindow(600000)
        compare(webView(fresh, "nerloCcWebview"), null)
        compare(webView(fresh, "nerloQaWebview"), null)

        fresh.nerlo_set_ccUrl("about:blank#captions", false)
        compare(webView(fresh, "nerloCcWebview"), null)
        verify(findChild(fresh.contentItem, "ccButton").visible)

        fresh.nerlo_set_qaUrl("about:blank#failure", true)
        var qa = webView(fresh, "nerloQaWebview")
        verify(qa !== null)
        compare(String(qa.url), "about:blank#failure")
        compare(webView(fresh, "nerloCcWebview"), null)

        fresh.createWebPanels()
        var cc = webView(fresh, "nerloCcWebview")
        verify(cc !== null)
        compare(String(cc.url), "about:blank#captions")
        compare(findChild(fresh.contentItem, "ccContainer").state, "close")
    }

    // Without a picture the views come anyway after the window's delay, and the
    // captions button's first press makes its view before the panel slides.
    function test_webViewsComeWithoutAPicture() {
        var fresh = freshWindow(300)
        fresh.nerlo_set_qaUrl("about:blank#qa", false)
        tryVerify(function () { return webView(fresh, "nerloQaWebview") !== null }, 5000)
        verify(webView(fresh, "nerloCcWebview") !== null)
        compare(String(webView(fresh, "nerloQaWebview").url), "about:blank#qa")

        var late = freshWindow(600000)
        late.pressCaptions()
        verify(webView(late, "nerloCcWebview") !== null)
        compare(findChild(late.contentItem, "ccContainer").state, "open")
    }

    // ---- Skins --------------------------------------------------------------------

    function test_skin_data() {
        return [
            { tag: "zoom", skin: "zoom", prefix: "zoom", color: "#212121", quit: 60 },
            { tag: "microsoft", skin: "microsoft", prefix: "msteams", color: "#1d1d1d", quit: 110 },
            { tag: "google", skin: "google", prefix: "google", color: "#ffffff", quit: 51 },
            { tag: "webex", skin: "webex", prefix: "webex_light", color: "#E9E9E9", quit: 51 },
            { tag: "webcast", skin: "webcast", prefix: "webex_light", color: "#E9E9E9", quit: 51 }
        ]
    }

    function test_skin(data) {
        window.nerlo_set_skin("google")
        window.nerlo_set_skin(data.skin)
        compare(window.imagesPrefix, data.prefix)
        compare(window.toolbarColor, data.color)
        compare(window.quitButtonWidth, data.quit)
        verify(Qt.colorEqual(item("toolbar").color, data.color))
        compare(item("quitButton").width, data.quit)
        // The window's own background does not follow the skin.
        compare(String(window.color), "#212121")
        verify(consoleLog.count("skin value is " + data.skin) > 0)
        if (data.skin === "microsoft") {
            verify(consoleLog.count("Inside microsoft") > 0)
            verify(consoleLog.count("Inside setupMicrosoft") > 0)
        }
    }

    // The tool tips and the reconnecting notice take a text colour that reads on
    // the skin's toolbar.
    function test_textReadsOnTheSkin_data() {
        return [
            { tag: "zoom", skin: "zoom", text: "#ffffff" },
            { tag: "microsoft", skin: "microsoft", text: "#ffffff" },
            { tag: "google", skin: "google", text: "#202020" },
            { tag: "webex", skin: "webex", text: "#202020" },
            { tag: "webcast", skin: "webcast", text: "#202020" }
        ]
    }

    function test_textReadsOnTheSkin(data) {
        window.nerlo_set_skin(data.skin)
        var tip = findChild(item("ccButton"), "toolTip")
        verify(tip !== null)
        verify(Qt.colorEqual(tip.contentItem.color, data.text))
        verify(Qt.colorEqual(tip.background.color, window.toolbarColor))
        var hint = findChild(item("videoArea"), "reconnectingHint")
        verify(hint !== null)
        verify(Qt.colorEqual(hint.color, window.toolbarColor))
        verify(Qt.colorEqual(hint.children[0].color, data.text))
        verify(Qt.colorEqual(hint.border.color, data.text === "#ffffff" ? "#33ffffff" : "#33000000"))
    }

    function test_refusedSkin_data() {
        return [
            { tag: "capital letter", skin: "Zoom" },
            { tag: "empty", skin: "" },
            { tag: "unknown", skin: "teams" },
            { tag: "the unused set", skin: "webex_dark" }
        ]
    }

    function test_refusedSkin(data) {
        window.nerlo_set_skin("google")
        consoleLog.clear()
        window.nerlo_set_skin(data.skin)
        compare(window.imagesPrefix, "google")
        compare(window.toolbarColor, "#ffffff")
        compare(window.quitButtonWidth, 51)
        compare(consoleLog.count("Incorrect skin value: "), 1)
        compare(consoleLog.count("skin value is "), 0)
    }

    // ---- Toolbar images -----------------------------------------------------------

    function test_everyImageFollowsThePrefix_data() {
        return [
            { tag: "zoom", skin: "zoom", prefix: "zoom" },
            { tag: "microsoft", skin: "microsoft", prefix: "msteams" },
            { tag: "google", skin: "google", prefix: "google" },
            { tag: "webex", skin: "webex", prefix: "webex_light" }
        ]
    }

    function test_everyImageFollowsThePrefix(data) {
        window.nerlo_set_skin(data.skin)
        var expected = {
            quitButton: "end", quitButtonHighlighted: "end_highlighted",
            qaButton: "chat", qaButtonActive: "chat_active",
            qaButtonHighlighted: "chat_highlighted",
            qaButtonActiveHighlighted: "chat_active_highlighted",
            ccButton: "cc", ccButtonActive: "cc_active",
            ccButtonHighlighted: "cc_highlighted",
            ccButtonActiveHighlighted: "cc_active_highlighted",
            mutedButton: "muted", mutedButtonHighlighted: "muted_highlighted",
            unmutedButton: "unmuted", unmutedButtonHighlighted: "unmuted_highlighted"
        }
        for (var property in expected)
            compare(window[property], "./images/" + data.prefix + "_" + expected[property] + ".png",
                    property)

        // What the buttons show right now.
        compare(imageName(item("ccButton").source), "images/" + data.prefix + "_cc.png")
        compare(imageName(item("qaButton").source), "images/" + data.prefix + "_chat.png")
        compare(imageName(item("quitButton").source), "images/" + data.prefix + "_end.png")
        compare(imageName(item("muteImage").source), "images/" + data.prefix + "_unmuted.png")
        for (var name of ["ccButton", "qaButton", "quitButton", "muteImage"])
            tryCompare(item(name), "status", Image.Ready)
    }

    // Every image of every set, the unused ones included, lies in the resources.
    function test_imageSetsAreComplete_data() {
        return [
            { tag: "zoom" }, { tag: "msteams" }, { tag: "google" },
            { tag: "webex_light" }, { tag: "webex_dark" }
        ]
    }

    function test_imageSetsAreComplete(data) {
        for (var i = 0; i < buttonNames.length; ++i) {
            var probe = createTemporaryObject(imageProbe, testCase, {
                source: "qrc:/images/" + data.tag + "_" + buttonNames[i] + ".png" })
            tryCompare(probe, "status", Image.Ready, 2000, buttonNames[i])
            verify(probe.implicitWidth > 0)
        }
    }

    function test_hoverImagesFollowThePrefix() {
        var cc = item("ccButton")
        mouseMove(cc, cc.width / 2, cc.height / 2)
        tryCompare(cc, "source", Qt.resolvedUrl("qrc:/images/zoom_cc_highlighted.png"))
        // A skin change while the pointer rests on the button swaps the hover image too.
        window.nerlo_set_skin("microsoft")
        compare(imageName(cc.source), "images/msteams_cc_highlighted.png")
        mouseMove(window.contentItem, 640, 200)
        tryCompare(cc, "source", Qt.resolvedUrl("qrc:/images/msteams_cc.png"))

        var quit = item("quitButton")
        mouseMove(quit, quit.width / 2, quit.height / 2)
        tryCompare(quit, "source", Qt.resolvedUrl("qrc:/images/msteams_end_highlighted.png"))
        window.nerlo_set_skin("webcast")
        compare(imageName(quit.source), "images/webex_light_end_highlighted.png")

        var mute = item("muteImage")
        mouseMove(mute, 10, 10)
        tryCompare(mute, "source", Qt.resolvedUrl("qrc:/images/webex_light_unmuted_highlighted.png"))
        mouseMove(window.contentItem, 640, 200)
        tryCompare(mute, "source", Qt.resolvedUrl("qrc:/images/webex_light_unmuted.png"))
    }

    function test_ccButtonTogglesItsPanelAndImage() {
        window.nerlo_set_ccUrl("about:blank", false)
        var cc = item("ccButton")
        var panel = item("ccContainer")
        compare(panel.state, "close")
        press(cc)
        compare(panel.state, "open")
        compare(consoleLog.count("Window width: "), 1)
        // Still under the pointer: the open form of the hover image.
        compare(imageName(cc.source), "images/zoom_cc_active_highlighted.png")
        mouseMove(window.contentItem, 640, 200)
        tryCompare(cc, "source", Qt.resolvedUrl("qrc:/images/zoom_cc_active.png"))
        tryCompare(panel, "height", 150, 2000)
        press(cc)
        compare(panel.state, "close")
        tryCompare(panel, "height", 0, 2000)
        mouseMove(window.contentItem, 640, 200)
        tryCompare(cc, "source", Qt.resolvedUrl("qrc:/images/zoom_cc.png"))
    }

    function test_qaButtonTogglesItsPanelAndImage() {
        window.nerlo_set_qaUrl("about:blank", false)
        var qa = item("qaButton")
        var panel = item("qaContainer")
        press(qa)
        compare(panel.state, "open")
        compare(imageName(qa.source), "images/zoom_chat_active_highlighted.png")
        compare(consoleLog.count("Window width: "), 0)
        mouseMove(window.contentItem, 640, 200)
        tryCompare(qa, "source", Qt.resolvedUrl("qrc:/images/zoom_chat_active.png"))
        press(qa)
        compare(panel.state, "close")
        tryCompare(panel, "width", 0, 2000)
    }

    // ---- Panels -------------------------------------------------------------------

    function test_emptyCaptionsPageHidesTheButton() {
        window.nerlo_set_ccUrl("about:blank", false)
        verify(item("ccButton").visible)
        window.nerlo_set_ccUrl("", false)
        verify(!item("ccButton").visible)
        verify(item("ccContainer").visible)
        compare(item("ccContainer").state, "close")
        compare(consoleLog.count("Final state for cc webview close"), 2)
        window.nerlo_set_ccUrl("about:blank", false)
        verify(item("ccButton").visible)
    }

    function test_questionsPanelSlidesOpenWithOvershoot() {
        var panel = item("qaContainer")
        var video = item("videoArea")
        var widest = 0
        var follow = function () { widest = Math.max(widest, panel.width) }
        panel.widthChanged.connect(follow)
        window.nerlo_set_qaUrl("about:blank", true)
        compare(panel.state, "open")
        verify(panel.visible)
        tryCompare(panel, "width", 300, 3000)
        panel.widthChanged.disconnect(follow)
        verify(widest > 300, "InOutBack overshoots beyond the open width, got " + widest)
        compare(video.width, window.width - 300)
        compare(consoleLog.count("Final state for qa webview open"), 1)

        window.nerlo_set_qaUrl("about:blank", false)
        tryCompare(panel, "width", 0, 3000)
        compare(video.width, window.width)
    }

    function test_ignoreCertificateErrors_data() {
        return [
            { tag: "true", text: "true", expected: true },
            { tag: "TRUE", text: "TRUE", expected: true },
            { tag: "1", text: "1", expected: true },
            { tag: "yes", text: "yes", expected: true },
            { tag: "false", text: "false", expected: false },
            { tag: "0", text: "0", expected: false },
            { tag: "empty", text: "", expected: false },
            { tag: "anything else", text: "maybe", expected: false }
        ]
    }

    function test_ignoreCertificateErrors(data) {
        window.nerlo_set_ignoreCertificateErrors(data.expected ? "false" : "true")
        window.nerlo_set_ignoreCertificateErrors(data.text)
        compare(window.ignore_certificate_errors, data.expected)
        verify(consoleLog.count("ignore certificate errors is set to: ") === 2)
    }

    function test_logoStripAndHeaderColour() {
        var strip = item("logoStrip")
        window.nerlo_set_logo("")
        compare(strip.height, 0)
        verify(!strip.visible)
        window.nerlo_set_headerColor("#336699")
        window.nerlo_set_logo("./images/logo_aurora_health.png")
        compare(strip.height, 90)
        verify(strip.visible)
        tryCompare(item("logoImage"), "status", Image.Ready)
        compare(item("logoImage").width, 150)
        verify(Qt.colorEqual(strip.color, "#336699"))
        compare(item("videoArea").y, 90)
        // The settings reset clears the colour; the strip falls back to white.
        window.nerlo_set_headerColor("")
        verify(Qt.colorEqual(strip.color, "#ffffff"))
        // An empty logo leaves the strip as it is.
        window.nerlo_set_logo("")
        compare(strip.height, 90)
        compare(consoleLog.count("Header color is: "), 2)
    }

    function test_playerSelection() {
        window.nerlo_set_player("gst")
        verify(item("gstContainer").visible)
        verify(!item("nativeContainer").visible)
        verify(findChild(window.contentItem, "videoel") !== null)
        window.nerlo_set_player("native")
        verify(!item("gstContainer").visible)
        verify(item("nativeContainer").visible)
        window.nerlo_set_player("anything")
        verify(item("gstContainer").visible)
        verify(!item("nativeContainer").visible)
        compare(consoleLog.count("Video player now is: "), 3)
    }

    // ---- Mute and volume ----------------------------------------------------------

    function test_sliderMoves_data() {
        return [
            { tag: "left end mutes", value: 0, muted: true },
            { tag: "30 unmutes", value: 30, muted: false },
            { tag: "right end unmutes", value: 100, muted: false },
            { tag: "70 unmutes", value: 70, muted: false }
        ]
    }

    function test_sliderMoves(data) {
        var slider = item("volumeSlider")
        window.setVolume(data.value === 50 ? 60 : 50)
        muteSpy.clear()
        unmuteSpy.clear()
        consoleLog.clear()
        clickSliderAt(data.value)
        tryCompare(slider, "value", data.value)
        compare(muteSpy.count, data.muted ? 1 : 0)
        compare(unmuteSpy.count, data.muted ? 0 : 1)
        compare(window.muted, data.muted)
        compare(item("muteArea").state, data.muted ? "mute" : "unmute")
        compare(imageName(item("muteImage").source),
                "images/zoom_" + (data.muted ? "muted" : "unmuted") + ".png")
        compare(consoleLog.count("setVolume(" + data.value + ")"), 1)
        compare(consoleLog.count("Mute value via slider: "), 1)
        // Only the native player takes the level from the window itself.
        compare(consoleLog.count("Setting volume on native player: "), 0)
    }

    function test_muteToggleRestoresFifty_data() {
        return [
            { tag: "from 20", start: 20 },
            { tag: "from 90", start: 90 },
            { tag: "from 50", start: 50 }
        ]
    }

    function test_muteToggleRestoresFifty(data) {
        var slider = item("volumeSlider")
        var button = item("muteButton")
        window.setVolume(data.start)
        muteSpy.clear()
        unmuteSpy.clear()
        consoleLog.clear()

        press(button)
        compare(slider.value, 0)
        compare(window.muted, true)
        compare(item("muteArea").state, "mute")
        compare(muteSpy.count, 1)
        compare(consoleLog.count("toggleMute()"), 1)
        compare(consoleLog.count("setVolume(0)"), 1)

        press(button)
        compare(slider.value, 50)
        compare(window.muted, false)
        compare(item("muteArea").state, "unmute")
        compare(unmuteSpy.count, 1)
        compare(consoleLog.count("setVolume(50)"), 1)
    }

    function test_mutedImageWhileHovering() {
        var button = item("muteButton")
        press(button)
        tryCompare(item("muteImage"), "source",
                   Qt.resolvedUrl("qrc:/images/zoom_muted_highlighted.png"))
        mouseMove(window.contentItem, 640, 200)
        tryCompare(item("muteImage"), "source", Qt.resolvedUrl("qrc:/images/zoom_muted.png"))
        press(button)
        compare(item("volumeSlider").value, 50)
    }

    // One mute state: the button's image, the mute area and the native player all
    // follow the window's, however it was reached.
    function test_muteStateIsKeptOnce_data() {
        return [
            { tag: "setter mutes", state: "mute", muted: true },
            { tag: "setter unmutes", state: "unmute", muted: false }
        ]
    }

    function test_muteStateIsKeptOnce(data) {
        window.nerlo_set_player("native")
        window.setVolume(data.muted ? 40 : 0)
        consoleLog.clear()
        window.setMuteState(data.state)
        compare(window.muted, data.muted)
        compare(item("muteArea").state, data.state)
        compare(item("videoArea").nativeMuted, data.muted)
        compare(imageName(item("muteImage").source),
                "images/zoom_" + (data.muted ? "muted" : "unmuted") + ".png")
        compare(consoleLog.count("Mute state is: " + data.state), 1)
        window.setVolume(50)
        compare(item("videoArea").nativeMuted, false)
        window.nerlo_set_player("gst")
    }

    // The level the window keeps is the one the slider shows, also for a level
    // outside the slider's range.
    function test_volumeFollowsTheSlider_data() {
        return [
            { tag: "inside", value: 30, shown: 30 },
            { tag: "above the range", value: 150, shown: 100 },
            { tag: "below the range", value: -5, shown: 0 },
            { tag: "beyond any", value: Infinity, shown: 100 },
            { tag: "text", value: "30", shown: 30 },
            { tag: "no number", value: NaN, shown: 0 }
        ]
    }

    function test_volumeFollowsTheSlider(data) {
        window.setVolume(70)
        window.setVolume(data.value)
        compare(item("volumeSlider").value, data.shown)
        compare(window.volume, data.shown)
        compare(consoleLog.count("setVolume(" + data.value + ")"), 1)
    }

    function test_muteStateSetterRefusesOtherStates() {
        window.setVolume(40)
        consoleLog.clear()
        window.setMuteState("silent")
        compare(item("muteArea").state, "unmute")
        compare(consoleLog.count("Invalid state, must be unmute or mute: "), 1)
        compare(consoleLog.count("Mute state is:"), 0)
    }

    function test_nativePlayerGetsTheLevel() {
        window.nerlo_set_player("native")
        window.nerlo_set_native_player_source("file:///nonexistent/nerlo-test.mp4")
        verify(window.usingNativePlayer)
        consoleLog.clear()
        clickSliderAt(30)
        tryCompare(item("volumeSlider"), "value", 30)
        var player = findChild(item("nativeContainer"), "mediaPlayer")
        verify(player !== null)
        fuzzyCompare(player.volume, 0.3, 0.001)
        compare(consoleLog.count("Setting volume on native player: "), 1)
        compare(consoleLog.count("setVolume(30)"), 1)
        window.usingNativePlayer = false
        window.nerlo_set_player("gst")
    }

    // ---- Width rule ---------------------------------------------------------------

    function test_widthRule_data() {
        return [
            { tag: "474", width: 474, shown: false },
            { tag: "475", width: 475, shown: true },
            { tag: "800", width: 800, shown: true },
            { tag: "300", width: 300, shown: false }
        ]
    }

    function test_widthRule(data) {
        // Start from the other side of the rule, and let the window settle there.
        window.width = data.shown ? 400 : 1000
        tryCompare(item("volumeSlider"), "visible", !data.shown)
        consoleLog.clear()
        window.width = data.width
        tryCompare(item("volumeSlider"), "visible", data.shown)
        compare(window.width, data.width)
        if (data.shown)
            compare(consoleLog.count("Hiding volume slider"), 0)
        else
            verify(consoleLog.count("Hiding volume slider") >= 1)
    }

    // ---- Statistics pop-up --------------------------------------------------------

    function test_videoAreaToggleMemory() {
        window.nerlo_set_player("gst")
        var area = item("videoClickArea")
        var stats = popup()
        // The memory starts in the shown position: the first click closes.
        mouseClick(area, 20, 20)
        verify(!stats.visible)
        mouseClick(area, 20, 20)
        tryCompare(stats, "opened", true)
        // The Close button leaves the memory alone...
        mouseClick(findChild(stats.contentItem, "statisticsCloseButton"))
        tryCompare(stats, "visible", false)
        // ...so the next click "closes" again and only the one after opens.
        mouseClick(area, 20, 20)
        verify(!stats.visible)
        mouseClick(area, 20, 20)
        tryCompare(stats, "opened", true)
        pressEscape()
        tryCompare(stats, "visible", false)
        mouseClick(area, 20, 20)
        verify(!stats.visible)
    }

    function test_logoStripToggleMemory() {
        window.nerlo_set_player("gst")
        window.nerlo_set_logo("./images/logo_delta_robotics.png")
        var strip = item("logoClickArea")
        var stats = popup()
        // Passthrough: the strip does nothing at all, memory included.
        mouseClick(strip, 300, 40)
        mouseClick(strip, 300, 40)
        verify(!stats.visible)
        window.nerlo_set_protocol("fec")
        mouseClick(strip, 300, 40)
        verify(!stats.visible)
        mouseClick(strip, 300, 40)
        tryCompare(stats, "opened", true)
        pressEscape()
        tryCompare(stats, "visible", false)
        window.nerlo_set_protocol("rtp")
        mouseClick(strip, 300, 40)
        verify(!stats.visible)
        mouseClick(strip, 300, 40)
        tryCompare(stats, "opened", true)
        pressEscape()
        tryCompare(stats, "visible", false)
    }

    function test_popupGeometry() {
        var stats = popup()
        compare(stats.x, 100)
        compare(stats.y, 100)
        compare(stats.width, 200)
        compare(stats.height, 250)
        compare(stats.padding, 10)
        verify(stats.modal)
    }

    // ---- Statistics figures -------------------------------------------------------

    function test_bitrateHistory() {
        window.nerlo_update_statistics("10", "20", "1000", "40")
        window.nerlo_update_statistics("10", "20", "3000", "40")
        window.nerlo_update_statistics("10", "20", "6000", "40")
        compare(window.lastTen.length, 3)
        compare(window.lastTen[0], 1000)
        compare(window.lastTen[1], 2000)
        compare(window.lastTen[2], 3000)
        compare(item("audioDataLabel").text, "Bitrate")
        compare(item("audioDataValue").text, "11.72 KB")
        compare(item("videoDataValue").text, "")
        compare(item("audioRtcpLabel").text, "")
        compare(item("videoRtcpLabel").text, "")
    }

    function test_historyKeepsTen() {
        for (var i = 1; i <= 14; ++i)
            window.nerlo_update_statistics("0", "0", String(i * 1000), "0")
        compare(window.lastTen.length, 10)
        compare(window.lastTotal, 14000)
        // Ten increments of 1000, scaled by six.
        compare(item("audioDataValue").text, "5.86 KB")
    }

    function test_totalsBeyondThirtyTwoBits() {
        var base = 5000000000
        window.nerlo_update_statistics("0", "0", String(base), "0")
        window.nerlo_update_statistics("0", "0", String(base + 2048), "0")
        compare(window.lastTen[1], 2048)
    }

    function test_restartNeverShowsANegativeSize() {
        for (var i = 1; i <= 11; ++i)
            window.nerlo_update_statistics("0", "0", String(i * 1000), "0")
        // The pipeline restarted: the running total starts again from zero.
        window.nerlo_update_statistics("0", "0", "500", "0")
        verify(window.lastTen[9] < 0)
        var text = item("audioDataValue").text
        compare(text, "0 Bytes")
        verify(text.indexOf("NaN") < 0 && text.indexOf("undefined") < 0 && text.indexOf("-") < 0)
    }

    function test_garbledTotalIsSkipped() {
        window.nerlo_update_statistics("0", "0", "2000", "0")
        window.nerlo_update_statistics("0", "0", "not a number", "0")
        compare(window.lastTen.length, 1)
        compare(window.lastTotal, 2000)
        compare(item("audioDataValue").text, "11.72 KB")
    }

    function test_fecShowsVideoData() {
        window.nerlo_set_protocol("fec")
        window.nerlo_update_statistics("11", "22", "123456", "44")
        compare(item("audioDataLabel").text, "Video Data")
        compare(item("audioDataValue").text, "123456")
        compare(item("videoDataLabel").text, "")
        compare(item("videoDataValue").text, "")
        compare(window.lastTen.length, 0)
    }

    // The repairs row: shown with the counts the application sends, whatever the
    // byte figures of any stream kind do meanwhile; gone when it clears them.
    function test_repairsRow_data() {
        return [
            { tag: "passthrough figures", protocol: "passthrough" },
            { tag: "fec figures", protocol: "fec" },
            { tag: "rtp figures", protocol: "rtp" }
        ]
    }

    function test_repairsRow(data) {
        var stats = popup()
        window.nerlo_set_protocol(data.protocol)
        window.nerlo_update_statistics("0", "0", "1000", "0")
        verify(!stats.repairsShown)
        stats.open()
        tryCompare(stats, "opened", true)
        var value = item("repairValue")
        compare(value.parent.visible, false)

        window.nerlo_update_repairs("40", "2")
        tryCompare(value.parent, "visible", true)
        compare(value.text, "40 fixed, 2 lost")
        window.nerlo_update_statistics("0", "0", "2000", "0")
        compare(value.parent.visible, true)
        window.nerlo_update_repairs("41", "2")
        compare(value.text, "41 fixed, 2 lost")

        window.nerlo_clear_repairs()
        tryCompare(value.parent, "visible", false)
        verify(!stats.repairsShown)
        stats.close()
        tryCompare(stats, "visible", false)
    }

    // What plays, from the application: the track in the pop-up, and the still
    // picture of a stream of sound only. Neither is a setting a link could push.
    function test_audioTrackAndAudioOnly() {
        window.nerlo_set_player("gst")
        verify(window.nerlo_set_audioTrack === undefined)
        verify(window.nerlo_set_audioOnly === undefined)
        var stats = popup()
        window.nerlo_update_audioTrack("deu (2 of 2)")
        stats.open()
        tryCompare(stats, "opened", true)
        var value = item("audioTrackValue")
        tryCompare(value.parent, "visible", true)
        compare(value.text, "deu (2 of 2)")
        window.nerlo_update_audioTrack("eng (1 of 2)")
        compare(value.text, "eng (1 of 2)")
        window.nerlo_update_audioTrack("")
        tryCompare(value.parent, "visible", false)
        stats.close()
        tryCompare(stats, "visible", false)

        var picture = findChild(item("videoArea"), "audioOnlyPicture")
        verify(!picture.visible)
        window.nerlo_update_audioOnly(true)
        verify(picture.visible)
        verify(Qt.colorEqual(picture.color, window.color))
        compare(picture.children[0].text, "Audio only")
        window.nerlo_update_audioOnly(false)
        verify(!picture.visible)
    }

    function test_versionAndSha() {
        window.nerlo_set_version("4.9.0")
        window.nerlo_set_sha(" 19b88a1d ")
        compare(item("versionValue").text, "4.9.0")
        compare(item("shaValue").text, " 19b88a1d ")
        compare(consoleLog.count("Version is: "), 1)
        compare(consoleLog.count("SHA: "), 1)
    }

    // Values from a link are shown as the characters they are: markup is neither
    // formatted nor fetched.
    function test_valuesShownAsPlainText_data() {
        return [
            { tag: "sha with an image", setter: "nerlo_set_sha", cell: "shaValue",
              text: "<img src=file:///etc/hostname>" },
            { tag: "version in bold", setter: "nerlo_set_version", cell: "versionValue",
              text: "<b>4</b>.9" },
            { tag: "sha with entities", setter: "nerlo_set_sha", cell: "shaValue",
              text: "&lt;x&gt; &amp;" }
        ]
    }

    function test_valuesShownAsPlainText(data) {
        window[data.setter](data.text)
        var cell = item(data.cell)
        compare(cell.text, data.text)
        compare(cell.textFormat, Text.PlainText)
        // Laid out as the literal characters, as wide as the same text in plain.
        var plain = createTemporaryQmlObject(
                    "import QtQuick 2.2; Text { textFormat: Text.PlainText }", testCase)
        plain.font = cell.font
        plain.text = data.text
        compare(cell.contentWidth, plain.contentWidth)
        compare(cell.lineCount, 1)
        window.nerlo_set_sha(" 19b88a1d ")
        window.nerlo_set_version("4.9.0")
    }

    // Every text the window shows from outside is plain, the figures included.
    function test_everyValueCellIsPlain() {
        var names = ["versionValue", "shaValue", "audioDataLabel", "audioDataValue",
                     "videoDataLabel", "videoDataValue", "audioRtcpLabel", "audioRtcpValue",
                     "videoRtcpLabel", "videoRtcpValue", "repairValue"]
        for (var i = 0; i < names.length; ++i)
            compare(item(names[i]).textFormat, Text.PlainText, names[i])
    }

    // A page the panels do not show counts as no page: the button goes, the panel
    // stays shut, one log line says why, without the address's password.
    function test_refusedPanelPage_data() {
        return [
            { tag: "questions, local file", setter: "nerlo_set_qaUrl", button: "qaButton",
              container: "qaContainer", page: "file:///etc/hostname" },
            { tag: "questions, data", setter: "nerlo_set_qaUrl", button: "qaButton",
              container: "qaContainer", page: "data:text/html,<title>Planted</title>" },
            { tag: "questions, javascript", setter: "nerlo_set_qaUrl", button: "qaButton",
              container: "qaContainer", page: "javascript:document.title='Planted'" },
            { tag: "captions, view-source", setter: "nerlo_set_ccUrl", button: "ccButton",
              container: "ccContainer", page: "view-source:http://127.0.0.1:9/cc" },
            { tag: "captions, resource", setter: "nerlo_set_ccUrl", button: "ccButton",
              container: "ccContainer", page: "qrc:/main.qml" },
            { tag: "captions, ftp with credentials", setter: "nerlo_set_ccUrl", button: "ccButton",
              container: "ccContainer", page: "ftp://user:secret@127.0.0.1:9/cc" }
        ]
    }

    function test_refusedPanelPage(data) {
        window[data.setter]("about:blank", false)
        verify(item(data.button).visible)
        consoleLog.clear()
        window[data.setter](data.page, true)
        verify(!item(data.button).visible)
        compare(item(data.container).state, "close")
        compare(String(item(data.container).url), "")
        compare(consoleLog.count("Panel page refused"), 1)
        compare(consoleLog.count("secret"), 0)
        window[data.setter]("about:blank", false)
    }

    // The native player's source is logged without the password of its address. A
    // local file that is not there: an address the media back end has to connect to
    // and cannot leaves it a leak in the sanitizer build.
    function test_nativeSourceLoggedWithoutCredentials() {
        window.nerlo_set_native_player_source("file://user:secret@localhost/nonexistent/nerlo-test.mp4")
        compare(consoleLog.count("Native video player source: "), 1)
        compare(consoleLog.count("file://***@localhost/nonexistent/nerlo-test.mp4"), 1)
        // The media back end's own warnings name the source as given; the program's
        // log redacts every line, this one is the window's.
        compare(consoleLog.count("player source:  file://user:secret"), 0)
        window.usingNativePlayer = false
        window.nerlo_set_player("gst")
    }

    function test_formatBytes_data() {
        return [
            { tag: "zero", value: 0, decimals: undefined, text: "0 Bytes" },
            { tag: "1536", value: 1536, decimals: undefined, text: "1.5 KB" },
            { tag: "2048", value: 2048, decimals: undefined, text: "2 KB" },
            { tag: "1000", value: 1000, decimals: undefined, text: "1000 Bytes" },
            { tag: "12000", value: 12000, decimals: undefined, text: "11.72 KB" },
            { tag: "one MB", value: 1048576, decimals: undefined, text: "1 MB" },
            { tag: "three decimals", value: 1234567, decimals: 3, text: "1.177 MB" },
            { tag: "no decimals", value: 1536, decimals: 0, text: "2 KB" },
            { tag: "negative decimals", value: 1536, decimals: -2, text: "2 KB" },
            { tag: "below one byte", value: 0.5, decimals: undefined, text: "0.5 Bytes" },
            { tag: "beyond YB", value: Math.pow(1024, 9), decimals: undefined, text: "1024 YB" },
            { tag: "decimal text", value: "2048", decimals: undefined, text: "2 KB" },
            { tag: "negative", value: -4096, decimals: undefined, text: "0 Bytes" },
            { tag: "NaN", value: NaN, decimals: undefined, text: "0 Bytes" },
            { tag: "infinity", value: Infinity, decimals: undefined, text: "0 Bytes" },
            { tag: "minus infinity", value: -Infinity, decimals: undefined, text: "0 Bytes" },
            { tag: "undefined", value: undefined, decimals: undefined, text: "0 Bytes" },
            { tag: "text", value: "abc", decimals: undefined, text: "0 Bytes" }
        ]
    }

    function test_formatBytes(data) {
        compare(window.formatBytes(data.value, data.decimals), data.text)
    }
}
