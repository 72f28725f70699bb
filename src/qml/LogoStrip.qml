// The strip across the top of the window with the event's logo at its left, in
// the event's header colour. A click on it may toggle the statistics pop-up.
//
// The logo comes from a link: only a logo built into the program or an https
// image is shown, loaded in the background and decoded no larger than twice the
// place it has, so that a huge picture cannot take the program's memory.
import QtQuick 2.2
import "UrlPolicy.js" as UrlPolicy

Rectangle {
    id: strip

    property string headerColor: "#ffffff"
    // The image shown, set through showLogo.
    readonly property alias logo: logoImage.source
    property alias togglesStatistics: logoClickArea.toggles

    signal statisticsToggled(bool shown)

    height: 0
    visible: false
    // The settings reset pushes an empty colour; the strip then keeps its white.
    color: headerColor !== "" ? headerColor : "#ffffff"

    // Shows a logo: the strip opens to its full height. Nothing to show, or a logo
    // refused, keeps it as it is.
    function showLogo(source) {
        var text = UrlPolicy.text(source)
        if (text === "")
            return
        var image = UrlPolicy.logoSource(text)
        if (image === "") {
            console.warn("Logo refused, only a built-in logo or an https image is shown:",
                        UrlPolicy.redacted(text))
            return
        }
        height = 90
        visible = true
        logoImage.source = image
    }

    Image {
        id: logoImage
        objectName: "logoImage"
        // The logo's place: 150 wide and the strip's height, aspect ratio kept.
        readonly property real boxWidth: 150
        readonly property real boxHeight: strip.height
        // Decoded inside twice its place, never enlarged. The decoder keeps the
        // aspect ratio by the smaller scale only while the fill mode stretches
        // (with PreserveAspectFit it takes the larger, which enlarges a very wide
        // or tall picture without bound), so the item's own size keeps the ratio.
        readonly property real fit: implicitWidth > 0 && implicitHeight > 0
                                    ? Math.min(boxWidth / implicitWidth, boxHeight / implicitHeight)
                                    : 0
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: fit > 0 ? implicitWidth * fit : boxWidth
        height: fit > 0 ? implicitHeight * fit : boxHeight
        fillMode: Image.Stretch
        asynchronous: true
        sourceSize.width: 2 * boxWidth
        sourceSize.height: 2 * 90
    }

    StatisticsToggleArea {
        id: logoClickArea
        objectName: "logoClickArea"
        anchors.fill: parent
        onStatisticsToggled: strip.statisticsToggled(shown)
    }
}
