#pragma once

#include <QString>

struct ConfigPreview;

// A configuration preview as the report shown before an export or import,
// headed "<label>: <path>".
QString configPreviewReport(const ConfigPreview &preview, const QString &label);
// The same counts as one diagnostic log line.
QString configPreviewSummary(const ConfigPreview &preview);
// "YES" or "NO".
QString yesNoText(bool value);
