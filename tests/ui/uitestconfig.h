#pragma once

#include "testfiles.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Hand-written korvex.json contents for the window tests.
namespace UiTestConfig {

QJsonObject session(const QString &id, const QString &name, const QString &group, const QString &host,
                    int port, const QString &user, const QString &secretRef);
// A private-key session referring to keyRef.
QJsonObject keySession(const QString &id, const QString &name, const QString &group, const QString &host,
                       int port, const QString &user, const QString &keyRef);
// Settings with logging and the quick toolbar as given, theme as given.
QJsonObject settings(bool logging, bool toolbar, const QString &theme = QStringLiteral("system"));
// A root with these sessions and a secret for each: a password session's
// item holds the password, a key session's item the key text.
QJsonObject root(const QJsonArray &sessions, const QJsonObject &settings = QJsonObject(),
                 const QString &password = QStringLiteral("pw"), const QString &keyText = QString());

// Whole-file writes and reads, shared with the other suites.
using TestFiles::readFile;
using TestFiles::writeFile;
void writeRoot(const QString &path, const QJsonObject &root);

// Message texts of the diagnostic log file of today, in order.
QStringList logMessages();

} // namespace UiTestConfig
