// The packet tracer's window: it shows the last datagram the tracer received.
import QtQuick.Window 2.12
import QtQuick 2.0
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

Window {
    id: traceRoot
    objectName: "nerloTraceRoot"
    visible: true
    title: qsTr("Nerlo")
    x: 0
    y: 30
    width: 400
    height: 200

    function nerlo_set_packet(txt) {
        console.log("Packet received", txt)
        packetText.text = txt
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Rectangle {
            color: "grey"
            Layout.preferredHeight: traceRoot.height / 2
            Layout.fillWidth: true

            Label {
                objectName: "traceTitle"
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                textFormat: Text.PlainText
                text: "Packet Tracer Mode"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                id: packetText
                objectName: "packetText"
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                // Packet text comes from the network and the waiting text looks
                // like a tag: both are shown as they are, never as markup.
                textFormat: Text.PlainText
                text: "<Waiting for packets>"
            }
        }
    }
}
