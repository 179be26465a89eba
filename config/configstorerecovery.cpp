/*
 * Examines config files and replaces the active korvex.json with a backup, an import or fresh
 * defaults. checkHealth is the gate: restoreLatestBackup, exportConfig and importConfig stop when
 * it reports a problem, while recoverFromLatestBackup and createFreshConfig skip it, since a
 * damaged file is their reason to run. Restore, recovery and fresh creation move the old file
 * aside first, write the new one, and try to put the old one back if that write fails. Import
 * instead copies the active file to a backup and lets the write replace it.
 */
#include "config/configstore.h"

#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace {

constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

const QString activeFileName = QStringLiteral("korvex.json");

// exists() follows a symbolic link and is false for a broken one, so the second test is needed: a
// name held by a dangling link still counts as taken.
bool pathTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// base, then base + "-2", "-3", ... until the name is free.
QString firstFreeName(const QString &base)
{
    QString candidate = base;
    for (int n = 2; pathTaken(candidate); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

// Joins Qt's message and the byte offset, as in "unterminated object at offset 17." The full stop
// is part of the text, so callers add nothing after it.
QString parseErrorText(const QJsonParseError &error)
{
    return error.errorString() + QStringLiteral(" at offset ") + QString::number(error.offset) + QLatin1Char('.');
}

// A whole number in decimal, as it is whatever its size; "0" for a fraction.
// The reader keeps a whole number of 64 bits exact, beyond a double's 53.
QString wholeNumberText(const QJsonValue &number)
{
    const QCborValue value = QCborValue::fromJsonValue(number);
    if (value.isInteger())
        return QString::number(value.toInteger());
    // A whole number too large for 64 bits arrives here as a double. 1e20 prints as
    // 100000000000000000000, because the 'f' format has no exponent form; 2.5 differs from its
    // truncated value 2 and gives "0".
    const double real = value.toDouble();
    return std::trunc(real) == real ? QString::number(real, 'f', QLocale::FloatingPointShortest)
                                    : QStringLiteral("0");
}

} // namespace

QString ConfigStore::jsonTypeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Null:
        return QStringLiteral("null");
    // An absent key reads as Undefined, so a caller may pass the result of QJsonObject::value()
    // without first testing for the key.
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

QStringList ConfigStore::backupFileNames() const
{
    QStringList names;
    for (const QFileInfo &info : backupFiles())
        names << info.fileName();
    return names;
}

// Tests from the outside in (existence, reading, parsing, root type) and sets each flag once its
// test passes, so after a failure the flags show how far the file got. The first failure fills
// title and details and ends the check. It only reads; nothing is repaired or created.
ConfigHealth ConfigStore::checkHealth() const
{
    ConfigHealth health;
    health.configFilePath = configFilePath();
    health.configDirectory = configDirectory();
    health.backupFiles = backupFileNames();

    // No file yet is a normal state, not a problem. The other three flags are set so that a
    // missing file does not look damaged, which means a caller that needs a real file must test
    // exists as well, as exportConfig does.
    if (!QFileInfo::exists(health.configFilePath)) {
        health.readable = true;
        health.jsonValid = true;
        health.rootIsObject = true;
        return health;
    }
    health.exists = true;

    QByteArray bytes;
    QString readError;
    if (!readWholeFile(health.configFilePath, &bytes, &readError)) {
        health.hasProblem = true;
        health.title = QStringLiteral("Config file cannot be read");
        health.details = QStringLiteral("Korvex could not read the config file. It will not be overwritten automatically.\n\nError: ")
            + readError;
        return health;
    }
    health.readable = true;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        health.hasProblem = true;
        health.title = QStringLiteral("Config JSON is invalid");
        health.details = QStringLiteral("Korvex found an invalid korvex.json file. It will not be overwritten automatically.\n\nParse error: ")
            + parseErrorText(parseError);
        return health;
    }
    health.jsonValid = true;

    if (document.isObject()) {
        health.rootIsObject = true;
    } else {
        health.hasProblem = true;
        health.title = QStringLiteral("Config JSON is not an object");
        health.details = QStringLiteral("Korvex expected the root of korvex.json to be a JSON object. It will not be overwritten automatically.");
    }
    return health;
}

