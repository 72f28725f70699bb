// The image button: which image it shows at rest, under the pointer and active,
// and that a click reaches its user.
import QtQuick 2.12
import QtTest 1.2

// A TestCase is never visible itself; the items under test stand on a visible stage.
Item {
    id: stage
    width: 200
    height: 200

    TestCase {
        id: testCase
        name: "ImageButton"
        when: windowShown

        property var button: null

        SignalSpy { id: clickSpy; signalName: "clicked" }

        function initTestCase() {
            var component = Qt.createComponent("qrc:/ImageButton.qml")
            compare(component.status, Component.Ready, component.errorString())
            button = component.createObject(stage, {
                x: 50, y: 50, width: 51, height: 51,
                normalSource: "./images/zoom_cc.png",
                hoverSource: "./images/zoom_cc_highlighted.png",
                activeSource: "./images/zoom_cc_active.png",
                activeHoverSource: "./images/zoom_cc_active_highlighted.png"
            })
            verify(button !== null)
            clickSpy.target = button
        }

        // Two moves, so that the pointer really moves even when it rests at the
        // second point already.
        function init() {
            mouseMove(stage, 1, 1)
            mouseMove(stage, 5, 5)
            tryCompare(button, "hovered", false)
            clickSpy.clear()
        }

        function imageName(source) {
            var text = String(source)
            return text.substring(text.indexOf("images/"))
        }

        function test_image_data() {
            return [
                { tag: "at rest", active: false, hover: false, image: "images/zoom_cc.png" },
                { tag: "hovered", active: false, hover: true,
                  image: "images/zoom_cc_highlighted.png" },
                { tag: "active", active: true, hover: false, image: "images/zoom_cc_active.png" },
                { tag: "active and hovered", active: true, hover: true,
                  image: "images/zoom_cc_active_highlighted.png" }
            ]
        }

        function test_image(data) {
            button.active = data.active
            if (data.hover)
                mouseMove(button, button.width / 2, button.height / 2)
            tryCompare(button, "hovered", data.hover)
            compare(imageName(button.source), data.image)
            tryCompare(button, "status", Image.Ready)
            // Leaving restores the image at rest.
            mouseMove(stage, 5, 5)
            tryCompare(button, "hovered", false)
            compare(imageName(button.source),
                    data.active ? "images/zoom_cc_active.png" : "images/zoom_cc.png")
            button.active = false
        }

        // A button without active images shows its plain ones while active.
        function test_activeFormsDefaultToThePlainOnes() {
            var component = Qt.createComponent("qrc:/ImageButton.qml")
            var quit = createTemporaryObject(component, stage, {
                x: 120, y: 50, width: 60, height: 51,
                normalSource: "./images/zoom_end.png",
                hoverSource: "./images/zoom_end_highlighted.png", active: true
            })
            compare(imageName(quit.source), "images/zoom_end.png")
            mouseMove(quit, 10, 10)
            tryCompare(quit, "source", Qt.resolvedUrl("qrc:/images/zoom_end_highlighted.png"))
        }

        function test_clickIsReported() {
            // The pointer arrives first, as a user's does, so the window later tells
            // the button when it leaves.
            mouseMove(button, 10, 10)
            mouseClick(button, 10, 10)
            compare(clickSpy.count, 1)
            mouseMove(stage, 5, 5)
            mouseClick(stage, 5, 5)
            compare(clickSpy.count, 1)
        }
    
        // The tool tip shows its name as characters, never as markup.
        function test_toolTipIsPlainText() {
            button.name = "<b>Captions</b>"
            var tip = findChild(button, "toolTip")
            verify(tip !== null)
            compare(tip.contentItem.textFormat, Text.PlainText)
            compare(tip.contentItem.text, "<b>Captions</b>")
            button.name = ""
        }
    }
}
