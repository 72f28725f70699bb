// The mute button and, to its right, the volume slider. The control only reports
// what the user does (a click on the button, a move of the slider); the window
// decides what the sound does and writes the state back.
import QtQuick 2.2
import QtQuick.Controls 2.15

Item {
    id: control

    property string mutedSource
    property string mutedHoverSource
    property string unmutedSource
    property string unmutedHoverSource
    // The filled part of the groove.
    property color accent: "#2d8cff"
    property int sliderWidth: 120
    // "unmute" or "mute": which image the button shows.
    property alias muteState: muteArea.state
    property alias value: volumeSlider.value
    property alias sliderShown: volumeSlider.visible

    signal muteClicked()
    signal volumeMoved(real value)

    Item {
        id: muteArea
        objectName: "muteArea"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 51
        height: 51
        state: "unmute"
        states: [
            State { name: "unmute" },
            State { name: "mute" }
        ]

        ImageButton {
            objectName: "muteImage"
            anchors.fill: parent
            active: muteArea.state === "mute"
            normalSource: control.unmutedSource
            hoverSource: control.unmutedHoverSource
            activeSource: control.mutedSource
            activeHoverSource: control.mutedHoverSource
            mouseArea.objectName: "muteButton"
            onClicked: control.muteClicked()
        }
    }

    Slider {
        id: volumeSlider
        objectName: "volumeSlider"
        anchors.left: muteArea.right
        anchors.verticalCenter: parent.verticalCenter
        width: control.sliderWidth
        from: 0
        to: 100
        stepSize: 1
        value: 50
        palette.dark: control.accent
        onMoved: control.volumeMoved(value)
    }
}
