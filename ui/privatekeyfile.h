#pragma once

#include <QString>

// Reads a private-key file whose content is to be saved as a session's
// secret. A leading "~/" means the home folder. Read in text mode, so CRLF
// line ends are stored as LF. False with the file's error text when it
// cannot be opened.
bool readPrivateKeyFile(const QString &path, QString *text, QString *errorText);
