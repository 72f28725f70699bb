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
            console.log("Logo refused, only a built-in logo or an https image is shown:",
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
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 150
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        sourceSize.width: 2 * 150
        sourceSize.height: 2 * 90
    }

    StatisticsToggleArea {
        id: logoClickArea
        objectName: "logoClickArea"
        anchors.fill: parent
        onStatisticsToggled: strip.statisticsToggled(shown)
    }
}
