// Minimal remote-session warning until the full window lands.
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    visible: true
    title: qsTr("Nerlo")
    x: 0
    y: 30
    width: 500
    height: 200
    Text {
        anchors.centerIn: parent
        text: "The Nerlo Multicast App cannot run under remote sessions."
    }
}
