#include "core/credentialredaction.h"

#include <QRegularExpression>

namespace CredentialRedaction {

QString redacted(const QString& text)
{
    // The scheme and "://", plain or percent-encoded, then everything up to the
    // last "@" (or %40) before the end of the authority: "/", "?", "#" (plain or
    // encoded) or a blank. Greedy on purpose: an "@" escaped inside the user
    // information, in whichever of the two forms, cannot end the redaction early.
    static const QRegularExpression userInfo(
        QStringLiteral("(https?(?::|%3A)(?://|%2F%2F))"
                       "(?:[^/?#%\\s]|%(?!2F|3F|23)[0-9A-F]{2})*(?:@|%40)"),
        QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1***@"));
    return result;
}

} // namespace CredentialRedaction
