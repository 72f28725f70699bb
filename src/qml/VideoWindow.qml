import QtQuick 2.0
import QtQuick.Layouts 1.12
import VideoElement 1.0

Item {
    objectName: "videowrapper"
    anchors.fill: parent

    GridLayout {
        anchors.fill: parent
        rows: 1
        columns: 1

        VideoElement {
            objectName: "videoel"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
