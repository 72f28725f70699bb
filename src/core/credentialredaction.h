// Log texts without the passwords of the web addresses in them: the user
// information of an http or https address ("user:secret@"), written plainly or
// percent-encoded inside another URL's query (as a launch URL carries its
// endpoints), is replaced by "***@". Everything else stays as it was, so a log
// line still names the server and the path it is about.
//
// Threading: none; pure functions, callable from any thread.
#pragma once

#include <QString>

namespace CredentialRedaction {

QString redacted(const QString& text);

} // namespace CredentialRedaction