// Describes a config file without changing it. A file that cannot be used as a JSON object ends
// the preview at once with hasError. A section that is missing or has the wrong type only adds a
// warning or leaves a flag unset, and the remaining sections are still examined.
ConfigPreview ConfigStore::previewConfig(const QString &path) const
{
    ConfigPreview preview;
    preview.path = path.trimmed();
    if (preview.path.isEmpty()) {
        preview.hasError = true;
        preview.error = QStringLiteral("Config preview path is empty.");
        return preview;
    }

    const QFileInfo info(preview.path);
    preview.exists = info.exists();
    preview.fileSize = preview.exists ? info.size() : 0;
    // A folder passes the existence test but not isFile(), so a preview can carry exists together
    // with an error.
    if (!preview.exists || !info.isFile()) {
        preview.hasError = true;
        preview.error = QStringLiteral("Config file does not exist or is not a regular file: ") + preview.path;
        return preview;
    }

    QByteArray bytes;
    QString readError;
    if (!readWholeFile(preview.path, &bytes, &readError)) {
        preview.hasError = true;
        preview.error = QStringLiteral("Could not read config file: ") + readError;
        return preview;
    }
    preview.readable = true;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        preview.hasError = true;
        preview.error = QStringLiteral("Config file is not valid JSON: ") + parseErrorText(parseError);
        return preview;
    }
    preview.jsonValid = true;

    if (!document.isObject()) {
        preview.hasError = true;
        preview.error = QStringLiteral("Config file root must be a JSON object. Current root is ")
            + (document.isArray() ? QStringLiteral("array") : QStringLiteral("null")) + QLatin1Char('.');
        return preview;
    }
    preview.rootIsObject = true;
    const QJsonObject root = document.object();

    const QJsonValue app = root.value(QLatin1String("app"));
    if (app.isObject() && app.toObject().contains(QLatin1String("config_version"))) {
        const QJsonValue version = app.toObject().value(QLatin1String("config_version"));
        // The number 3 and the string "3" both give "3". A version of another type leaves
        // configVersion as it was, without a warning.
        if (version.isDouble())
            preview.configVersion = wholeNumberText(version);
        else if (version.isString())
            preview.configVersion = version.toString();
    }

    preview.hasSettings = root.value(QLatin1String("settings")).isObject();
    preview.hasMetadata = root.value(QLatin1String("metadata")).isObject();

    const QJsonValue sessions = root.value(QLatin1String("sessions"));
    if (sessions.isArray())
        preview.sessionCount = int(sessions.toArray().size());
    else if (sessions.isUndefined())
        preview.warnings << QStringLiteral("sessions section is missing.");
    else
        preview.warnings << QStringLiteral("sessions is ") + jsonTypeName(sessions) + QStringLiteral(", expected array.");

    const QJsonValue knownHosts = root.value(QLatin1String("known_hosts"));
    if (knownHosts.isObject()) {
        const QJsonObject hosts = knownHosts.toObject();
        // Counts each member, even one whose value is not an object; such a member adds a host but
        // no keys.
        preview.knownHostCount = int(hosts.size());
        for (auto it = hosts.constBegin(); it != hosts.constEnd(); ++it) {
            if (!it.value().isObject())
                continue;
            const QJsonObject entry = it.value().toObject();
            const QJsonValue keys = entry.value(QLatin1String("keys"));
            // A host entry has either a keys object or a single fingerprint placed directly in it.
            // One host with two keys and one with a bare fingerprint give 2 hosts and 3 keys. If
            // an entry has both forms, only the keys object counts, so its keys are not counted
            // twice.
            if (keys.isObject())
                preview.knownHostKeyCount += int(keys.toObject().size());
            else if (entry.contains(QLatin1String("fingerprint")))
                preview.knownHostKeyCount += 1;
        }
    } else if (knownHosts.isUndefined()) {
        preview.warnings << QStringLiteral("known_hosts section is missing.");
    } else {
        preview.warnings << QStringLiteral("known_hosts is ") + jsonTypeName(knownHosts) + QStringLiteral(", expected object.");
    }

    const QJsonValue secrets = root.value(QLatin1String("secrets"));
    if (secrets.isObject()) {
        const QJsonObject secretsObject = secrets.toObject();
        const QJsonValue mode = secretsObject.value(QLatin1String("mode"));
        preview.secretsMode = mode.isString() ? mode.toString() : QStringLiteral("<missing>");
        const QJsonValue items = secretsObject.value(QLatin1String("items"));
        if (items.isObject()) {
            const QJsonObject itemsObject = items.toObject();
            preview.secretCount = int(itemsObject.size());
            for (auto it = itemsObject.constBegin(); it != itemsObject.constEnd(); ++it) {
                if (!it.value().isObject())
                    continue;
                const QJsonObject item = it.value().toObject();
                // Case and outer spaces are ignored. An item with another type, or none, is
                // counted in secretCount alone, so the two specific counts may add up to less than
                // the total.
                const QString type = item.value(QLatin1String("type")).toString().trimmed().toLower();
                if (type == QLatin1String("password"))
                    ++preview.passwordSecretCount;
                else if (type == QLatin1String("private-key") || type == QLatin1String("private_key"))
                    ++preview.privateKeySecretCount;
                // A string value marks the file as holding plaintext whatever the mode says, so a
                // wrong or missing mode does not hide it.
                if (item.value(QLatin1String("value")).isString())
                    preview.hasPlaintextSecrets = true;
            }
        } else if (!items.isUndefined()) {
            preview.warnings << QStringLiteral("secrets.items is ") + jsonTypeName(items) + QStringLiteral(", expected object.");
        }
    } else if (secrets.isUndefined()) {
        preview.secretsMode = QStringLiteral("<missing>");
        preview.warnings << QStringLiteral("secrets section is missing.");
    } else {
        preview.secretsMode = QStringLiteral("<invalid>");
        preview.warnings << QStringLiteral("secrets is ") + jsonTypeName(secrets) + QStringLiteral(", expected object.");
    }

    // With this mode a single item is enough for the flag and the warning, even if the item has no
    // string value. With no items there is nothing to warn about. Under another mode the loop
    // above may have set the flag, but this warning is not added.
    if (preview.secretsMode == QLatin1String("plain-v1") && preview.secretCount >= 1) {
        preview.hasPlaintextSecrets = true;
        preview.warnings << QStringLiteral("This config uses plain-v1 secrets. Saved passwords/private keys may be stored in plaintext.");
    }
    if (!preview.hasSettings)
        preview.warnings << QStringLiteral("settings section is missing or invalid; Korvex will recreate defaults on save.");
    if (!preview.hasMetadata)
        preview.warnings << QStringLiteral("metadata section is missing; Korvex will recreate metadata on import/save.");
    return preview;
}

