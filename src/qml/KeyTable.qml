// The window's keys: which key asks for what. The window performs the action; the
// table only names it, and gives the buttons the key to show in their tool tips.
import QtQuick 2.2

QtObject {
    readonly property var keys: [
        { key: Qt.Key_M, action: "toggleMute", label: "M" },
        { key: Qt.Key_Up, action: "volumeUp", label: "Up" },
        { key: Qt.Key_Down, action: "volumeDown", label: "Down" },
        { key: Qt.Key_C, action: "captions", label: "C" },
        { key: Qt.Key_Q, action: "questions", label: "Q" },
        { key: Qt.Key_I, action: "statistics", label: "I" },
        { key: Qt.Key_L, action: "audioTrack", label: "L" },
        { key: Qt.Key_F, action: "fullScreen", label: "F" },
        { key: Qt.Key_F11, action: "fullScreen", label: "F11" },
        { key: Qt.Key_Escape, action: "leaveFullScreen", label: "Esc" }
    ]
    // How far one Up or Down moves the volume.
    readonly property int volumeStep: 10

    // The action of a key, or "" for a key that has none. Keys held with Ctrl, Alt
    // or Meta belong to the system and the pages, never to the window.
    function actionFor(key, modifiers) {
        if (modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return ""
        for (var i = 0; i < keys.length; ++i) {
            if (keys[i].key === key)
                return keys[i].action
        }
        return ""
    }

    // The keys of an action as a tool tip shows them: "F11 / F".
    function hint(action) {
        var labels = []
        for (var i = 0; i < keys.length; ++i) {
            if (keys[i].action === action)
                labels.push(keys[i].label)
        }
        return labels.join(" / ")
    }

    // A volume moved by one step, within the slider's range.
    function stepped(volume, direction) {
        return Math.max(0, Math.min(100, Math.round(volume) + direction * volumeStep))
    }
}
