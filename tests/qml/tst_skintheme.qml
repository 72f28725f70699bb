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

    // The set no skin selects takes its family's accent.
    function test_unusedSetAccent() {
        compare(theme.accentFor("webex_dark"), "#0a78cc")
    }
}