// Frees the active path by renaming the file inside the config folder, or by copying and removing
// it when the rename fails. Success with an empty movedTo means there was nothing to move, and
// callers rely on that to know whether a file has to be put back.
bool ConfigStore::moveConfigAside(const QString &tag, QString *movedTo, QString *error) const
{
    setText(movedTo, QString());
    setText(error, QString());
    const QString activePath = configFilePath();
    // Tests for a taken name, not for a regular file, so a folder or broken link at the active
    // path is moved out of the way too.
    if (!pathTaken(activePath))
        return true;
    const QString folder = configDirectory();
    if (!ensureFolder(folder)) {
        setText(error, QStringLiteral("Could not create config directory: ") + QFileInfo(folder).absoluteFilePath());
        return false;
    }

    QString cleanTag = tag.trimmed();
    if (cleanTag.isEmpty())
        cleanTag = QStringLiteral("saved");
    // The tag "corrupt" gives "korvex.json.corrupt-" plus the time stamp, then "-2" if that name
    // is taken. With the tags used in the code below, the name does not match korvex.json.bak-*,
    // so a file moved aside is not picked later as a backup.
    const QString target = firstFreeName(QDir(folder).filePath(activeFileName + QLatin1Char('.') + cleanTag + QLatin1Char('-') + fileStamp()));

    if (QDir().rename(activePath, target)) {
        // A rename keeps the file's old permissions, so they are narrowed here. Folders are left
        // out because without the execute bit their owner could no longer enter them.
        if (QFileInfo(target).isFile())
            QFile::setPermissions(target, ownerOnlyFile);
        setText(movedTo, target);
        return true;
    }
    if (!copyFileOwnerOnly(activePath, target)) {
        setText(error, QStringLiteral("Could not move corrupt config aside to: ") + target);
        return false;
    }
    // Success promises a free active path. If the original cannot be removed, the call fails with
    // movedTo empty; the active file is still in place and the copy stays at the target.
    if (!QFile::remove(activePath)) {
        setText(error, QStringLiteral("Copied corrupt config aside but could not remove original: ") + activePath);
        return false;
    }
    setText(movedTo, target);
    return true;
}

