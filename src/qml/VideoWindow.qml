import QtQuick 2.0
import QtQuick.Layouts 1.12
import VideoElement 1.0

Item {
    objectName: "videowrapper"
    anchors.fill: parent

    // True while the picture stands still and a new one is on its way.
    readonly property bool reconnecting: videoElement.reconnecting
    // True once the stream's first frame has reached the screen.
    readonly property bool pictureShown: videoElement.pictureShown

    GridLayout {
        anchors.fill: parent
        rows: 1
        columns: 1

        VideoElement {
            id: videoElement
            objectName: "videoel"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
