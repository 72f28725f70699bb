// The bit-rate figure: the increments kept, their average scaled to a minute, and
// the byte-size text.
import QtQuick 2.12
import QtTest 1.2

TestCase {
    id: testCase
    name: "BitrateHistory"

    function makeHistory() {
        var component = Qt.createComponent("qrc:/BitrateHistory.qml")
        compare(component.status, Component.Ready, component.errorString())
        return createTemporaryObject(component, testCase)
    }

    function test_totals_data() {
        return [
            { tag: "three totals", totals: ["1000", "3000", "6000"],
              increments: [1000, 2000, 3000], text: "11.72 KB" },
            { tag: "one total", totals: ["2000"], increments: [2000], text: "11.72 KB" },
            { tag: "garbled total skipped", totals: ["2000", "not a number"],
              increments: [2000], text: "11.72 KB" },
            { tag: "beyond 32 bits", totals: ["5000000000", "5000002048"],
              increments: [5000000000, 2048], text: "13.97 GB" },
            { tag: "restart", totals: ["4000", "500"], increments: [4000, -3500], text: "1.46 KB" },
            { tag: "restart back to zero", totals: ["1000", "2000", "0"],
              increments: [1000, 1000, -2000], text: "0 Bytes" }
        ]
    }

    function test_totals(data) {
        var history = makeHistory()
        for (var i = 0; i < data.totals.length; ++i)
            history.add(data.totals[i])
        compare(history.increments, data.increments)
        compare(history.text(), data.text)
    }

    function test_keepsTheLastTen() {
        var history = makeHistory()
        for (var i = 1; i <= 14; ++i)
            history.add(String(i * 1000))
        compare(history.increments.length, 10)
        compare(history.lastTotal, 14000)
        compare(history.text(), "5.86 KB")
    }

    function test_formatBytes_data() {
        return [
            { tag: "zero", value: 0, decimals: undefined, text: "0 Bytes" },
            { tag: "1536", value: 1536, decimals: undefined, text: "1.5 KB" },
            { tag: "1000", value: 1000, decimals: undefined, text: "1000 Bytes" },
            { tag: "three decimals", value: 1234567, decimals: 3, text: "1.177 MB" },
            { tag: "negative decimals", value: 1536, decimals: -2, text: "2 KB" },
            { tag: "negative", value: -4096, decimals: undefined, text: "0 Bytes" },
            { tag: "NaN", value: NaN, decimals: undefined, text: "0 Bytes" }
        ]
    }

    function test_formatBytes(data) {
        compare(makeHistory().formatBytes(data.value, data.decimals), data.text)
    }
}
