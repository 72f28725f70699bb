// The statistics pop-up: its rows come from its table, in order, as label and
// value cells; named cells can be written; the Close button closes it.
import QtQuick 2.12
import QtTest 1.2

// A TestCase is never visible itself; the items under test stand on a visible stage.
Item {
    id: stage
    width: 400
    height: 400

    TestCase {
        id: testCase
        name: "StatisticsPopup"
        when: windowShown

        property var popup: null

        function initTestCase() {
            var component = Qt.createComponent("qrc:/StatisticsPopup.qml")
            compare(component.status, Component.Ready, component.errorString())
            popup = component.createObject(stage)
            verify(popup !== null)
        }

        function cleanup() {
            popup.close()
            tryCompare(popup, "visible", false)
        }

        function test_geometry() {
            compare(popup.x, 100)
            compare(popup.y, 100)
            compare(popup.width, 200)
            compare(popup.height, 250)
            compare(popup.padding, 10)
            verify(popup.modal)
            verify(!popup.visible)
        }

        // Row by row below the Close row: the label cell's text and name, the value
        // cell's name.
        function test_row_data() {
            return [
                { tag: "version", row: 1, label: "Version", labelName: "", value: "versionValue" },
                { tag: "sha", row: 2, label: "SHA", labelName: "", value: "shaValue" },
                { tag: "audio data", row: 3, label: "", labelName: "audioDataLabel",
                  value: "audioDataValue" },
                { tag: "video data", row: 4, label: "", labelName: "videoDataLabel",
                  value: "videoDataValue" },
                { tag: "audio rtcp", row: 5, label: "", labelName: "audioRtcpLabel",
                  value: "audioRtcpValue" },
                { tag: "video rtcp", row: 6, label: "", labelName: "videoRtcpLabel",
                  value: "videoRtcpValue" }
            ]
        }

        function test_row(data) {
            popup.open()
            tryCompare(popup, "opened", true)
            var grid = popup.contentItem.children[0]
            compare(grid.children.length, 14)
            var labelCell = grid.children[2 * data.row]
            var valueCell = grid.children[2 * data.row + 1]
            compare(labelCell.width, 70)
            compare(labelCell.height, 20)
            compare(valueCell.width, 100)
            compare(valueCell.height, 20)
            verify(Qt.colorEqual(labelCell.color, "white"))
            verify(Qt.colorEqual(valueCell.color, "white"))
            // Two columns spaced by 10, placed once the grid has laid them out.
            tryCompare(valueCell, "x", 80)
            compare(labelCell.x, 0)
            compare(labelCell.y, 30 * data.row)
            compare(valueCell.y, 30 * data.row)
            compare(labelCell.children[0].text, data.label)
            compare(labelCell.children[0].objectName, data.labelName)
            compare(valueCell.children[0].objectName, data.value)

            popup.setField(data.value, "figure " + data.row)
            compare(findChild(popup.contentItem, data.value).text, "figure " + data.row)
            compare(popup.field(data.value), valueCell.children[0])
            if (data.labelName !== "") {
                popup.setField(data.labelName, "label " + data.row)
                compare(findChild(popup.contentItem, data.labelName).text, "label " + data.row)
            }
        }

        function test_closeButton() {
            popup.open()
            tryCompare(popup, "opened", true)
            var close = findChild(popup.contentItem, "statisticsCloseButton")
            compare(close.text, "Close")
            compare(close.height, 20)
            mouseClick(close)
            tryCompare(popup, "visible", false)
        }
    }
}
