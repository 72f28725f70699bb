// The small notice over the video area while the picture stands still and the
// next one is on its way, in the skin's toolbar colour with text that stands out
// on it. It fades in and out rather than blinking.
import QtQuick 2.2

Rectangle {
    id: hint
    objectName: "reconnectingHint"

    property bool shown: false
    // The skin theme, which says how light the ground is; without one the ground
    // counts as dark.
    property QtObject theme
    readonly property real lightness: theme ? theme.lightness(color) : 0

    width: label.implicitWidth + 28
    height: label.implicitHeight + 14
    radius: height / 2
    opacity: shown ? 0.9 : 0
    visible: opacity > 0
    border.width: 1
    border.color: lightness > 0.5 ? "#33000000" : "#33ffffff"

    Behavior on opacity {
        NumberAnimation { duration: 200 }
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: "Reconnecting…"
        textFormat: Text.PlainText
        color: hint.lightness > 0.5 ? "#202020" : "#ffffff"
        font.pixelSize: 15
    }
}
