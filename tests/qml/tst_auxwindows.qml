// The packet tracer window and the remote-session warning window, loaded from the
// program's resources.
import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2

TestCase {
    id: testCase
    name: "AuxiliaryWindows"
    when: windowShown

    function load(url) {
        var component = Qt.createComponent(url)
        compare(component.status, Component.Ready, component.errorString())
        var window = component.createObject(null)
        verify(window !== null)
        tryVerify(function () { return window.visible && window.contentItem.width > 0 }, 5000)
        return window
    }

    function test_traceWindow() {
        var window = load("qrc:/trace.qml")
        compare(window.title, "Nerlo")
        compare(window.width, 400)
        compare(window.height, 200)
        compare(window.x, 0)
        compare(window.y, 30)
        compare(findChild(window.contentItem, "traceTitle").text, "Packet Tracer Mode")

        var packet = findChild(window.contentItem, "packetText")
        compare(packet.text, "<Waiting for packets>")
        // The waiting text looks like a tag; it must show as written, not vanish.
        verify(packet.contentWidth > 50, "waiting text width " + packet.contentWidth)

        consoleLog.clear()
        window.nerlo_set_packet("1: 239.1.1.1:5000 1316 bytes")
        compare(packet.text, "1: 239.1.1.1:5000 1316 bytes")
        window.nerlo_set_packet("<b>2</b>: 1316 bytes")
        compare(packet.text, "<b>2</b>: 1316 bytes")
        verify(packet.contentWidth > 100)
        compare(consoleLog.count("Packet received"), 2)
        window.destroy()
    }

    function test_remoteWarningWindow() {
        var window = load("qrc:/remote_warning.qml")
        compare(window.title, "Nerlo")
        compare(window.width, 500)
        compare(window.height, 200)
        compare(window.x, 0)
        compare(window.y, 30)
        var text = findChild(window.contentItem, "warningText")
        compare(text.text, "The Nerlo Multicast App cannot run under remote sessions.")
        verify(text.contentWidth > 100)
        window.destroy()
    }
}
