// Where the picture is: either a native media player for a plain media source or
// the GStreamer video, and over it the statistics pop-up. Both players stay hidden
// until one is chosen.
import QtMultimedia 5.12
import QtQuick 2.2

Rectangle {
    id: area

    property alias mediaPlayer: mediaPlayer
    property alias statistics: statisticsPopup
    // True once the GStreamer video has shown its first frame.
    readonly property alias pictureShown: videoWindow.pictureShown

    // A click in the GStreamer video asks to show or hide the statistics.
    signal statisticsToggled(bool shown)
    // A double-click anywhere in the picture.
    signal fullScreenToggled()

    // "native" shows the native player; anything else the GStreamer video.
    function showPlayer(type) {
        nativeContainer.visible = false
        gstContainer.visible = false
        if (type === "native")
            nativeContainer.visible = true
        else
            gstContainer.visible = true
    }

    Item {
        id: nativeContainer
        objectName: "nativeContainer"
        anchors.fill: parent
        visible: false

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
            onDoubleClicked: area.fullScreenToggled()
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

    Rectangle {
        id: gstContainer
        objectName: "gstContainer"
        anchors.fill: parent
        visible: false
        color: area.color

        VideoWindow {
            id: videoWindow
        }

        StatisticsToggleArea {
            id: videoClickArea
            objectName: "videoClickArea"
            anchors.fill: parent
            onStatisticsToggled: area.statisticsToggled(shown)
            onDoubleClicked: area.fullScreenToggled()
        }

        ReconnectingHint {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            color: area.color
            shown: videoWindow.reconnecting
        }
    }

    StatisticsPopup {
        id: statisticsPopup
        objectName: "statisticsPopup"
    }
}
