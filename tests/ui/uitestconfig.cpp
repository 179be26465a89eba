#include "uitestconfig.h"

#include "testlog.h"

#include <QJsonDocument>
#include <QStringList>

namespace UiTestConfig {

// The entry names its secret only by reference. The value itself is added by root, so a session
// written without root has nothing behind its secret_ref.
QJsonObject session(const QString &id, const QString &name, const QString &group, const QString &host,
                    int port, const QString &user, const QString &secretRef)
{
    return QJsonObject{
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name },
        { QStringLiteral("group"), group },
        { QStringLiteral("host"), host },
        { QStringLiteral("port"), port },
        { QStringLiteral("username"), user },
        { QStringLiteral("auth"), QJsonObject{ { QStringLiteral("type"), QStringLiteral("password") },
                                               { QStringLiteral("secret_ref"), secretRef } } },
    };
}

QJsonObject keySession(const QString &id, const QString &name, const QString &group, const QString &host,
                       int port, const QString &user, const QString &keyRef)
{
    // The empty secret reference is a throwaway: insert replaces the whole auth object, so no
    // secret_ref stays beside key_ref.
    QJsonObject entry = session(id, name, group, host, port, user, QString());
    entry.insert(QStringLiteral("auth"), QJsonObject{ { QStringLiteral("type"), QStringLiteral("key") },
                                                      { QStringLiteral("key_ref"), keyRef } });
    return entry;
}

QJsonObject settings(bool logging, bool toolbar, const QString &theme)
{
    return QJsonObject{
        { QStringLiteral("appearance"), QJsonObject{ { QStringLiteral("app_theme"), theme } } },
        { QStringLiteral("diagnostics"), QJsonObject{ { QStringLiteral("logging_enabled"), logging } } },
        { QStringLiteral("behavior"), QJsonObject{ { QStringLiteral("show_quick_toolbar"), toolbar } } },
    };
}

QJsonObject root(const QJsonArray &sessions, const QJsonObject &settingsObject, const QString &password,
                 const QString &keyText)
{
    // Secrets are keyed by reference, so sessions sharing one reference end up with one item,
    // written by the last of them. An auth type other than "key" is handled as a password.
    QJsonObject items;
    for (const QJsonValue &value : sessions) {
        const QJsonObject auth = value.toObject().value(QStringLiteral("auth")).toObject();
        const bool key = auth.value(QStringLiteral("type")).toString() == QLatin1String("key");
        const QString ref = auth.value(key ? QStringLiteral("key_ref") : QStringLiteral("secret_ref")).toString();
        items.insert(ref, QJsonObject{ { QStringLiteral("type"), key ? QStringLiteral("private_key")
                                                                     : QStringLiteral("password") },
                                       { QStringLiteral("value"), key ? keyText : password } });
    }
    QJsonObject rootObject{
        { QStringLiteral("app"), QJsonObject{ { QStringLiteral("name"), QStringLiteral("Korvex") },
                                              { QStringLiteral("config_version"), 1 } } },
        { QStringLiteral("sessions"), sessions },
        { QStringLiteral("secrets"), QJsonObject{ { QStringLiteral("mode"), QStringLiteral("plain-v1") },
                                                  { QStringLiteral("items"), items } } },
    };
    // Empty settings leave the section out altogether instead of writing an empty object, which
    // gives a document with no "settings" key.
    if (!settingsObject.isEmpty())
        rootObject.insert(QStringLiteral("settings"), settingsObject);
    return rootObject;
}

void writeRoot(const QString &path, const QJsonObject &rootObject)
{
    writeFile(path, QJsonDocument(rootObject).toJson(QJsonDocument::Indented));
}

QStringList logMessages()
{
    QStringList messages;
    for (const QString &line : TestLog::todayLines()) {
        // "yyyy-MM-dd HH:mm:ss.zzz - LEVEL - message"
        const int first = line.indexOf(QStringLiteral(" - "));
        const int second = first < 0 ? -1 : line.indexOf(QStringLiteral(" - "), first + 3);
        if (second >= 0)
            messages << line.mid(second + 3);
    }
    return messages;
}

} // namespace UiTestConfig
