// Minimal main window until the full window lands: it carries the root contract's
// names (the nerlo_ functions, mute()/unmute(), usingNativePlayer) and nothing else.
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    id: root
    visible: true
    width: 1024
    height: 640
    title: qsTr("Nerlo")
    color: "black"

    property bool usingNativePlayer: false

    signal mute()
    signal unmute()

    function nerlo_update_statistics(audio0, audio1, video0, video1) {}
}