// Takes the first usable file from newest to oldest, so a damaged newest backup is passed over for
// an older good one. backupPath must not be null and is written only on success. The error text
// tells having no backups apart from having only unusable ones.
bool ConfigStore::chooseLatestBackup(QString *backupPath, QString *error) const
{
    const QFileInfoList candidates = backupFiles();
    for (const QFileInfo &candidate : candidates) {
        if (isValidJsonObjectFile(candidate.absoluteFilePath())) {
            *backupPath = candidate.absoluteFilePath();
            return true;
        }
    }
    setText(error, candidates.isEmpty() ? QStringLiteral("No korvex.json.bak-* backup files were found.")
                                        : QStringLiteral("Backup files were found, but none of them contain a valid JSON object."));
    return false;
}

// Puts a file moved aside back when what should replace it failed, and says
// where the old file is now.
QString ConfigStore::putAsideFileBack(const QString &movedTo) const
{
    // Nothing was moved, so the user still has whatever was there before.
    if (movedTo.isEmpty())
        return QString();
    const QString activePath = configFilePath();
    // Renames only when the active path is free, so a file that stands there by now is not
    // replaced. Both texts begin with a full stop because callers append them to an unfinished
    // sentence.
    if (!pathTaken(activePath) && QDir().rename(movedTo, activePath))
        return QStringLiteral(". The previous korvex.json was put back in place.");
    return QStringLiteral(". The previous korvex.json is kept at: ") + movedTo;
}

// Shared by restore and recovery, which differ in the health check and the aside tag. The backup's
// bytes are written back unchanged, with no defaults or metadata added. restoredName and movedTo
// are set only on success, so both callers clear them first.
bool ConfigStore::restoreBackupInPlace(const QString &asideTag, QString *error, QString *restoredName, QString *movedTo) const
{
    const QString folder = configDirectory();
    if (!QFileInfo(folder).isDir()) {
        setText(error, QStringLiteral("Config directory does not exist: ") + folder);
        return false;
    }
    QString backupPath;
    if (!chooseLatestBackup(&backupPath, error))
        return false;
    const QString backupName = QFileInfo(backupPath).fileName();
    QByteArray bytes;
    QString readError;
    // The backup is read into memory before the active file is moved, so an unreadable backup
    // leaves the current config where it was.
    if (!readWholeFile(backupPath, &bytes, &readError)) {
        setText(error, QStringLiteral("Could not restore backup: ") + backupName);
        return false;
    }

    QString asidePath;
    if (!moveConfigAside(asideTag, &asidePath, error))
        return false;
    // Written under a temporary name and renamed into place, so the active
    // path never holds a partial copy.
    QString writeError;
    if (!writeFileAtomically(configFilePath(), bytes, &writeError)) {
        // This line also does the undo: putAsideFileBack renames the old file back while the
        // message is being built. It runs even when error is null, so it must stay if the text is
        // ever changed.
        setText(error, QStringLiteral("Could not restore backup: ") + backupName + putAsideFileBack(asidePath));
        return false;
    }
    setText(restoredName, backupName);
    setText(movedTo, asidePath);
    return true;
}

