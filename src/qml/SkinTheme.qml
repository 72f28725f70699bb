// What differs between the conferencing products the window imitates. One entry of
// the skin table is a whole look: the image set of the toolbar buttons, the colour
// of the toolbar and the video area, the width of the exit button and the accent
// colour of the volume slider. It also says which text colour reads on a ground.
import QtQuick 2.2

QtObject {
    // Colours and exit-button widths shared by the entries below.
    readonly property string zoomBlack: "#212121"
    readonly property string microsoftBlack: "#1d1d1d"
    readonly property string webexWhite: "#E9E9E9"
    readonly property string pureWhite: "#ffffff"
    readonly property int stdQuitButtonWidth: 51
    readonly property int zoomQuitButtonWidth: 60
    readonly property int microsoftQuitButtonWidth: 110

    // The image set in use; the toolbar's images and accent follow it.
    property string imagesPrefix: "zoom"
    readonly property var buttonImages: imageSet(imagesPrefix)
    readonly property color accent: accentFor(imagesPrefix)

    // In the order the refusal of an unknown name lists them.
    readonly property var skins: ({
        "zoom": {
            images: "zoom", toolbar: zoomBlack, quitWidth: zoomQuitButtonWidth,
            accent: "#2d8cff"
        },
        "microsoft": {
            images: "msteams", toolbar: microsoftBlack, quitWidth: microsoftQuitButtonWidth,
            accent: "#7f85f5"
        },
        "webex": {
            images: "webex_light", toolbar: webexWhite, quitWidth: stdQuitButtonWidth,
            accent: "#0a78cc"
        },
        "google": {
            images: "google", toolbar: pureWhite, quitWidth: stdQuitButtonWidth,
            accent: "#1a73e8"
        },
        "webcast": {
            images: "webex_light", toolbar: webexWhite, quitWidth: stdQuitButtonWidth,
            accent: "#0a78cc"
        }
    })

    // Names are exact: "Zoom" is no skin.
    function names() {
        return Object.keys(skins)
    }

    function has(name) {
        return names().indexOf(name) >= 0
    }

    // The entry of a skin, or undefined for a name that is none.
    function skin(name) {
        return has(name) ? skins[name] : undefined
    }

    // A toolbar image of a set: "./images/" prefix "_" button ".png", where button
    // may carry "_active" and "_highlighted"; relative to the documents.
    function image(prefix, button) {
        return "./images/" + prefix + "_" + button + ".png"
    }

    // Every toolbar image of a set, by the button and the form it shows.
    function imageSet(prefix) {
        return {
            quit: image(prefix, "end"), quitHover: image(prefix, "end_highlighted"),
            qa: image(prefix, "chat"), qaActive: image(prefix, "chat_active"),
            qaHover: image(prefix, "chat_highlighted"),
            qaActiveHover: image(prefix, "chat_active_highlighted"),
            cc: image(prefix, "cc"), ccActive: image(prefix, "cc_active"),
            ccHover: image(prefix, "cc_highlighted"),
            ccActiveHover: image(prefix, "cc_active_highlighted"),
            muted: image(prefix, "muted"), mutedHover: image(prefix, "muted_highlighted"),
            unmuted: image(prefix, "unmuted"), unmutedHover: image(prefix, "unmuted_highlighted")
        }
    }

    // How light a ground looks, from 0 for black to 1 for white, with the weights
    // the eye gives red, green and blue. Takes a colour or its name.
    function lightness(ground) {
        // A tint with nothing in it is the colour itself, made a colour value.
        var colour = Qt.tint(ground, "transparent")
        return colour.r * 0.299 + colour.g * 0.587 + colour.b * 0.114
    }

    // A text colour that reads on a ground: near black on a light one, white on a
    // dark one.
    function textColorOn(ground) {
        return lightness(ground) > 0.6 ? "#202020" : "#ffffff"
    }

    // The slider's accent follows the image set, so the set no skin selects gets
    // its family's colour too.
    function accentFor(prefix) {
        var known = names()
        for (var i = 0; i < known.length; ++i) {
            if (skins[known[i]].images === prefix)
                return skins[known[i]].accent
        }
        return prefix.indexOf("webex") === 0 ? skins.webex.accent : skins.zoom.accent
    }
}
