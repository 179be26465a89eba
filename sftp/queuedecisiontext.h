#pragma once

#include <QString>
#include <QtGlobal>

// Texts of the overwrite questions.

// Four lines: the title, "Path: ", "Size: " with the short and the exact
// size, "Modified: " ("(unknown)" when blank).
QString describeFileBlock(const QString &title, const QString &path, quint64 sizeBytes, const QString &modified);
// The four texts separated by one blank line each.
QString joinTextBlocks(const QString &a, const QString &b, const QString &c, const QString &d);
