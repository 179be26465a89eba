#pragma once

#include <QString>

// Values in the file manager's log lines: session names, paths and server
// texts may hold line breaks that would forge log lines.

// CR, LF and TAB become one space each; over 512 characters, the first 509
// followed by "...".
QString singleLineLogText(const QString &text);

// singleLineLogText between double quotes (quotes inside are not escaped).
QString quotedLogValue(const QString &text);
