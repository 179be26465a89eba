#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Hand-written korvex.json contents for the window tests.
namespace UiTestConfig {

QJsonObject session(const QString &id, const QString &name, const QString &group, const QString &host,
                    int port, const QString &user, const QString &secretRef);
// Settings with logging and the quick toolbar as given, theme as given.
QJsonObject settings(bool logging, bool toolbar, const QString &theme = QStringLiteral("system"));
// A root with these sessions, each with a password secret "secret-<id>-password".
QJsonObject root(const QJsonArray &sessions, const QJsonObject &settings = QJsonObject(),
                 const QString &password = QStringLiteral("pw"));

void writeFile(const QString &path, const QByteArray &bytes);
void writeRoot(const QString &path, const QJsonObject &root);
QByteArray readFile(const QString &path);

// Message texts of the diagnostic log file of today, in order.
QStringList logMessages();

} // namespace UiTestConfig
