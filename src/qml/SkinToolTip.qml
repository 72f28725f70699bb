// A tool tip in the colours of the toolbar it explains: the toolbar's ground, a
// text colour that reads on it and the skin's accent as the edge.
import QtQuick 2.2
import QtQuick.Controls 2.15

ToolTip {
    id: tip

    property color tipColor: "#212121"
    property color tipTextColor: "#ffffff"
    property color edgeColor: "#2d8cff"

    delay: 600
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        color: tip.tipTextColor
        font.pixelSize: 12
    }
    background: Rectangle {
        color: tip.tipColor
        border.color: tip.edgeColor
        radius: 3
    }
}
