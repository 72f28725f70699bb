// The main window's keys and its full screen: what each key does, that a web panel
// with the focus keeps every key, and that the toolbar steps aside in full screen
// while nothing moves and comes back on a move or a key.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2

TestCase {
    id: testCase
    name: "WindowKeys"

    property var window: null

    SignalSpy { id: muteSpy; signalName: "mute" }
    SignalSpy { id: unmuteSpy; signalName: "unmute" }
    SignalSpy { id: trackSpy; signalName: "nextAudioTrack" }

    // Going full screen and back maps the window anew; a key sent before it has
    // the focus again finds no window (under a busy X server it came back late).
    // The suite's other windows share the X server and may take the focus
    // meanwhile, so it is asked for again until it is there.
    function focusAgain() {
        tryVerify(function () {
            if (!window.active)
                window.requestActivate()
            return window.active
        }, 10000)
    }

    function item(name) {
        var found = findChild(window.contentItem, name)
        verify(found !== null, "no item named " + name)
        return found
    }

    function popup() {
        return findChild(item("videoArea"), "statisticsPopup")
    }

    function initTestCase() {
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        tryVerify(function () { return window.visible && window.contentItem.width > 0 }, 5000)
        muteSpy.target = window
        unmuteSpy.target = window
        trackSpy.target = window
        window.nerlo_set_player("gst")
        window.nerlo_set_ccUrl("about:blank", false)
        window.nerlo_set_qaUrl("about:blank", false)
        // As the first frame of a stream would.
        window.createWebPanels()
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function init() {
        window.setFullScreen(false)
        tryCompare(window, "fullScreen", false)
        if (popup().opened)
            popup().close()
        tryCompare(popup(), "visible", false)
        item("ccContainer").state = "close"
        item("qaContainer").state = "close"
        window.setVolume(50)
        item("viewer").forceActiveFocus()
        focusAgain()
        muteSpy.clear()
        unmuteSpy.clear()
        trackSpy.clear()
        consoleLog.clear()
    }

    function test_key_data() {
        return [
            { tag: "M mutes", key: Qt.Key_M, mute: 1, unmute: 0, volume: 0, log: "setVolume(0)" },
            { tag: "M unmutes", key: Qt.Key_M, from: 0, mute: 0, unmute: 1, volume: 50,
              log: "setVolume(50)" },
            { tag: "Up", key: Qt.Key_Up, mute: 0, unmute: 1, volume: 60, log: "setVolume(60)" },
            { tag: "Up at the top", key: Qt.Key_Up, from: 95, mute: 0, unmute: 1, volume: 100,
              log: "setVolume(100)" },
            { tag: "Down", key: Qt.Key_Down, mute: 0, unmute: 1, volume: 40, log: "setVolume(40)" },
            { tag: "Down to silence", key: Qt.Key_Down, from: 10, mute: 1, unmute: 0, volume: 0,
              log: "setVolume(0)" },
            { tag: "C", key: Qt.Key_C, panel: "ccContainer" },
            { tag: "Q", key: Qt.Key_Q, panel: "qaContainer" },
            { tag: "I", key: Qt.Key_I, statistics: true },
            { tag: "F", key: Qt.Key_F, fullScreen: true },
            { tag: "F11", key: Qt.Key_F11, fullScreen: true },
            { tag: "L", key: Qt.Key_L, track: 1 },
            { tag: "Ctrl+L", key: Qt.Key_L, modifiers: Qt.ControlModifier },
            { tag: "L on a focused button", key: Qt.Key_L, focus: "ccButton", track: 1 },
            { tag: "L in a panel", key: Qt.Key_L, focus: "nerloQaWebview" },
            { tag: "Esc in a window", key: Qt.Key_Escape },
            { tag: "Ctrl+M", key: Qt.Key_M, modifiers: Qt.ControlModifier },
            { tag: "another key", key: Qt.Key_X },
            // Keys the focused toolbar button does not take reach the window.
            { tag: "M on a focused button", key: Qt.Key_M, focus: "qaButton", mute: 1,
              unmute: 0, volume: 0, log: "setVolume(0)" },
            // Typing into a page never mutes the event, opens a panel or leaves.
            { tag: "M in a panel", key: Qt.Key_M, focus: "nerloQaWebview" },
            { tag: "Up in a panel", key: Qt.Key_Up, focus: "nerloCcWebview" },
            { tag: "C in a panel", key: Qt.Key_C, focus: "nerloQaWebview" },
            { tag: "F in a panel", key: Qt.Key_F, focus: "nerloQaWebview" }
        ]
    }

    function test_key(data) {
        if (data.from !== undefined) {
            window.setVolume(data.from)
            muteSpy.clear()
            unmuteSpy.clear()
            consoleLog.clear()
        }
        var before = window.volume
        if (data.focus) {
            item(data.focus).forceActiveFocus()
            verify(item(data.focus).activeFocus)
        }
        focusAgain()
        keyClick(data.key, data.modifiers === undefined ? Qt.NoModifier : data.modifiers)
        compare(muteSpy.count, data.mute || 0)
        compare(unmuteSpy.count, data.unmute || 0)
        compare(trackSpy.count, data.track || 0)
        compare(consoleLog.count("nextAudioTrack()"), data.track || 0)
        compare(window.volume, data.volume === undefined ? before : data.volume)
        if (data.log) {
            compare(consoleLog.count(data.log), 1)
            compare(window.muted, data.volume === 0)
        } else {
            compare(consoleLog.count("setVolume("), 0)
        }
        if (data.key === Qt.Key_M && data.log)
            compare(consoleLog.count("toggleMute()"), 1)
        compare(item("ccContainer").state, data.panel === "ccContainer" ? "open" : "close")
        compare(item("qaContainer").state, data.panel === "qaContainer" ? "open" : "close")
        if (data.statistics)
            tryCompare(popup(), "opened", true)
        else
            verify(!popup().visible)
        compare(window.fullScreen, data.fullScreen === true)
    }

    function test_escapeLeavesFullScreen() {
        keyClick(Qt.Key_F11)
        tryCompare(window, "fullScreen", true)
        focusAgain()
        keyClick(Qt.Key_Escape)
        tryCompare(window, "fullScreen", false)
        focusAgain()
        keyClick(Qt.Key_F)
        tryCompare(window, "fullScreen", true)
        focusAgain()
        keyClick(Qt.Key_F)
        tryCompare(window, "fullScreen", false)
    }

    function test_doubleClickInTheVideoTogglesFullScreen() {
        var area = item("videoClickArea")
        mouseDoubleClickSequence(area, 40, 40)
        tryCompare(window, "fullScreen", true)
        // The double-click asked for no statistics.
        wait(Qt.styleHints.mouseDoubleClickInterval + 100)
        verify(!popup().visible)
        mouseDoubleClickSequence(area, 40, 40)
        tryCompare(window, "fullScreen", false)
        wait(Qt.styleHints.mouseDoubleClickInterval + 100)
        verify(!popup().visible)
    }

    function test_toolbarStepsAsideInFullScreen() {
        var toolbar = item("toolbar")
        // In a window the toolbar stays whatever happens.
        wait(window.toolbarHideDelay + 500)
        verify(toolbar.visible)
        // The wait lets another window of the suite take the focus.
        focusAgain()
        keyClick(Qt.Key_F11)
        tryCompare(window, "fullScreen", true)
        verify(toolbar.visible)
        focusAgain()
        tryCompare(toolbar, "visible", false, window.toolbarHideDelay + 3000)
        // The video takes the toolbar's place.
        compare(item("videoArea").height + item("videoArea").y, window.height)
        mouseMove(window.contentItem, 300, 200)
        mouseMove(window.contentItem, 320, 220)
        tryCompare(toolbar, "visible", true)
        tryCompare(toolbar, "visible", false, window.toolbarHideDelay + 3000)
        focusAgain()
        keyClick(Qt.Key_X)
        compare(toolbar.visible, true)
        // The panels still open over the picture, the toolbar hidden or not.
        focusAgain()
        keyClick(Qt.Key_Q)
        compare(item("qaContainer").state, "open")
        tryCompare(item("qaContainer"), "width", 300, 3000)
        focusAgain()
        keyClick(Qt.Key_Escape)
        tryCompare(window, "fullScreen", false)
        verify(toolbar.visible)
    }

    function test_toolTipsNameTheKeys_data() {
        return [
            { tag: "mute", button: "muteImage", text: "Mute  (M)" },
            { tag: "captions", button: "ccButton", text: "Captions  (C)" },
            { tag: "questions", button: "qaButton", text: "Questions and answers  (Q)" },
            { tag: "exit", button: "quitButton", text: "Leave" }
        ]
    }

    function test_toolTipsNameTheKeys(data) {
        var button = item(data.button)
        compare(button.Accessible.name, data.text.split("  (")[0])
        var tip = findChild(button, "toolTip")
        // The pointer moves a pixel on every try: a loaded machine may deliver the
        // window's hover only with a later move.
        var step = 0
        tryVerify(function () {
            mouseMove(button, button.width / 2 + (step++ % 2), button.height / 2)
            return tip.visible
        }, 5000, "tool tip of " + data.button)
        compare(tip.text, data.text)
        verify(Qt.colorEqual(tip.background.color, window.toolbarColor))
        tryVerify(function () {
            mouseMove(window.contentItem, 640 + (step++ % 2), 200)
            return !tip.visible
        }, 5000, "tool tip of " + data.button + " hidden")
    }

    // The slider's tip names the volume keys and, below them, the track key.
    function test_volumeToolTipNamesTheTrackKey() {
        var slider = item("volumeSlider")
        var tip = findChild(slider, "volumeToolTip")
        verify(tip !== null)
        var step = 0
        tryVerify(function () {
            mouseMove(slider, slider.width / 2 + (step++ % 2), slider.height / 2)
            return tip.visible
        }, 5000, "tool tip of the slider")
        compare(tip.text, "Volume  (Up / Down)\nNext audio track  (L)")
        tryVerify(function () {
            mouseMove(window.contentItem, 640 + (step++ % 2), 200)
            return !tip.visible
        }, 5000, "tool tip of the slider hidden")
    }

    // Tab walks the toolbar from the left, Space presses the focused button, and
    // the focused button shows a frame.
    function test_tabThroughTheToolbar() {
        var order = ["muteImage", "volumeSlider", "ccButton", "qaButton", "quitButton"]
        for (var i = 0; i < order.length; ++i) {
            keyClick(Qt.Key_Tab)
            verify(item(order[i]).activeFocus, "Tab " + (i + 1) + " reaches " + order[i])
        }
        keyClick(Qt.Key_Backtab)
        keyClick(Qt.Key_Backtab)
        verify(item("ccButton").activeFocus)
        verify(findChild(item("ccButton"), "focusFrame").visible)
        verify(!findChild(item("qaButton"), "focusFrame").visible)
        keyClick(Qt.Key_Space)
        compare(item("ccContainer").state, "open")
        keyClick(Qt.Key_Return)
        compare(item("ccContainer").state, "close")
        keyClick(Qt.Key_Backtab)
        keyClick(Qt.Key_Backtab)
        verify(item("muteImage").activeFocus)
        keyClick(Qt.Key_Space)
        compare(muteSpy.count, 1)
        compare(consoleLog.count("setVolume(0)"), 1)
    }
}
