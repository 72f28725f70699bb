// Log texts without the passwords of the addresses in them: the user information
// of any address of the form "scheme://user:secret@host" (http, https, rtsp, rtmp,
// srt or any other scheme), written plainly or percent-encoded inside another
// URL's query (as a launch URL carries its endpoints), is replaced by "***@".
// Everything else stays as it was, so a log line still names the server and the
// path it is about. Redacting a text twice gives the same text as once.
//
// Threading: none; pure functions, callable from any thread.
#pragma once

#include <QString>

namespace CredentialRedaction {

QString redacted(const QString& text);

} // namespace CredentialRedaction
