// The native media player for a plain media source, with its picture. A document
// of its own, made only once the native player is chosen: Qt Multimedia loads its
// libraries and probes the system's video and audio sinks when its first player
// is made, a tenth of a second and more that a window showing the GStreamer video
// never needs.
import QtMultimedia 5.12
import QtQuick 2.2

Item {
    id: nativeView

    property alias player: mediaPlayer
    // A double-click anywhere in the picture.
    signal fullScreenToggled()

    MediaPlayer {
        id: mediaPlayer
        objectName: "mediaPlayer"
        autoPlay: true
    }

    VideoOutput {
        anchors.fill: parent
        source: mediaPlayer
    }

    MouseArea {
        anchors.fill: parent
        property bool playNext: true
        onPressed: forceActiveFocus()
        onDoubleClicked: nativeView.fullScreenToggled()
        onClicked: {
            console.log("Got click in video area")
            if (playNext) {
                console.log("Set to Play")
                mediaPlayer.play()
            } else {
                console.log("Set to Stop")
                mediaPlayer.stop()
            }
            playNext = !playNext
        }
    }
}
