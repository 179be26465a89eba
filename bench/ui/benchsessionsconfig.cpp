/*
 * Prepares the process and the disk for a benchmark run: it redirects folders through environment
 * variables, sets the application's identity and writes a generated configuration file. The
 * functions share no variables and meet only in process-wide state. On Linux QStandardPaths builds
 * the configuration path from both the environment and the application names, so both must be set
 * before that path is asked for.
 */
#include "benchsessionsconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

void useBenchFolders(const QTemporaryDir &root)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("LOCALAPPDATA", QFile::encodeName(root.filePath(QStringLiteral("localappdata"))));
    qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    QDir().mkpath(root.filePath(QStringLiteral("home")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void nameBenchApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Korvex"));
    QCoreApplication::setOrganizationName(QStringLiteral("Morlane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("dev 0.1.8.9"));
}

bool writeBenchSessionsConfig(const QString &path, int sessionCount)
{
    QJsonArray sessions;
    QJsonObject items;
    for (int i = 0; i < sessionCount; ++i) {
        const QString id = QStringLiteral("session-%1").arg(i);
        // Has the same form that ConfigStore builds for a password session, so session-7 points at
        // "secret-session-7-password".
        const QString ref = QStringLiteral("secret-") + id + QStringLiteral("-password");
        // The index is spread over three octets, which keeps the hosts distinct: i = 70000 gives
        // 70000 / 65536 = 1, 273 % 256 = 17 and 70000 % 256 = 112, so 10.1.17.112.
        sessions.append(QJsonObject{
            { QStringLiteral("id"), id },
            { QStringLiteral("name"), QStringLiteral("server %1").arg(i) },
            { QStringLiteral("group"), QStringLiteral("group %1").arg(i % 50) },
            { QStringLiteral("host"), QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256) },
            { QStringLiteral("port"), 22 },
            { QStringLiteral("username"), QStringLiteral("ops") },
            { QStringLiteral("auth"), QJsonObject{ { QStringLiteral("type"), QStringLiteral("password") },
                                                   { QStringLiteral("secret_ref"), ref } } },
        });
        items.insert(ref, QJsonObject{ { QStringLiteral("type"), QStringLiteral("password") },
                                       { QStringLiteral("value"), QStringLiteral("pw%1").arg(i) } });
    }
    const QJsonObject root{
        { QStringLiteral("sessions"), sessions },
        { QStringLiteral("secrets"), QJsonObject{ { QStringLiteral("mode"), QStringLiteral("plain-v1") },
                                                  { QStringLiteral("items"), items } } },
    };
    // The result is not looked at here; a folder that could not be created shows up as a failed
    // open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) > 0;
}
