// A click area that shows and hides the statistics pop-up. Each area keeps its own
// memory of the pop-up, which starts in the shown position although the pop-up
// starts hidden: the first click asks to hide, the second to show, and so on. The
// pop-up closing by itself does not change the memory. A double-click is no
// statistics request: its first click is taken back. A press takes the keyboard
// focus back from a web panel, so the window's keys work again.
import QtQuick 2.2

MouseArea {
    id: area

    property bool statisticsShown: true
    // While false, clicks do nothing at all, the memory included.
    property bool toggles: true

    signal statisticsToggled(bool shown)

    onPressed: forceActiveFocus()
    onDoubleClicked: {
        if (toggles)
            statisticsShown = !statisticsShown
    }
    onClicked: {
        if (!toggles)
            return
        statisticsShown = !statisticsShown
        statisticsToggled(statisticsShown)
    }
}
