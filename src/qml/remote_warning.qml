// Shown instead of the viewer when the program runs in a remote desktop session.
import QtQuick.Window 2.12
import QtQuick 2.0
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

Window {
    id: warningRoot
    objectName: "nerloRemoteWarning"
    visible: true
    title: qsTr("Nerlo")
    x: 0
    y: 30
    width: 500
    height: 200

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Rectangle {
            color: "white"
            Layout.preferredHeight: warningRoot.height / 2
            Layout.fillWidth: true

            Label {
                objectName: "warningText"
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                textFormat: Text.PlainText
                text: "The Nerlo Multicast App cannot run under remote sessions."
            }
        }
    }
}
