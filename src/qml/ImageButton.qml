// A toolbar button drawn entirely by its images, stretched over the button: one
// image at rest and one while the pointer is over it, each in a second form while
// the button is active (its panel open, the sound muted).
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

    signal clicked()

    fillMode: Image.Stretch
    source: active ? (hovered ? activeHoverSource : activeSource)
                   : (hovered ? hoverSource : normalSource)

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
