// The statistics pop-up: a Close button, then one row per figure, each a label
// cell and a value cell. The rows come from the table below; cells with a name can
// be written through setField and are found by that name from the window. The
// last rows, the transport-stream repairs, the audio track playing and the one
// sender of a source-specific stream and the two paths of a protected one, stand
// only while showRepairs, showAudioTrack, showSource and showPaths have something
// for them: hidden, they take
// no place, and the pop-up looks as it always did; shown, the pop-up grows to hold them.
// A window binds the figures it keeps to the properties below, which write the
// cells as the functions do.
import QtQuick 2.2
import QtQuick.Controls 2.15

Popup {
    id: popup

    // Below the Close row, in order: a fixed label or the name of a label cell,
    // and the name of the value cell.
    readonly property var rows: [
        { label: "Version", value: "versionValue" },
        { label: "SHA", value: "shaValue" },
        { labelName: "audioDataLabel", value: "audioDataValue" },
        { labelName: "videoDataLabel", value: "videoDataValue" },
        { labelName: "audioRtcpLabel", value: "audioRtcpValue" },
        { labelName: "videoRtcpLabel", value: "videoRtcpValue" },
        { label: "FEC", value: "repairValue", repairs: true },
        { label: "Audio", value: "audioTrackValue", audioTrack: true },
        { label: "Source", value: "sourceValue", source: true },
        { label: "Paths", value: "pathsValue", paths: true }
    ]
    readonly property int labelWidth: 70
    readonly property int valueWidth: 100
    readonly property int rowHeight: 20
    // The texts of the named cells, by name.
    property var fields: ({})
    // Whether the repairs row stands.
    property bool repairsShown: false
    // Whether the audio track row stands.
    property bool audioTrackShown: false
    // Whether the source row stands.
    property bool sourceShown: false
    // Whether the two paths' row stands.
    property bool pathsShown: false

    // What the window shows: the program's version and revision, the traffic
    // figure with its label, the repairs ({ recovered, unrecovered }, or null for
    // none) and the audio track playing ("" for none).
    property string version
    property string sha
    property string trafficLabel
    property string trafficValue
    property var repairs: null
    property string audioTrack
    // The one sender a source-specific stream takes ("" for a whole group).
    property string multicastSource
    // Both paths' health of a two-path endpoint ("" for one path).
    property string pathHealth
    // The cells exist only once the grid is complete; what was bound before is
    // written then.
    property bool cellsMade: false

    onVersionChanged: if (cellsMade) setField("versionValue", version)
    onShaChanged: if (cellsMade) setField("shaValue", sha)
    onTrafficLabelChanged: if (cellsMade) showTraffic(trafficLabel, trafficValue)
    onTrafficValueChanged: if (cellsMade) showTraffic(trafficLabel, trafficValue)
    onRepairsChanged: if (cellsMade) showBoundRepairs()
    onAudioTrackChanged: if (cellsMade) showAudioTrack(audioTrack)
    onMulticastSourceChanged: if (cellsMade) showSource(multicastSource)
    onPathHealthChanged: if (cellsMade) showPaths(pathHealth)

    function showBoundRepairs() {
        if (repairs)
            showRepairs(repairs.recovered, repairs.unrecovered)
        else
            hideRepairs()
    }

    function showBound() {
        setField("versionValue", version)
        setField("shaValue", sha)
        showTraffic(trafficLabel, trafficValue)
        showBoundRepairs()
        showAudioTrack(audioTrack)
        showSource(multicastSource)
        showPaths(pathHealth)
    }

    // One traffic figure in the first figure row; the other figure rows go blank.
    function showTraffic(label, value) {
        for (var name of ["videoDataLabel", "audioRtcpLabel", "videoRtcpLabel",
                          "videoDataValue", "audioRtcpValue", "videoRtcpValue"])
            setField(name, "")
        setField("audioDataLabel", label)
        setField("audioDataValue", value)
    }

    // The packets the decoder rebuilt and those it could not, in the repairs row.
    function showRepairs(recovered, unrecovered) {
        setField("repairValue", recovered + " fixed, " + unrecovered + " lost")
        repairsShown = true
    }

    // The audio track playing, as "deu (2 of 2)"; "" hides the row.
    function showAudioTrack(text) {
        setField("audioTrackValue", text)
        audioTrackShown = text !== ""
    }

    // The sender of a source-specific stream, "10.1.2.3"; "" hides the row.
    function showSource(text) {
        setField("sourceValue", text)
        sourceShown = text !== ""
    }

    // Both paths of a two-path endpoint, "1: 0 lost, 2: silent"; "" hides the row.
    function showPaths(text) {
        setField("pathsValue", text)
        pathsShown = text !== ""
    }

    function hideRepairs() {
        repairsShown = false
        setField("repairValue", "")
    }

    x: 100
    y: 100
    width: 200
    // Counted from the rows that stand rather than read from the grid, which lays
    // itself out again only while the pop-up shows.
    readonly property int shownRows:
        1 + rows.length - (repairsShown ? 0 : 1) - (audioTrackShown ? 0 : 1)
            - (sourceShown ? 0 : 1) - (pathsShown ? 0 : 1)
    height: Math.max(250, shownRows * rowHeight + (shownRows - 1) * grid.spacing
                          + topPadding + bottomPadding)
    modal: true
    focus: true
    padding: 10
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    function field(name) {
        return fields[name]
    }

    function setField(name, text) {
        fields[name].text = text
    }

    Component {
        id: cell
        Rectangle {
            property alias text: cellText.text
            property alias name: cellText.objectName
            property alias textItem: cellText
            height: popup.rowHeight
            color: "white"
            // Version, revision and figures may come from a link: never markup.
            Text { id: cellText; textFormat: Text.PlainText }
        }
    }

    Grid {
        id: grid
        columns: 2
        spacing: 10

        Rectangle { width: popup.labelWidth; height: popup.rowHeight; color: "white" }
        Rectangle {
            width: popup.valueWidth; height: popup.rowHeight; color: "white"
            Button {
                objectName: "statisticsCloseButton"
                text: "Close"
                height: 20
                onClicked: popup.close()
            }
        }

        // Created rather than repeated: a Repeater's delegates have no owner in the
        // object tree, and the application's side looks the cells up by name there.
        Component.onCompleted: {
            var byName = {}
            for (var i = 0; i < popup.rows.length; ++i) {
                var row = popup.rows[i]
                var label = cell.createObject(grid, {
                    width: popup.labelWidth, text: row.label || "", name: row.labelName || "" })
                var value = cell.createObject(grid, { width: popup.valueWidth, name: row.value })
                if (row.repairs) {
                    label.visible = Qt.binding(function () { return popup.repairsShown })
                    value.visible = Qt.binding(function () { return popup.repairsShown })
                    // Counts of a long session shrink to stay inside the pop-up.
                    value.textItem.width = popup.valueWidth
                    value.textItem.fontSizeMode = Text.HorizontalFit
                    value.textItem.minimumPointSize = 5
                    value.textItem.minimumPixelSize = 6
                }
                if (row.audioTrack) {
                    label.visible = Qt.binding(function () { return popup.audioTrackShown })
                    value.visible = Qt.binding(function () { return popup.audioTrackShown })
                    value.textItem.width = popup.valueWidth
                    value.textItem.elide = Text.ElideRight
                }
                if (row.source) {
                    label.visible = Qt.binding(function () { return popup.sourceShown })
                    value.visible = Qt.binding(function () { return popup.sourceShown })
                }
                if (row.paths) {
                    label.visible = Qt.binding(function () { return popup.pathsShown })
                    value.visible = Qt.binding(function () { return popup.pathsShown })
                    value.textItem.width = popup.valueWidth
                    value.textItem.fontSizeMode = Text.HorizontalFit
                    value.textItem.minimumPointSize = 5
                    value.textItem.minimumPixelSize = 6
                }
                if (row.labelName)
                    byName[row.labelName] = label.textItem
                byName[row.value] = value.textItem
            }
            popup.fields = byName
            popup.cellsMade = true
            popup.showBound()
        }
    }
}
