#pragma once

#include <QJsonObject>
#include <QString>

// The benchmarks' configuration: `count` password sessions "session-<i>"
// named "server <i>" in 50 groups, each with its own secret.
QJsonObject benchSessionRoot(int count);
bool writeBenchConfig(const QString &path, const QJsonObject &root);
