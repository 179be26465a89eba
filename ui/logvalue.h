#pragma once

#include <QString>

// A session name or path as it may stand in one log line: line feeds,
// carriage returns and tabs become spaces, so a value cannot forge lines.
QString singleLineLogValue(const QString &value);
