// Minimal packet tracer window until the full window lands.
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    visible: true
    title: qsTr("Nerlo")
    x: 0
    y: 30
    width: 400
    height: 200
    function nerlo_set_packet(txt) {
        console.log("Packet received", txt)
        packet.text = txt
    }
    Text {
        id: packet
        anchors.centerIn: parent
        text: "<Waiting for packets>"
    }
}
