#include "core/credentialredaction.h"

#include <QRegularExpression>

namespace CredentialRedaction {

QString redacted(const QString& text)
{
    // Every log line passes here: most hold no address at all.
    if (!text.contains(QLatin1String("//")) &&
        !text.contains(QLatin1String("%2F"), Qt::CaseInsensitive))
        return text;

    // A scheme (RFC 3986 letters, digits, "+", "-", "."; bounded, so a long word
    // without a colon is given up after a few characters rather than rescanned
    // from each of its letters) and "://", plain or percent-encoded, then
    // everything up to the last "@" (or %40) before the end of the authority: "/",
    // "?", "#" (plain or encoded) or a blank. Greedy on purpose: an "@" escaped
    // inside the user information, in whichever of the two forms, cannot end the
    // redaction early. A scheme need not start a word: in "key%3Drtsp%3A%2F%2F…"
    // the letter before it is part of an escape.
    static const QRegularExpression userInfo(
        QStringLiteral("([a-z][a-z0-9+.\\-]{0,31}(?::|%3A)(?://|%2F%2F))"
                       "(?:[^/?#%\\s]|%(?!2F|3F|23)[0-9A-F]{2})*(?:@|%40)"),
        QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1***@"));
    return result;
}

} // namespace CredentialRedaction
