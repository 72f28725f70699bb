// Where the picture is: either a native media player for a plain media source or
// the GStreamer video, and over it the statistics pop-up. Both players stay hidden
// until one is chosen; the native one is only made then (or once given a source).
// A stream of sound only shows a calm still picture instead of a black video.
import QtQuick 2.2

Rectangle {
    id: area

    // What the native player plays and how loud; it takes them when it is made.
    property url nativeSource
    property bool nativeMuted: false
    property real nativeVolume: 1.0
    // The native player's MediaPlayer, null until it is made.
    readonly property var mediaPlayer: nativeLoader.item ? nativeLoader.item.player : null
    property alias statistics: statisticsPopup
    // What the statistics pop-up shows, as the window keeps it.
    property alias version: statisticsPopup.version
    property alias sha: statisticsPopup.sha
    property alias trafficLabel: statisticsPopup.trafficLabel
    property alias trafficValue: statisticsPopup.trafficValue
    property alias repairs: statisticsPopup.repairs
    property alias audioTrack: statisticsPopup.audioTrack
    property alias multicastSource: statisticsPopup.multicastSource
    property alias pathHealth: statisticsPopup.pathHealth
    // True once the GStreamer video has shown its first frame.
    readonly property alias pictureShown: videoWindow.pictureShown
    // The stream that plays has sound only; and the ground of its still picture.
    property bool audioOnly: false
    property color stillColor: "#212121"
    // The skin theme, for the text colour of the notices over the picture.
    property QtObject theme

    // A click in the GStreamer video asks to show or hide the statistics.
    signal statisticsToggled(bool shown)
    // A double-click anywhere in the picture.
    signal fullScreenToggled()

    function openStatistics() {
        statisticsPopup.open()
    }

    function closeStatistics() {
        statisticsPopup.close()
    }

    // "native" shows the native player; anything else the GStreamer video.
    function showPlayer(type) {
        nativeContainer.visible = false
        gstContainer.visible = false
        if (type === "native") {
            nativeLoader.active = true
            nativeContainer.visible = true
        } else {
            gstContainer.visible = true
        }
    }

    Item {
        id: nativeContainer
        objectName: "nativeContainer"
        anchors.fill: parent
        visible: false

        Loader {
            id: nativeLoader
            anchors.fill: parent
            active: area.nativeSource.toString() !== ""
            source: "NativePlayer.qml"
        }

        Binding {
            target: area.mediaPlayer
            when: area.mediaPlayer !== null
            property: "source"
            value: area.nativeSource
        }
        Binding {
            target: area.mediaPlayer
            when: area.mediaPlayer !== null
            property: "muted"
            value: area.nativeMuted
        }
        Binding {
            target: area.mediaPlayer
            when: area.mediaPlayer !== null
            property: "volume"
            value: area.nativeVolume
        }

        Connections {
            target: nativeLoader.item
            function onFullScreenToggled() { area.fullScreenToggled() }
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

        Rectangle {
            objectName: "audioOnlyPicture"
            anchors.fill: parent
            visible: area.audioOnly
            color: area.stillColor

            Text {
                anchors.centerIn: parent
                text: "Audio only"
                textFormat: Text.PlainText
                color: "#b0b0b0"
                font.pixelSize: 22
            }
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
            theme: area.theme
            shown: videoWindow.reconnecting
        }
    }

    StatisticsPopup {
        id: statisticsPopup
        objectName: "statisticsPopup"
    }
}
