// What the window lets in from a link: which addresses a web panel shows, which
// clicked links go to the desktop's browser, which logo the strip shows; and the
// form in which an address is written to the log.
// A link may come from any web page the user visits, so everything not named
// here as allowed is refused. Addresses are read as text; the scheme is the
// text's own, never one guessed after resolving it against a document.
.pragma library

// A value from outside as text; nothing at all is "".
function text(value) {
    return value === undefined || value === null ? "" : String(value)
}

// The scheme of an absolute address in lower case; "" for anything else (a
// relative path, a leading blank).
function scheme(address) {
    var match = /^([A-Za-z][A-Za-z0-9+.\-]*):/.exec(text(address))
    return match ? match[1].toLowerCase() : ""
}

// An http or https address with a host.
function isWebAddress(address) {
    return /^https?:\/\/[^\/?#\s]/i.test(text(address))
}

// The empty page, which a frame may hold before its own.
function isBlank(address) {
    return /^about:blank(#.*)?$/i.test(text(address))
}

// A page a panel shows: the web's own pages, the empty page, and in a frame of
// the page the frame's inline document. Local files, data:, javascript:, qrc:,
// chrome:, view-source:, blob: and every other scheme are refused.
function panelShows(address, mainFrame) {
    if (isWebAddress(address) || isBlank(address))
        return true
    return mainFrame === false && /^about:srcdoc$/i.test(text(address))
}

function decoded(piece) {
    try {
        return decodeURIComponent(piece)
    } catch (error) {
        return piece
    }
}

// The items of the address's query, in order, each { key, value } decoded; the
// path and the fragment are not part of it.
function queryItems(address) {
    var rest = text(address)
    var hash = rest.indexOf("#")
    if (hash >= 0)
        rest = rest.substring(0, hash)
    var question = rest.indexOf("?")
    if (question < 0)
        return []
    var items = []
    var pieces = rest.substring(question + 1).split("&")
    for (var i = 0; i < pieces.length; ++i) {
        if (pieces[i] === "")
            continue
        var equals = pieces[i].indexOf("=")
        items.push({
            key: decoded(equals < 0 ? pieces[i] : pieces[i].substring(0, equals)),
            value: equals < 0 ? "" : decoded(pieces[i].substring(equals + 1))
        })
    }
    return items
}

// A link the page marks for the desktop's browser: an http or https address whose
// query has the item NERLO_EXTERNAL with the value 1.
function opensExternally(address) {
    if (!isWebAddress(address))
        return false
    var items = queryItems(address)
    for (var i = 0; i < items.length; ++i) {
        if (items[i].key === "NERLO_EXTERNAL" && items[i].value === "1")
            return true
    }
    return false
}

// The image the logo strip loads for a logo value, or "" when it is refused: a
// built-in logo by its name ("images/logo_aurora_health.png", also written
// "./images/..." or "qrc:/images/..."), always taken from the program's own
// resources, or an https address.
function logoSource(value) {
    var logo = text(value)
    var builtIn = /^(?:\.\/|qrc:\/(?:\/\/)?)?images\/([A-Za-z0-9_]+)\.png$/.exec(logo)
    if (builtIn)
        return "qrc:/images/" + builtIn[1] + ".png"
    return /^https:\/\/[^\/?#\s]/i.test(logo) ? logo : ""
}

// The text for the log: the user information of every address in it
// ("user:secret@"), written plainly or percent-encoded, becomes "***@", as the
// program's own log lines have it. The greedy run up to the last "@" of the
// authority keeps an escaped "@" inside the user information from ending it early.
function redacted(value) {
    return text(value).replace(
        /([A-Za-z][A-Za-z0-9+.\-]*(?::|%3A)(?:\/\/|%2F%2F))(?:[^\/?#%\s]|%(?!2F|3F|23)[0-9A-F]{2})*(?:@|%40)/gi,
        "$1***@")
}
