// A toolbar button drawn entirely by its images, stretched over the button: one
// image at rest and one while the pointer is over it, each in a second form while
// the button is active (its panel open, the sound muted). It takes the keyboard
// focus with Tab, shows it with a frame, and presses on Space or Enter; under the
// pointer it names itself and its key in a tool tip of the skin's colours.
import QtQuick 2.2

Image {
    id: button

    property string normalSource
    property string hoverSource
    property string activeSource: normalSource
    property string activeHoverSource: hoverSource
    property bool active: false
    readonly property bool hovered: mouseArea.containsMouse
    // The area that takes the clicks, for callers that name it.
    property alias mouseArea: mouseArea
    // What the button does, for the tool tip and a screen reader.
    property string name
    // The key that does the same, shown in the tool tip; "" for none.
    property string keyHint
    property color tipColor: "#212121"
    property color tipTextColor: "#ffffff"
    property color focusColor: "#2d8cff"

    signal clicked()

    fillMode: Image.Stretch
    source: active ? (hovered ? activeHoverSource : activeSource)
                   : (hovered ? hoverSource : normalSource)
    activeFocusOnTab: visible
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: keyHint === "" ? "" : qsTr("Key: %1").arg(keyHint)
    Accessible.onPressAction: button.clicked()
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }

    // Only the keyboard gives a button the focus, so the frame never shows at rest.
    Rectangle {
        objectName: "focusFrame"
        anchors.fill: parent
        anchors.margins: 2
        color: "transparent"
        border.width: 2
        border.color: button.focusColor
        radius: 4
        visible: button.activeFocus
    }

    SkinToolTip {
        objectName: "toolTip"
        visible: button.hovered && button.name !== ""
        text: button.keyHint === "" ? button.name : button.name + "  (" + button.keyHint + ")"
        tipColor: button.tipColor
        tipTextColor: button.tipTextColor
        edgeColor: button.focusColor
    }
}