bool ConfigStore::restoreLatestBackup(QString *error, QString *restoredName, QString *movedTo) const
{
    setText(error, QString());
    setText(restoredName, QString());
    setText(movedTo, QString());
    const ConfigHealth health = checkHealth();
    // A damaged file is left to recoverFromLatestBackup, which tags the old copy "corrupt" instead
    // of "pre-restore". A missing korvex.json is no problem to checkHealth, so a restore still
    // works then and movedTo stays empty.
    if (health.hasProblem) {
        setText(error, QStringLiteral("The current korvex.json has a problem. Use the startup recovery dialog before restoring from the File menu. ")
                           + health.details);
        return false;
    }
    return restoreBackupInPlace(QStringLiteral("pre-restore"), error, restoredName, movedTo);
}

bool ConfigStore::recoverFromLatestBackup(QString *error, QString *restoredName, QString *movedTo) const
{
    setText(error, QString());
    setText(restoredName, QString());
    setText(movedTo, QString());
    return restoreBackupInPlace(QStringLiteral("corrupt"), error, restoredName, movedTo);
}

// Starts again from defaults and keeps the old file under an aside name. movedTo is written only
// on success; after a failed write, the error text says where the old file is.
bool ConfigStore::createFreshConfig(QString *error, QString *movedTo) const
{
    setText(error, QString());
    QString asidePath;
    if (!moveConfigAside(QStringLiteral("corrupt"), &asidePath, error))
        return false;

    QJsonObject root;
    applyDefaults(&root);
    // toObject() returns a copy, so the changed metadata has to be inserted into the root again
    // below; without that the recovery notes would be lost.
    QJsonObject metadata = root.value(QLatin1String("metadata")).toObject();
    metadata.insert(QLatin1String("last_recovery_action"), QStringLiteral("created_fresh_config"));
    metadata.insert(QLatin1String("last_recovery_at"), isoNow());
    if (!asidePath.isEmpty())
        metadata.insert(QLatin1String("previous_config_moved_to"), asidePath);
    root.insert(QLatin1String("metadata"), metadata);

    QString writeError;
    // The active path has just been freed, so there is no file left for a rotating backup to copy.
    if (!writeRootWithoutBackup(root, &writeError)) {
        setText(error, writeError + putAsideFileBack(asidePath));
        return false;
    }
    setText(movedTo, asidePath);
    return true;
}

// Writes out the active file byte for byte, so the export keeps its formatting and contains the
// saved secrets exactly as they are stored.
bool ConfigStore::exportConfig(const QString &targetPath, QString *error) const
{
    setText(error, QString());
    const QString target = targetPath.trimmed();
    if (target.isEmpty()) {
        setText(error, QStringLiteral("Export target path is empty."));
        return false;
    }
    const ConfigHealth health = checkHealth();
    if (!health.exists) {
        setText(error, QStringLiteral("There is no korvex.json file to export yet."));
        return false;
    }
    if (health.hasProblem) {
        setText(error, QStringLiteral("The current korvex.json has a problem and will not be exported automatically. ") + health.details);
        return false;
    }

    const QFileInfo targetInfo(target);
    const QFileInfo activeInfo(health.configFilePath);
    const QString targetCanonical = targetInfo.canonicalFilePath();
    // The cleaned absolute paths catch another spelling of the same path, such as one with "..",
    // and the canonical paths catch a symbolic link to the active file. A target that does not
    // exist yet has an empty canonical path, so that comparison is skipped for it.
    if (QDir::cleanPath(targetInfo.absoluteFilePath()) == QDir::cleanPath(activeInfo.absoluteFilePath())
        || (!targetCanonical.isEmpty() && targetCanonical == activeInfo.canonicalFilePath())) {
        setText(error, QStringLiteral("Export target is the active korvex.json file. Choose a different destination."));
        return false;
    }

    const QString targetFolder = targetInfo.absolutePath();
    if (!QFileInfo(targetFolder).isDir() && !QDir().mkpath(targetFolder)) {
        setText(error, QStringLiteral("Could not create export destination folder: ") + targetFolder);
        return false;
    }
    // The save file replaces an existing export only on commit, so a failed
    // export leaves it as it was; only something that is not a file blocks.
    if (pathTaken(target) && !targetInfo.isFile()) {
        setText(error, QStringLiteral("Could not replace existing export file: ") + target);
        return false;
    }
    QByteArray bytes;
    QString readError;
    QString writeError;
    // The write is not tried when the read fails, so an existing export is not replaced with empty
    // content.
    if (!readWholeFile(health.configFilePath, &bytes, &readError) || !writeFileAtomically(target, bytes, &writeError)) {
        setText(error, QStringLiteral("Could not export config to: ") + target);
        return false;
    }
    return true;
}

