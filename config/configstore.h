#pragma once

#include "config/appsettings.h"
#include "config/confighealth.h"
#include "config/configpreview.h"
#include "config/knownhostcheck.h"
#include "config/sessionrecord.h"

#include <QByteArray>
#include <QFileInfoList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// The one access path to korvex.json. Holds no state: every call reads the
// file from disk and every change writes the whole file back atomically.
// Message out-parameters are optional (may be null).
class ConfigStore
{
public:
    // Location and raw access
    QString configDirectory() const;
    QString configFilePath() const;
    bool isValidJsonObjectFile(const QString &path) const;
    bool readRoot(QJsonObject *root, QString *message = nullptr) const;
    void applyDefaults(QJsonObject *root) const;
    bool writeRoot(const QJsonObject &root, QString *message = nullptr) const;
    bool writeRootWithoutBackup(const QJsonObject &root, QString *message = nullptr) const;
    bool backupBeforeSave(const QJsonObject &newRoot, QString *message = nullptr) const;
    bool pruneBackups(int keep, QString *message = nullptr) const;

    // Saved sessions
    QList<SessionRecord> loadSessions(QString *message = nullptr) const;
    bool loadSession(const QString &id, SessionRecord *session, QString *message = nullptr) const;
    static QString makeSessionId(const QString &name, const QString &host, int port, const QString &username);
    QString uniqueSessionId(const QString &baseId, const QString &excludeId = QString(),
                            QString *message = nullptr) const;
    QList<SessionRecord> findSessionsByEndpoint(const QString &host, int port, const QString &username,
                                                const QString &excludeId = QString(),
                                                QString *message = nullptr) const;
    bool saveNewSession(const SessionRecord &session, const QString &secret, QString *message = nullptr,
                        bool *replaced = nullptr) const;
    bool updateSession(const QString &previousId, const SessionRecord &session, const QString &secret,
                       bool replaceSecret, QString *message = nullptr, bool *idChanged = nullptr) const;
    bool deleteSession(const QString &id, QString *message = nullptr, bool *removedSecret = nullptr,
                       QString *removedSecretRef = nullptr) const;
    bool loadSecret(const QString &ref, QString *value, QString *type = nullptr, QString *message = nullptr) const;

    // Application settings
    AppSettings loadSettings(QString *message = nullptr) const;
    bool saveSettings(const AppSettings &settings, QString *message = nullptr) const;

    // Health and preview
    ConfigHealth checkHealth() const;
    QStringList backupFileNames() const;
    ConfigPreview previewConfig(const QString &path) const;
    static QString jsonTypeName(const QJsonValue &value);

    // Restore, recovery and fresh configuration
    bool moveConfigAside(const QString &tag, QString *movedTo = nullptr, QString *error = nullptr) const;
    bool restoreLatestBackup(QString *error = nullptr, QString *restoredName = nullptr,
                             QString *movedTo = nullptr) const;
    bool recoverFromLatestBackup(QString *error = nullptr, QString *restoredName = nullptr,
                                 QString *movedTo = nullptr) const;
    bool createFreshConfig(QString *error = nullptr, QString *movedTo = nullptr) const;

    // Export and import
    bool exportConfig(const QString &targetPath, QString *error = nullptr) const;
    bool importConfig(const QString &sourcePath, QString *error = nullptr, QString *preImportBackup = nullptr) const;

    // Known hosts
    KnownHostCheck checkKnownHost(const QString &host, int port, const QString &keyType,
                                  const QString &fingerprint) const;
    bool saveKnownHost(const QString &host, int port, const QString &keyType, const QString &fingerprint,
                       QString *error = nullptr) const;
    bool backupBeforeKnownHostSave(const QJsonObject &newRoot, QString *error = nullptr) const;
    static QString knownHostKey(const QString &host, int port);
    static QJsonObject hostKeysOf(const QJsonObject &entry);
    static QString describeHostKeys(const QJsonObject &keys);

private:
    // Fills an optional text out-parameter.
    static void setText(QString *out, const QString &text);
    // The whole file, or false with the file's error text.
    static bool readWholeFile(const QString &path, QByteArray *bytes, QString *errorText);
    // Shared file steps: owner-only permissions and checked byte counts.
    enum class SaveFailure { None, Open, Commit };
    static SaveFailure saveFileOwnerOnly(const QString &path, const QByteArray &bytes, QString *errorText);
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorText);
    static bool copyFileOwnerOnly(const QString &source, const QString &target);
    // Creates a missing folder (with parents), the folder itself owner-only.
    static bool ensureFolder(const QString &path);
    // UTC "yyyyMMdd-HHmmss-zzz" for backup and aside names.
    static QString fileStamp();
    // UTC ISO 8601 to the second, for time members in the file.
    static QString isoNow();
    // QJsonDocument::fromJson, answered from memory when the bytes equal the
    // last ones parsed or written (a large file then costs one compare).
    static QJsonDocument parseJson(const QByteArray &bytes, QJsonParseError *error);
    static void rememberParsed(const QByteArray &bytes, const QJsonObject &root);
    // Regular files matching "korvex.json.bak-*", newest first.
    QFileInfoList backupFiles() const;
    // Copies the active file to a new rotating backup and prunes; false with
    // the backup path in *failedPath when the copy fails.
    bool makeRotatingBackup(const QJsonObject &newRoot, QString *failedPath, QString *message) const;
    // Restore steps: the newest backup that holds a JSON object; putting a
    // moved-aside file back after a failed replacement.
    bool chooseLatestBackup(QString *backupPath, QString *error) const;
    QString putAsideFileBack(const QString &movedTo) const;
    bool restoreBackupInPlace(const QString &asideTag, QString *error, QString *restoredName,
                              QString *movedTo) const;
    bool writeRootFile(const QJsonObject &root, bool withBackup, QString *message) const;
    // Writes the root as indented JSON through a save file, owner-only.
    bool saveRootOwnerOnly(const QJsonObject &root, QString *message) const;
};
