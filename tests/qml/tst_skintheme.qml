// The skin table: what each product's look is made of, the names it knows, and the
// image names it builds.
import QtQuick 2.12
import QtTest 1.2

TestCase {
    id: testCase
    name: "SkinTheme"

    property var theme: null

    function initTestCase() {
        var component = Qt.createComponent("qrc:/SkinTheme.qml")
        compare(component.status, Component.Ready, component.errorString())
        theme = component.createObject(testCase)
        verify(theme !== null)
    }

    function test_entry_data() {
        return [
            { tag: "zoom", images: "zoom", toolbar: "#212121", quit: 60, accent: "#2d8cff" },
            { tag: "microsoft", images: "msteams", toolbar: "#1d1d1d", quit: 110,
              accent: "#7f85f5" },
            { tag: "google", images: "google", toolbar: "#ffffff", quit: 51, accent: "#1a73e8" },
            { tag: "webex", images: "webex_light", toolbar: "#E9E9E9", quit: 51,
              accent: "#0a78cc" },
            { tag: "webcast", images: "webex_light", toolbar: "#E9E9E9", quit: 51,
              accent: "#0a78cc" }
        ]
    }

    function test_entry(data) {
        verify(theme.has(data.tag))
        var entry = theme.skin(data.tag)
        compare(entry.images, data.images)
        compare(entry.toolbar, data.toolbar)
        compare(entry.quitWidth, data.quit)
        compare(entry.accent, data.accent)
        compare(theme.accentFor(data.images), data.accent)
    }

    // The refusal lists the names in this order.
    function test_names() {
        compare(theme.names(), ["zoom", "microsoft", "webex", "google", "webcast"])
    }

    function test_notASkin_data() {
        return [
            { tag: "capital letter", name: "Zoom" },
            { tag: "empty", name: "" },
            { tag: "image set", name: "msteams" },
            { tag: "unused image set", name: "webex_dark" },
            { tag: "object key", name: "toString" },
            { tag: "undefined", name: undefined }
        ]
    }

    function test_notASkin(data) {
        verify(!theme.has(data.name))
        compare(theme.skin(data.name), undefined)
    }

    function test_imageName_data() {
        return [
            { tag: "plain", prefix: "zoom", button: "cc", name: "./images/zoom_cc.png" },
            { tag: "active", prefix: "msteams", button: "chat_active",
              name: "./images/msteams_chat_active.png" },
            { tag: "hover", prefix: "google", button: "end_highlighted",
              name: "./images/google_end_highlighted.png" },
            { tag: "both", prefix: "webex_light", button: "cc_active_highlighted",
              name: "./images/webex_light_cc_active_highlighted.png" }
        ]
    }

    function test_imageName(data) {
        compare(theme.image(data.prefix, data.button), data.name)
    }

    // How light a ground looks, by the eye's weights; a colour or its name.
    function test_lightness_data() {
        return [
            { tag: "black", ground: "#000000", lightness: 0 },
            { tag: "white", ground: "#ffffff", lightness: 1 },
            { tag: "red", ground: "#ff0000", lightness: 0.299 },
            { tag: "green", ground: "#00ff00", lightness: 0.587 },
            { tag: "blue", ground: "#0000ff", lightness: 0.114 },
            { tag: "colour value", ground: Qt.rgba(0, 0, 1, 1), lightness: 0.114 },
            { tag: "translucent", ground: "#80ffffff", lightness: 1 }
        ]
    }

    function test_lightness(data) {
        fuzzyCompare(theme.lightness(data.ground), data.lightness, 0.0001)
    }

    // Text on every toolbar ground of the table, and on either side of the line.
    function test_textColorOn_data() {
        return [
            { tag: "zoom", ground: "#212121", text: "#ffffff" },
            { tag: "microsoft", ground: "#1d1d1d", text: "#ffffff" },
            { tag: "google", ground: "#ffffff", text: "#202020" },
            { tag: "webex", ground: "#E9E9E9", text: "#202020" },
            { tag: "just above the line", ground: "#9e9e9e", text: "#202020" },
            { tag: "just below the line", ground: "#8f8f8f", text: "#ffffff" },
            { tag: "yellow", ground: "#ffff00", text: "#202020" },
            { tag: "blue", ground: "#0000ff", text: "#ffffff" }
        ]
    }

    function test_textColorOn(data) {
        compare(theme.textColorOn(data.ground), data.text)
    }

    // The set no skin selects takes its family's accent.
    function test_unusedSetAccent() {
        compare(theme.accentFor("webex_dark"), "#0a78cc")
    }
}
