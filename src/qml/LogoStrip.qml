// The strip across the top of the window with the event's logo at its left, in
// the event's header colour. A click on it may toggle the statistics pop-up.
import QtQuick 2.2

Rectangle {
    id: strip

    property string headerColor: "#ffffff"
    property alias logo: logoImage.source
    property alias togglesStatistics: logoClickArea.toggles

    signal statisticsToggled(bool shown)

    height: 0
    visible: false
    // The settings reset pushes an empty colour; the strip then keeps its white.
    color: headerColor !== "" ? headerColor : "#ffffff"

    // Shows a logo: the strip opens to its full height. Nothing to show keeps it as
    // it is.
    function showLogo(source) {
        if (source === undefined || source === null || String(source) === "")
            return
        height = 90
        visible = true
        logo = source
    }

    Image {
        id: logoImage
        objectName: "logoImage"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 150
        fillMode: Image.PreserveAspectFit
    }

    StatisticsToggleArea {
        id: logoClickArea
        objectName: "logoClickArea"
        anchors.fill: parent
        onStatisticsToggled: strip.statisticsToggled(shown)
    }
}
