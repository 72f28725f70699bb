// The bit rate shown in the statistics pop-up: the last increments of the running
// byte total the pipeline reports, averaged and scaled to a per-minute figure.
import QtQuick 2.2

QtObject {
    // The last increments, oldest first, at most `cycles` of them.
    property var increments: []
    // A running byte total passes 2^31 within the hour on a busy stream, so the
    // total is kept as a double, which stays exact far beyond any stream's length.
    property real lastTotal: 0
    property int cycles: 10
    property int secondsInMinute: 60

    // A total that is no number is skipped. The first increment is the whole
    // first total.
    function add(total) {
        var value = parseInt(total, 10)
        if (!isFinite(value))
            return
        var history = increments.slice()
        if (history.length > cycles - 1)
            history.shift()
        history.push(value - lastTotal)
        increments = history
        lastTotal = value
    }

    function text() {
        var sum = 0
        for (var i = 0; i < increments.length; ++i)
            sum += parseInt(increments[i], 10)
        return formatBytes(sum * (secondsInMinute / cycles) / increments.length)
    }

    // A size in bytes as text with a binary unit. Right after a pipeline restart
    // the running totals start again from zero and the average can go negative;
    // that, like a value that is no number at all, reads as "0 Bytes".
    function formatBytes(bytes, decimals) {
        if (decimals === undefined)
            decimals = 2
        var value = Number(bytes)
        if (!isFinite(value) || value <= 0)
            return "0 Bytes"
        var places = decimals < 0 ? 0 : decimals
        var sizes = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"]
        var i = Math.floor(Math.log(value) / Math.log(1024))
        i = Math.max(0, Math.min(i, sizes.length - 1))
        return parseFloat((value / Math.pow(1024, i)).toFixed(places)) + " " + sizes[i]
    }
}