// Checks the source completely, then the health of the current file, before it changes anything on
// disk. A rejected import therefore leaves no new folder or backup behind.
bool ConfigStore::importConfig(const QString &sourcePath, QString *error, QString *preImportBackup) const
{
    setText(error, QString());
    setText(preImportBackup, QString());
    const QString source = sourcePath.trimmed();
    if (source.isEmpty()) {
        setText(error, QStringLiteral("Import source path is empty."));
        return false;
    }
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists() || !sourceInfo.isFile()) {
        setText(error, QStringLiteral("Import source does not exist: ") + source);
        return false;
    }
    const QString activePath = configFilePath();
    if (QDir::cleanPath(sourceInfo.absoluteFilePath()) == QDir::cleanPath(QFileInfo(activePath).absoluteFilePath())) {
        setText(error, QStringLiteral("Import source is already the active korvex.json file."));
        return false;
    }

    QByteArray bytes;
    QString readError;
    if (!readWholeFile(source, &bytes, &readError)) {
        setText(error, QStringLiteral("Could not read import file: ") + readError);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setText(error, QStringLiteral("Import file is not valid JSON: ") + parseErrorText(parseError));
        return false;
    }
    if (!document.isObject()) {
        setText(error, QStringLiteral("Import file must contain a JSON object at the root."));
        return false;
    }

    const ConfigHealth health = checkHealth();
    if (health.hasProblem) {
        setText(error, QStringLiteral("The current korvex.json has a problem. Use config recovery before importing a replacement. ")
                           + health.details);
        return false;
    }
    const QString folder = configDirectory();
    if (!ensureFolder(folder)) {
        setText(error, QStringLiteral("Could not create config directory: ") + QFileInfo(folder).absoluteFilePath());
        return false;
    }

    QString backupPath;
    // Without an active file there is nothing to save: backupPath stays empty, the metadata gets
    // no pre_import_backup, and the caller receives an empty path.
    if (QFileInfo(activePath).isFile()) {
        // This name matches korvex.json.bak-*, so pre-import copies appear among the backups and
        // can be chosen by a later restore.
        backupPath = firstFreeName(QDir(folder).filePath(QStringLiteral("korvex.json.bak-import-") + fileStamp()));
        if (!copyFileOwnerOnly(activePath, backupPath)) {
            setText(error, QStringLiteral("Could not create pre-import backup: ") + backupPath);
            return false;
        }
    }

    QJsonObject root = document.object();
    applyDefaults(&root);
    // toObject() gives an empty object when metadata has another type, so the inserts work for
    // such a file too and the result replaces the unusable value.
    QJsonObject metadata = root.value(QLatin1String("metadata")).toObject();
    metadata.insert(QLatin1String("last_imported_at"), isoNow());
    metadata.insert(QLatin1String("last_imported_from"), sourceInfo.absoluteFilePath());
    if (!backupPath.isEmpty())
        metadata.insert(QLatin1String("pre_import_backup"), backupPath);
    root.insert(QLatin1String("metadata"), metadata);

    // The copy made above already holds the old contents, so no rotating backup is requested. The
    // active file was not moved, so a failure has nothing to put back.
    if (!writeRootWithoutBackup(root, error))
        return false;
    setText(preImportBackup, backupPath);
    return true;
}
