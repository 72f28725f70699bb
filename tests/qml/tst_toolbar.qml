// The toolbar: its buttons show the theme's image set and report what the user
// does, and nothing more; the window decides what follows.
import QtQuick 2.12
import QtTest 1.2

Item {
    id: stage
    width: 900
    height: 300

    TestCase {
        id: testCase
        name: "Toolbar"
        when: windowShown

        property var theme: null
        property var toolbar: null

        SignalSpy { id: spy }

        function initTestCase() {
            var themeComponent = Qt.createComponent("qrc:/SkinTheme.qml")
            compare(themeComponent.status, Component.Ready, themeComponent.errorString())
            theme = themeComponent.createObject(testCase)
            var component = Qt.createComponent("qrc:/Toolbar.qml")
            compare(component.status, Component.Ready, component.errorString())
            toolbar = component.createObject(stage, { width: 900, theme: theme })
            verify(toolbar !== null)
        }

        function init() {
            theme.imagesPrefix = "zoom"
            mouseMove(stage, 440, 240)
            mouseMove(stage, 450, 250)
            spy.clear()
        }

        function imageName(source) {
            var text = String(source)
            return text.substring(text.indexOf("images/"))
        }

        function test_buttonsReport_data() {
            return [
                { tag: "captions", button: "ccButton", signal: "ccClicked" },
                { tag: "questions", button: "qaButton", signal: "qaClicked" },
                { tag: "exit", button: "quitButton", signal: "quitClicked" },
                { tag: "mute", button: "muteButton", signal: "muteClicked" }
            ]
        }

        function test_buttonsReport(data) {
            spy.target = toolbar
            spy.signalName = data.signal
            var button = findChild(toolbar, data.button)
            verify(button !== null)
            mouseMove(button, button.width / 2, button.height / 2)
            mouseClick(button)
            compare(spy.count, 1)
            mouseMove(stage, 440, 240)
            mouseMove(stage, 450, 250)
            tryCompare(button, "containsMouse" in button ? "containsMouse" : "hovered", false)
        }

        function test_imagesFollowTheTheme_data() {
            return [
                { tag: "zoom", prefix: "zoom" },
                { tag: "msteams", prefix: "msteams" },
                { tag: "webex_light", prefix: "webex_light" }
            ]
        }

        function test_imagesFollowTheTheme(data) {
            theme.imagesPrefix = data.prefix
            tryCompare(findChild(toolbar, "ccButton"), "hovered", false)
            compare(imageName(findChild(toolbar, "ccButton").source),
                    "images/" + data.prefix + "_cc.png")
            compare(imageName(findChild(toolbar, "qaButton").source),
                    "images/" + data.prefix + "_chat.png")
            compare(imageName(findChild(toolbar, "quitButton").source),
                    "images/" + data.prefix + "_end.png")
            compare(imageName(findChild(toolbar, "muteImage").source),
                    "images/" + data.prefix + "_unmuted.png")
            toolbar.ccOpen = true
            compare(imageName(findChild(toolbar, "ccButton").source),
                    "images/" + data.prefix + "_cc_active.png")
            toolbar.ccOpen = false
        }

        function test_exitButtonTakesItsWidth() {
            toolbar.quitButtonWidth = 110
            compare(findChild(toolbar, "quitButton").width, 110)
            toolbar.quitButtonWidth = 60
        }
    }
}
