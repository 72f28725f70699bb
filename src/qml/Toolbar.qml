// The meeting toolbar along the window's foot: the sound on the left, the caption
// and question buttons in the middle, the exit button on the right. It only reports
// what the user does; the window decides, and the toolbar shows the window's state
// through the properties below, bound to it.
import QtQuick 2.2
import QtQuick.Layouts 1.15

Rectangle {
    id: toolbar

    // The skin theme whose image set and accent the buttons show.
    property QtObject theme
    // The key table whose keys the tool tips name.
    property QtObject keys
    property real quitButtonWidth: 60
    property int sliderWidth: 120
    property bool ccOpen: false
    property bool qaOpen: false
    // Whether the caption and question buttons stand: a panel without a page has none.
    property bool ccShown: true
    property bool qaShown: true
    // The level the slider shows, whether the sound is muted, and whether the
    // window is wide enough for the slider.
    property real volume: 50
    property bool muted: false
    property bool sliderShown: true
    // Where Tab enters the toolbar: its left end.
    readonly property Item firstButton: volumeControl.muteButton
    // Tool tips take the toolbar's ground and a text colour that reads on it.
    readonly property color tipTextColor: theme.textColorOn(color)

    signal muteClicked()
    signal volumeMoved(real value)
    signal ccClicked()
    signal qaClicked()
    signal quitClicked()

    height: 51

    RowLayout {
        id: toolbarRow
        anchors.fill: parent
        spacing: 6

        VolumeControl {
            id: volumeControl
            Layout.preferredWidth: toolbarRow.width / 3
            Layout.fillHeight: true
            mutedSource: theme.buttonImages.muted
            mutedHoverSource: theme.buttonImages.mutedHover
            unmutedSource: theme.buttonImages.unmuted
            unmutedHoverSource: theme.buttonImages.unmutedHover
            accent: theme.accent
            sliderWidth: toolbar.sliderWidth
            value: toolbar.volume
            muteState: toolbar.muted ? "mute" : "unmute"
            sliderShown: toolbar.sliderShown
            keyStep: keys ? keys.volumeStep : 10
            muteKeyHint: keys ? keys.hint("toggleMute") : ""
            volumeKeyHint: keys ? keys.hint("volumeUp") + " / " + keys.hint("volumeDown") : ""
            trackKeyHint: keys ? keys.hint("audioTrack") : ""
            tipColor: toolbar.color
            tipTextColor: toolbar.tipTextColor
            onMuteClicked: toolbar.muteClicked()
            onVolumeMoved: toolbar.volumeMoved(value)
        }

        Item {
            id: centreGroup
            Layout.fillWidth: true
            Layout.fillHeight: true

            Row {
                anchors.centerIn: parent
                height: parent.height

                ImageButton {
                    visible: toolbar.ccShown
                    name: qsTr("Captions")
                    keyHint: keys ? keys.hint("captions") : ""
                    tipColor: toolbar.color
                    tipTextColor: toolbar.tipTextColor
                    focusColor: theme.accent
                    objectName: "ccButton"
                    width: 51
                    height: toolbar.height
                    active: toolbar.ccOpen
                    normalSource: theme.buttonImages.cc
                    hoverSource: theme.buttonImages.ccHover
                    activeSource: theme.buttonImages.ccActive
                    activeHoverSource: theme.buttonImages.ccActiveHover
                    onClicked: toolbar.ccClicked()
                }

                ImageButton {
                    visible: toolbar.qaShown
                    name: qsTr("Questions and answers")
                    keyHint: keys ? keys.hint("questions") : ""
                    tipColor: toolbar.color
                    tipTextColor: toolbar.tipTextColor
                    focusColor: theme.accent
                    objectName: "qaButton"
                    width: 51
                    height: toolbar.height
                    active: toolbar.qaOpen
                    normalSource: theme.buttonImages.qa
                    hoverSource: theme.buttonImages.qaHover
                    activeSource: theme.buttonImages.qaActive
                    activeHoverSource: theme.buttonImages.qaActiveHover
                    onClicked: toolbar.qaClicked()
                }
            }
        }

        Item {
            id: rightGroup
            Layout.preferredWidth: toolbarRow.width / 3
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: 6

            ImageButton {
                id: quitImage
                name: qsTr("Leave")
                keyHint: ""
                tipColor: toolbar.color
                tipTextColor: toolbar.tipTextColor
                focusColor: theme.accent
                objectName: "quitButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: toolbar.quitButtonWidth
                height: toolbar.height
                normalSource: theme.buttonImages.quit
                hoverSource: theme.buttonImages.quitHover
                onClicked: toolbar.quitClicked()
            }
        }
    }
}
