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
    property alias muteButton: muteImage
    // How far Up and Down move the volume while the slider has the focus.
    property int keyStep: 10
    property string muteKeyHint
    property string volumeKeyHint
    // The key of the next audio track, named under the volume's.
    property string trackKeyHint
    property color tipColor: "#212121"
    property color tipTextColor: "#ffffff"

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
            id: muteImage
            objectName: "muteImage"
            anchors.fill: parent
            active: muteArea.state === "mute"
            normalSource: control.unmutedSource
            hoverSource: control.unmutedHoverSource
            activeSource: control.mutedSource
            activeHoverSource: control.mutedHoverSource
            mouseArea.objectName: "muteButton"
            name: muteArea.state === "mute" ? qsTr("Unmute") : qsTr("Mute")
            keyHint: control.muteKeyHint
            tipColor: control.tipColor
            tipTextColor: control.tipTextColor
            focusColor: control.accent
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
        Accessible.name: qsTr("Volume")
        // Up and Down take the window's step here too; Left and Right keep the
        // slider's own fine step.
        Keys.onUpPressed: control.volumeMoved(Math.min(to, Math.round(value) + control.keyStep))
        Keys.onDownPressed: control.volumeMoved(Math.max(from, Math.round(value) - control.keyStep))

        SkinToolTip {
            objectName: "volumeToolTip"
            visible: volumeSlider.hovered && !volumeSlider.pressed
            text: (control.volumeKeyHint === "" ? qsTr("Volume")
                                                : qsTr("Volume") + "  (" + control.volumeKeyHint + ")")
                  + (control.trackKeyHint === "" ? ""
                                                 : "\n" + qsTr("Next audio track") + "  ("
                                                   + control.trackKeyHint + ")")
            tipColor: control.tipColor
            tipTextColor: control.tipTextColor
            edgeColor: control.accent
        }

        // The same frame as the buttons', instead of the style's own.
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 2
            border.color: control.accent
            radius: 4
            visible: volumeSlider.visualFocus
        }
    }
}
