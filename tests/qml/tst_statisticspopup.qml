// The statistics pop-up: its rows come from its table, in order, as label and
// value cells; named cells can be written; the Close button closes it. The repairs
// row stands only while it has counts, the audio track row only while a track is
// named, the source row only while a source-specific stream plays, the paths row
// only while a two-path endpoint plays, and each takes no place otherwise.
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
            popup.hideRepairs()
            popup.showAudioTrack("")
            popup.multicastSource = ""
            popup.pathHealth = ""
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
            compare(grid.children.length, 22)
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

        // Hidden, the repairs row leaves the pop-up as it was: every cell where it
        // stood, nothing below the last figure row. Shown, it comes last, in the
        // same cells, and the counts of a long session stay inside its value cell.
        function test_repairsRow_data() {
            return [
                { tag: "hidden", shown: false },
                { tag: "a few repairs", shown: true, recovered: "12", unrecovered: "3",
                  text: "12 fixed, 3 lost" },
                // Hours of a lossy link at a few megabits a second.
                { tag: "long session", shown: true, recovered: "987654",
                  unrecovered: "12345", text: "987654 fixed, 12345 lost" }
            ]
        }

        function test_repairsRow(data) {
            if (data.shown)
                popup.showRepairs(data.recovered, data.unrecovered)
            popup.open()
            tryCompare(popup, "opened", true)
            var grid = popup.contentItem.children[0]
            var labelCell = grid.children[14]
            var valueCell = grid.children[15]
            var value = findChild(popup.contentItem, "repairValue")
            compare(valueCell.children[0], value)
            compare(labelCell.visible, data.shown)
            compare(valueCell.visible, data.shown)
            // The rows above keep their places either way.
            tryCompare(grid.children[13], "y", 180)
            compare(grid.children[12].y, 180)
            if (!data.shown) {
                tryCompare(grid, "height", 200)
                compare(value.text, "")
                return
            }
            tryCompare(grid, "height", 230)
            compare(labelCell.children[0].text, "FEC")
            compare(labelCell.width, 70)
            compare(valueCell.width, 100)
            compare(labelCell.height, 20)
            compare(valueCell.height, 20)
            verify(Qt.colorEqual(labelCell.color, "white"))
            verify(Qt.colorEqual(valueCell.color, "white"))
            compare(labelCell.y, 210)
            compare(valueCell.y, 210)
            compare(labelCell.x, 0)
            compare(valueCell.x, 80)
            compare(value.text, data.text)
            verify(value.contentWidth <= 100, "the counts overrun their cell: " + value.contentWidth)
            // Inside the pop-up's padding.
            verify(grid.height <= popup.availableHeight)

            popup.hideRepairs()
            tryCompare(valueCell, "visible", false)
            compare(labelCell.visible, false)
            compare(value.text, "")
            tryCompare(grid, "height", 200)
        }

        // The audio track playing, in the last row: hidden without one; with the
        // repairs row too, the pop-up grows to hold both inside its padding.
        function test_audioTrackRow_data() {
            return [
                { tag: "alone", repairs: false, y: 210, height: 230 },
                { tag: "below the repairs", repairs: true, y: 240, height: 260 }
            ]
        }

        function test_audioTrackRow(data) {
            if (data.repairs)
                popup.showRepairs("1", "0")
            popup.open()
            tryCompare(popup, "opened", true)
            var grid = popup.contentItem.children[0]
            var labelCell = grid.children[16]
            var valueCell = grid.children[17]
            var value = findChild(popup.contentItem, "audioTrackValue")
            compare(valueCell.children[0], value)
            verify(!labelCell.visible)
            verify(!valueCell.visible)
            compare(popup.height, 250)

            popup.showAudioTrack("deu (2 of 2)")
            tryCompare(valueCell, "visible", true)
            verify(labelCell.visible)
            compare(labelCell.children[0].text, "Audio")
            compare(value.text, "deu (2 of 2)")
            tryCompare(grid, "height", data.height)
            compare(labelCell.y, data.y)
            compare(valueCell.x, 80)
            verify(grid.height <= popup.availableHeight,
                   grid.height + " in " + popup.availableHeight)
            compare(popup.height, Math.max(250, data.height + 20))

            popup.showAudioTrack("")
            tryCompare(valueCell, "visible", false)
            verify(!labelCell.visible)
            compare(value.text, "")
            compare(popup.height, 250)
            tryCompare(grid, "height", data.height - 30)
        }

        // A window binds what it keeps: each figure lands in its cells as the
        // functions put it there.
        function test_boundFigures() {
            popup.version = "4.9.0"
            popup.sha = "19b88a1d"
            compare(popup.field("versionValue").text, "4.9.0")
            compare(popup.field("shaValue").text, "19b88a1d")

            popup.trafficLabel = "Bitrate"
            popup.trafficValue = "11.72 KB"
            compare(popup.field("audioDataLabel").text, "Bitrate")
            compare(popup.field("audioDataValue").text, "11.72 KB")
            for (var name of ["videoDataLabel", "videoDataValue", "audioRtcpLabel",
                              "audioRtcpValue", "videoRtcpLabel", "videoRtcpValue"])
                compare(popup.field(name).text, "", name)

            popup.repairs = { recovered: "40", unrecovered: "2" }
            verify(popup.repairsShown)
            compare(popup.field("repairValue").text, "40 fixed, 2 lost")
            popup.repairs = null
            verify(!popup.repairsShown)
            compare(popup.field("repairValue").text, "")

            popup.audioTrack = "deu (2 of 2)"
            verify(popup.audioTrackShown)
            compare(popup.field("audioTrackValue").text, "deu (2 of 2)")
            popup.audioTrack = ""
            verify(!popup.audioTrackShown)

            popup.version = ""
            popup.sha = ""
            popup.trafficLabel = ""
            popup.trafficValue = ""
            compare(popup.field("versionValue").text, "")
            compare(popup.field("audioDataLabel").text, "")
        }

        // The sender of a source-specific stream, in a row of its own below the
        // audio track: hidden for a stream of the whole group.
        function test_sourceRow() {
            popup.open()
            tryCompare(popup, "opened", true)
            var grid = popup.contentItem.children[0]
            var labelCell = grid.children[18]
            var valueCell = grid.children[19]
            compare(valueCell.children[0], findChild(popup.contentItem, "sourceValue"))
            compare(labelCell.children[0].text, "Source")
            verify(!valueCell.visible)
            compare(popup.height, 250)
            popup.multicastSource = "10.1.2.3"
            verify(popup.sourceShown)
            tryCompare(valueCell, "visible", true)
            compare(popup.field("sourceValue").text, "10.1.2.3")
            popup.multicastSource = ""
            verify(!popup.sourceShown)
            tryCompare(valueCell, "visible", false)
        }

        // Both paths of a two-path endpoint, in the last row: hidden for one path;
        // with every optional row standing, the pop-up grows to hold them.
        function test_pathsRow() {
            popup.open()
            tryCompare(popup, "opened", true)
            var grid = popup.contentItem.children[0]
            var labelCell = grid.children[20]
            var valueCell = grid.children[21]
            compare(valueCell.children[0], findChild(popup.contentItem, "pathsValue"))
            compare(labelCell.children[0].text, "Paths")
            verify(!valueCell.visible)
            compare(popup.height, 250)
            popup.pathHealth = "1: 0 lost, 2: silent"
            verify(popup.pathsShown)
            tryCompare(valueCell, "visible", true)
            compare(popup.field("pathsValue").text, "1: 0 lost, 2: silent")
            popup.showRepairs(3, 0)
            popup.showAudioTrack("deu (2 of 2)")
            popup.multicastSource = "10.1.2.3"
            // Eleven rows of 20 with ten gaps of 10, and the padding.
            compare(popup.height, 11 * 20 + 10 * 10 + 20)
            popup.pathHealth = ""
            verify(!popup.pathsShown)
            tryCompare(valueCell, "visible", false)
        }

        // Figures bound before the cells are made show once they are.
        function test_figuresBoundAtCreation() {
            var component = Qt.createComponent("qrc:/StatisticsPopup.qml")
            var early = createTemporaryObject(component, stage, {
                version: "4.9.0", trafficLabel: "Video Data", trafficValue: "123456",
                repairs: { recovered: "3", unrecovered: "0" }, audioTrack: "eng (1 of 2)" })
            verify(early !== null)
            compare(early.field("versionValue").text, "4.9.0")
            compare(early.field("shaValue").text, "")
            compare(early.field("audioDataLabel").text, "Video Data")
            compare(early.field("audioDataValue").text, "123456")
            verify(early.repairsShown)
            compare(early.field("repairValue").text, "3 fixed, 0 lost")
            verify(early.audioTrackShown)
            compare(early.field("audioTrackValue").text, "eng (1 of 2)")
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
