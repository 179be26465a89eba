#include "config/configstore.h"

#include "config/canonicaljsonwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QString kFileName = QStringLiteral("korvex.json");
// backupFiles searches by this prefix, so backups made under a different one would no longer be
// listed or pruned.
const QString kBackupPrefix = QStringLiteral("korvex.json.bak-");
constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
// The owner's execute bit is what allows entering the folder; without it the files inside could
// not be opened.
constexpr QFile::Permissions kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

int clampInt(int value, int low, int high)
{
    return std::max(low, std::min(high, value));
}

// A number member counts only as an integral JSON number within 32 bits.
int intOr(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range is checked before the cast because converting a double that does not fit into int
    // is undefined behaviour. 22.0 passes as 22, while 22.5 and 3000000000 give the fallback.
    if (!std::isfinite(number) || std::floor(number) != number || number < INT_MIN || number > INT_MAX)
        return fallback;
    return static_cast<int>(number);
}

bool boolOr(const QJsonValue &value, bool fallback)
{
    return value.isBool() ? value.toBool() : fallback;
}

QString stringOr(const QJsonValue &value, const QString &fallback)
{
    return value.isString() ? value.toString() : fallback;
}

// Lower-cases the text and turns each run of other characters into one hyphen: " Web  Server #1 "
// becomes "-web-server-1-" and, with the edges removed, "web-server-1". Text without ASCII letters
// or digits gives an empty string, so callers need a fallback.
QString slug(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression edges(QStringLiteral("^-+|-+$"));
    QString result = text.toLower();
    result.replace(separators, QStringLiteral("-"));
    result.remove(edges);
    return result;
}

// Anything other than light or dark, including an empty or misspelt value, becomes "system".
QString normalisedTheme(const QString &theme)
{
    const QString text = theme.trimmed().toLower();
    if (text == QLatin1String("light") || text == QLatin1String("dark"))
        return text;
    return QStringLiteral("system");
}

QString trimmedOr(const QString &text, const QString &fallback)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// Applied on loading and on saving, so a hand-edited file and a caller's values end up within the
// same limits: a font size of 100 becomes 36, and 0 backups becomes 1.
AppSettings normalised(AppSettings settings)
{
    settings.appTheme = normalisedTheme(settings.appTheme);
    settings.fontFamily = trimmedOr(settings.fontFamily, QStringLiteral("monospace"));
    settings.fontSize = clampInt(settings.fontSize, 8, 36);
    settings.maxBackups = clampInt(settings.maxBackups, 1, 50);
    settings.doubleClickAction = trimmedOr(settings.doubleClickAction, QStringLiteral("open_terminal"));
    return settings;
}

QString authTypeText(AuthType type)
{
    return type == AuthType::PrivateKey ? QStringLiteral("key") : QStringLiteral("password");
}

// The secrets section says "private_key" where a session's auth object says "key". The two texts
// cannot be exchanged, since updateSession compares the stored auth type with authTypeText.
QString secretTypeText(AuthType type)
{
    return type == AuthType::PrivateKey ? QStringLiteral("private_key") : QStringLiteral("password");
}

// The suffix keeps a password and a key of the same session apart: id "web" gives
// "secret-web-password" or "secret-web-key".
QString standardSecretRef(const QString &id, AuthType type)
{
    return QStringLiteral("secret-") + id
        + (type == AuthType::PrivateKey ? QStringLiteral("-key") : QStringLiteral("-password"));
}

// The reference a session entry uses for its own secret.
QString storedRefOf(const QJsonObject &entry)
{
    const QJsonObject auth = entry.value(QLatin1String("auth")).toObject();
    // A missing type counts as password, as it does in recordFromEntry; the two must agree or a
    // session would log in with one reference and clear away another.
    const QString type = stringOr(auth.value(QLatin1String("type")), QStringLiteral("password"));
    const QLatin1String member = type == QLatin1String("key") ? QLatin1String("key_ref") : QLatin1String("secret_ref");
    return auth.value(member).toString().trimmed();
}

// Every reference an entry points at, whatever its auth type.
void collectRefs(const QJsonObject &entry, QSet<QString> *refs)
{
    const QJsonObject auth = entry.value(QLatin1String("auth")).toObject();
    // Both members count even if the auth type uses just one of them, so a leftover reference
    // still protects its secret from removal.
    refs->insert(auth.value(QLatin1String("secret_ref")).toString().trimmed());
    refs->insert(auth.value(QLatin1String("key_ref")).toString().trimmed());
}

// References used by the session entries other than the one at skipIndex.
QSet<QString> refsOfOtherSessions(const QJsonArray &sessions, int skipIndex)
{
    QSet<QString> refs;
    for (int i = 0; i < sessions.size(); ++i) {
        // No index equals -1, so passing -1 collects the references of all session entries.
        if (i != skipIndex && sessions.at(i).isObject())
            collectRefs(sessions.at(i).toObject(), &refs);
    }
    // Entries lacking one of the two members put an empty string into the set; it is no reference
    // and is dropped.
    refs.remove(QString());
    return refs;
}

// A reference never shared with another session: the standard one, or the
// first of "-2", "-3", ... that no other session points at.
QString unsharedRef(const QString &standard, const QSet<QString> &takenByOthers)
{
    if (!takenByOthers.contains(standard))
        return standard;
    // Ends because the set is finite: with "secret-web-key" and "secret-web-key-2" taken, n = 3 is
    // returned. Only references used by sessions count, so a stored secret that no session points
    // at can be overwritten under its name.
    for (int n = 2;; ++n) {
        const QString candidate = standard + QLatin1Char('-') + QString::number(n);
        if (!takenByOthers.contains(candidate))
            return candidate;
    }
}

// Adds the group unless one with the same name exists in any letter case, so "Prod" and "prod"
// stay one entry. A blank name adds nothing, but the list is still written back, which turns a
// missing value into an empty array.
void addGroupEntry(QJsonObject *root, const QString &group)
{
    QJsonArray groups = root->value(QLatin1String("groups")).toArray();
    const QString name = group.trimmed();
    if (!name.isEmpty()) {
        bool known = false;
        for (const QJsonValue &value : qAsConst(groups)) {
            if (value.isObject()
                && value.toObject().value(QLatin1String("name")).toString().compare(name, Qt::CaseInsensitive) == 0) {
                known = true;
                break;
            }
        }
        if (!known) {
            // A name without ASCII letters or digits has an empty slug and gets the id "default".
            const QString id = slug(name);
            groups.append(QJsonObject {{QStringLiteral("id"), id.isEmpty() ? QStringLiteral("default") : id},
                                       {QStringLiteral("name"), name}});
        }
    }
    root->insert(QStringLiteral("groups"), groups);
}

// Builds the entry from nothing but the record, with its text fields trimmed and just the
// reference that fits the auth type. Members of an earlier entry are not carried over, so callers
// must add the timestamps they want to keep.
QJsonObject sessionEntry(const QString &id, const SessionRecord &session, const QString &ref)
{
    QJsonObject auth;
    if (session.authType == AuthType::PrivateKey) {
        auth.insert(QStringLiteral("type"), QStringLiteral("key"));
        auth.insert(QStringLiteral("key_ref"), ref);
    } else {
        auth.insert(QStringLiteral("type"), QStringLiteral("password"));
        auth.insert(QStringLiteral("secret_ref"), ref);
    }
    return QJsonObject {{QStringLiteral("id"), id},
                        {QStringLiteral("name"), session.name.trimmed()},
                        {QStringLiteral("group"), session.group.trimmed()},
                        {QStringLiteral("host"), session.host.trimmed()},
                        {QStringLiteral("port"), session.port},
                        {QStringLiteral("username"), session.username.trimmed()},
                        {QStringLiteral("auth"), auth}};
}

// Replaces the whole item when ref already exists. The caller picks a ref that no other session
// uses, otherwise that session's secret would change too.
void putSecret(QJsonObject *root, const QString &ref, AuthType type, const QString &value, const QString &now)
{
    QJsonObject secrets = root->value(QLatin1String("secrets")).toObject();
    // loadSecret accepts no other mode, so the mode is written together with the value.
    secrets.insert(QStringLiteral("mode"), QStringLiteral("plain-v1"));
    QJsonObject items = secrets.value(QLatin1String("items")).toObject();
    items.insert(ref, QJsonObject {{QStringLiteral("type"), secretTypeText(type)},
                                   {QStringLiteral("value"), value},
                                   {QStringLiteral("updated_at"), now}});
    // QJsonObject hands out its members as copies. The changed items must go back into secrets,
    // and secrets back into root, or the edit is lost.
    secrets.insert(QStringLiteral("items"), items);
    root->insert(QStringLiteral("secrets"), secrets);
}

// Does not look at who uses ref; callers first check that no remaining session points at it. A ref
// that is not stored changes nothing.
void removeSecret(QJsonObject *root, const QString &ref)
{
    QJsonObject secrets = root->value(QLatin1String("secrets")).toObject();
    QJsonObject items = secrets.value(QLatin1String("items")).toObject();
    items.remove(ref);
    secrets.insert(QStringLiteral("items"), items);
    root->insert(QStringLiteral("secrets"), secrets);
}

// The time is passed in so that one save carries the same stamp in the entry, the secret and the
// metadata. Other metadata members stay as they are.
void stampSessionMetadata(QJsonObject *root, const QString &now)
{
    QJsonObject metadata = root->value(QLatin1String("metadata")).toObject();
    metadata.insert(QStringLiteral("created_by"), QStringLiteral("Korvex"));
    metadata.insert(QStringLiteral("last_modified"), now);
    root->insert(QStringLiteral("metadata"), metadata);
}

// Reads leniently: missing or wrongly typed text becomes empty, and a port that is not a whole
// 32-bit number becomes 22. Whether the result is good enough to show is left to isListed.
SessionRecord recordFromEntry(const QJsonObject &entry)
{
    SessionRecord record;
    record.id = entry.value(QLatin1String("id")).toString();
    record.name = entry.value(QLatin1String("name")).toString();
    record.group = entry.value(QLatin1String("group")).toString();
    record.host = entry.value(QLatin1String("host")).toString();
    record.port = intOr(entry.value(QLatin1String("port")), 22);
    record.username = entry.value(QLatin1String("username")).toString();
    const QJsonObject auth = entry.value(QLatin1String("auth")).toObject();
    if (stringOr(auth.value(QLatin1String("type")), QStringLiteral("password")) == QLatin1String("key")) {
        record.authType = AuthType::PrivateKey;
        record.keyRef = auth.value(QLatin1String("key_ref")).toString();
    } else {
        record.authType = AuthType::Password;
        record.secretRef = auth.value(QLatin1String("secret_ref")).toString();
    }
    return record;
}

// The id an entry of the sessions array holds, listed or not: a save under
// that id replaces the entry. Empty for a non-object or a non-string id.
QString entryIdOf(const QJsonValue &entry)
{
    return entry.toObject().value(QLatin1String("id")).toString();
}

// An entry that fails this stays in the file but is left out of loadSessions, and so out of the
// lookups built on it. An empty group is allowed.
bool isListed(const SessionRecord &record)
{
    return !record.id.isEmpty() && !record.name.isEmpty() && !record.host.isEmpty() && !record.username.isEmpty();
}

// A key or fingerprint the engine could not read must never count as trusted.
bool isUnusableHostKeyText(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("(host key unavailable)")
        || trimmed == QLatin1String("(fingerprint unavailable)");
}

// The last file content parsed or written, with its object. Parsing is a
// pure function of the bytes, so equal bytes give this object; the file is
// still read by every call.
struct ParseMemo
{
    QMutex mutex;
    // Null until something has been remembered; parseJson checks this before it compares.
    QByteArray bytes;
    // Belongs to the bytes above; rememberParsed sets the two under one lock so that they cannot
    // drift apart.
    QJsonObject root;
};

ParseMemo &parseMemo()
{
    // Created on first use, which C++ makes thread-safe for a local static, and shared by all
    // ConfigStore objects of the process.
    static ParseMemo memo;
    return memo;
}

CanonicalJsonWriter &rootWriter()
{
    // One writer for the whole process, so a save can reuse text from the previous save even when
    // it came from another ConfigStore object.
    static CanonicalJsonWriter writer;
    return writer;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared file steps

QJsonDocument ConfigStore::parseJson(const QByteArray &bytes, QJsonParseError *error)
{
    ParseMemo &memo = parseMemo();
    {
        // The inner scope releases the mutex before parsing. rememberParsed locks the same
        // non-recursive mutex, so still holding it there would deadlock.
        QMutexLocker lock(&memo.mutex);
        if (!memo.bytes.isNull() && memo.bytes == bytes) {
            // Callers judge the result by error alone, so a hit must fill it in just as a
            // successful parse would. The pointer must not be null.
            error->error = QJsonParseError::NoError;
            error->offset = 0;
            return QJsonDocument(memo.root);
        }
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes, error);
    // Only a valid object is remembered. Malformed text or an array root is parsed anew on each
    // call and reports its own error and offset.
    if (error->error == QJsonParseError::NoError && document.isObject())
        rememberParsed(bytes, document.object());
    return document;
}

// Called after a good parse and after a good save, so a read that follows a save finds its bytes
// here and needs no parsing.
void ConfigStore::rememberParsed(const QByteArray &bytes, const QJsonObject &root)
{
    ParseMemo &memo = parseMemo();
    QMutexLocker lock(&memo.mutex);
    memo.bytes = bytes;
    memo.root = root;
}

QString ConfigStore::fileStamp()
{
    // Fixed-width fields from the year down to milliseconds make name order equal time order,
    // which backupFiles uses to break ties. UTC avoids repeated names when local clocks are set
    // back.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QString ConfigStore::isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Makes output texts optional: a null pointer is ignored. readWholeFile writes through its
// pointers directly and needs both.
void ConfigStore::setText(QString *out, const QString &text)
{
    if (out)
        *out = text;
}

bool ConfigStore::readWholeFile(const QString &path, QByteArray *bytes, QString *errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorText = file.errorString();
        return false;
    }
    *bytes = file.readAll();
    // readAll returns whatever it got and reports a failure only through error(). Without this
    // check a partial read would be parsed as if it were the whole file.
    if (file.error() != QFile::NoError) {
        *errorText = file.errorString();
        return false;
    }
    return true;
}

bool ConfigStore::ensureFolder(const QString &path)
{
    QDir dir(path);
    // An existing folder keeps the permissions it has; they are narrowed only for a folder created
    // here.
    if (dir.exists())
        return true;
    if (!QDir().mkpath(path))
        return false;
    // Affects the last folder of the path; parents that mkpath had to create keep their default
    // permissions.
    QFile::setPermissions(path, kOwnerOnlyFolder);
    return true;
}

// QSaveFile writes to a temporary file and puts it in place of the target on commit, so the old
// content stays until the new content is complete. The result separates a failed open from a
// failed write or commit, which saveRootOwnerOnly reports with different messages.
ConfigStore::SaveFailure ConfigStore::saveFileOwnerOnly(const QString &path, const QByteArray &bytes,
                                                        QString *errorText)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setText(errorText, file.errorString());
        return SaveFailure::Open;
    }
    // Done before the write, so access is narrowed while the temporary file still holds no
    // secrets.
    file.setPermissions(kOwnerOnlyFile);
    // A short write must not be committed: QSaveFile would publish the
    // truncated file (for example under a file-size limit).
    const qint64 written = file.write(bytes);
    if (written != bytes.size() || !file.flush()) {
        QString error = file.errorString();
        // A short write may come without an error text, so one is made from the counts. write
        // returns -1 on failure, which the message shows as 0 bytes.
        if (error.isEmpty() || file.error() == QFileDevice::NoError)
            error = QStringLiteral("wrote %1 of %2 bytes").arg(qMax<qint64>(written, 0)).arg(bytes.size());
        file.cancelWriting();
        setText(errorText, error);
        return SaveFailure::Commit;
    }
    if (!file.commit()) {
        setText(errorText, file.errorString());
        return SaveFailure::Commit;
    }
    return SaveFailure::None;
}

bool ConfigStore::writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorText)
{
    return saveFileOwnerOnly(path, bytes, errorText) == SaveFailure::None;
}

// QFile::copy does not overwrite, so an existing target makes this return false and stays as it
// was.
bool ConfigStore::copyFileOwnerOnly(const QString &source, const QString &target)
{
    if (!QFile::copy(source, target))
        return false;
    QFile::setPermissions(target, kOwnerOnlyFile);
    return true;
}

// Index 0 is the newest backup, an order pruneBackups depends on. The list is empty when there are
// no backups.
QFileInfoList ConfigStore::backupFiles() const
{
    QFileInfoList files = QDir(configDirectory())
                              .entryInfoList(QStringList {kBackupPrefix + QLatin1Char('*')},
                                             QDir::Files | QDir::Hidden, QDir::NoSort);
    files.erase(std::remove_if(files.begin(), files.end(), [](const QFileInfo &info) { return !info.isFile(); }),
                files.end());
    // Newest first; stamps in the names break ties between equal times.
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        if (ta != tb)
            return ta > tb;
        return a.fileName() > b.fileName();
    });
    return files;
}

// Copies the current file under a stamped name and then prunes old copies. The settings come from
// newRoot, not from the file on disk: a save that turns backups off makes none, and one that
// lowers the limit prunes to the new limit at once. False means the copy failed, with failedPath
// set; disabled backups count as success.
bool ConfigStore::makeRotatingBackup(const QJsonObject &newRoot, QString *failedPath, QString *message) const
{
    const QJsonObject safety = newRoot.value(QLatin1String("settings"))
                                   .toObject()
                                   .value(QLatin1String("config_safety"))
                                   .toObject();
    if (!boolOr(safety.value(QLatin1String("backups_enabled")), true))
        return true;
    const int maxBackups = intOr(safety.value(QLatin1String("max_backups")), 10);

    const QFileInfo active(configFilePath());
    // On the first save there is no file to copy yet, and that must not stop the save.
    if (!active.exists() || !active.isFile() || !QDir(configDirectory()).exists())
        return true;

    const QString backupPath = QDir(configDirectory()).filePath(kBackupPrefix + fileStamp());
    if (!copyFileOwnerOnly(active.filePath(), backupPath)) {
        setText(failedPath, backupPath);
        return false;
    }
    // The copy just made counts towards the limit: with max_backups 10 and ten older files there
    // are eleven, and the oldest goes. A stored 0 is raised to 1, so the new copy itself survives.
    return pruneBackups(clampInt(maxBackups, 1, 50), message);
}

// ---------------------------------------------------------------------------
// Location and raw access

QString ConfigStore::configDirectory() const
{
    // The location depends on the application names held by QCoreApplication, so they must be set
    // before the first call; otherwise another folder would be used.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (!location.isEmpty())
        return location;
    return QDir::homePath() + QStringLiteral("/.config/Korvex");
}

QString ConfigStore::configFilePath() const
{
    return configDirectory() + QLatin1Char('/') + kFileName;
}

// Takes any path, not just the active file. Success replaces the shared memo, which at worst costs
// the next read of the active file a parse, since a hit requires equal bytes.
bool ConfigStore::isValidJsonObjectFile(const QString &path) const
{
    QByteArray bytes;
    QString readError;
    if (!readWholeFile(path, &bytes, &readError))
        return false;
    QJsonParseError error;
    const QJsonDocument document = parseJson(bytes, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

// A missing file is success with an empty root, while an unreadable, malformed or non-object file
// is failure. Writers rely on the difference: they return on false and so do not replace content
// they could not understand. The message is written only on failure.
bool ConfigStore::readRoot(QJsonObject *root, QString *message) const
{
    if (!root) {
        setText(message, QStringLiteral("Internal error: missing root object pointer."));
        return false;
    }
    *root = QJsonObject();
    const QString path = configFilePath();
    if (!QFileInfo::exists(path))
        return true;
    QByteArray bytes;
    QString readError;
    if (!readWholeFile(path, &bytes, &readError)) {
        setText(message, QStringLiteral("Could not read config file: ") + readError);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = parseJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        setText(message, QStringLiteral("Could not parse config JSON. Korvex will not overwrite this file "
                                           "automatically. Error: ")
                       + error.errorString() + QStringLiteral(" at offset ") + QString::number(error.offset)
                       + QStringLiteral(". Config file: ") + path);
        return false;
    }
    if (!document.isObject()) {
        setText(message, QStringLiteral("Config file is not a JSON object. Korvex will not overwrite this file "
                                           "automatically. Config file: ")
                       + path);
        return false;
    }
    *root = document.object();
    return true;
}

// Fills gaps in memory only; nothing reaches the disk until the caller writes root. Sections that
// have the wrong JSON kind are replaced by valid ones, which lets the code that follows edit them
// without checking again.
void ConfigStore::applyDefaults(QJsonObject *root) const
{
    if (!root)
        return;
    // Tests presence, not type, so a stored null or wrongly typed value stays. The loaders use
    // their own fallback for such a value.
    const auto addMissing = [](QJsonObject *object, const QString &key, const QJsonValue &value) {
        if (!object->contains(key))
            object->insert(key, value);
    };

    QJsonObject app = root->value(QLatin1String("app")).toObject();
    addMissing(&app, QStringLiteral("name"), QStringLiteral("Korvex"));
    addMissing(&app, QStringLiteral("config_version"), 1);
    root->insert(QStringLiteral("app"), app);

    QJsonObject settings = root->value(QLatin1String("settings")).toObject();
    const auto subObject = [&settings, &addMissing](const QString &name,
                                                   const QList<QPair<QString, QJsonValue>> &members) {
        QJsonObject object = settings.value(name).toObject();
        for (const auto &member : members)
            addMissing(&object, member.first, member.second);
        settings.insert(name, object);
    };
    // These values repeat the defaults in AppSettings and must change together with them.
    // loadSettings runs this function first, so for a missing member the value here is the one
    // that counts.
    subObject(QStringLiteral("appearance"), {{QStringLiteral("app_theme"), QStringLiteral("system")}});
    subObject(QStringLiteral("terminal"),
              {{QStringLiteral("font_family"), QStringLiteral("monospace")}, {QStringLiteral("font_size"), 14}});
    subObject(QStringLiteral("config_safety"),
              {{QStringLiteral("backups_enabled"), true}, {QStringLiteral("max_backups"), 10}});
    subObject(QStringLiteral("diagnostics"), {{QStringLiteral("logging_enabled"), false}});
    subObject(QStringLiteral("behavior"), {{QStringLiteral("double_click_action"), QStringLiteral("open_terminal")},
                                           {QStringLiteral("show_quick_toolbar"), false}});
    // The calls above changed a local copy; this insert is what brings their sections into root.
    root->insert(QStringLiteral("settings"), settings);

    if (!root->value(QLatin1String("groups")).isArray())
        root->insert(QStringLiteral("groups"), QJsonArray());
    if (!root->value(QLatin1String("sessions")).isArray())
        root->insert(QStringLiteral("sessions"), QJsonArray());
    if (!root->value(QLatin1String("known_hosts")).isObject())
        root->insert(QStringLiteral("known_hosts"), QJsonObject());

    QJsonObject secrets = root->value(QLatin1String("secrets")).toObject();
    addMissing(&secrets, QStringLiteral("mode"), QStringLiteral("plain-v1"));
    if (!secrets.value(QLatin1String("items")).isObject())
        secrets.insert(QStringLiteral("items"), QJsonObject());
    root->insert(QStringLiteral("secrets"), secrets);

    QJsonObject metadata = root->value(QLatin1String("metadata")).toObject();
    addMissing(&metadata, QStringLiteral("created_by"), QStringLiteral("Korvex"));
    root->insert(QStringLiteral("metadata"), metadata);
}

bool ConfigStore::writeRoot(const QJsonObject &root, QString *message) const
{
    return writeRootFile(root, true, message);
}

bool ConfigStore::writeRootWithoutBackup(const QJsonObject &root, QString *message) const
{
    return writeRootFile(root, false, message);
}

// The order matters: the folder must exist before anything is written into it, and the backup must
// come before the save because it copies the file that still holds the old content. If the copy
// fails, the save is given up and the active file stays as it was.
bool ConfigStore::writeRootFile(const QJsonObject &root, bool withBackup, QString *message) const
{
    if (!ensureFolder(configDirectory())) {
        setText(message, QStringLiteral("Could not create config directory: ")
                       + QFileInfo(configDirectory()).absoluteFilePath());
        return false;
    }
    if (withBackup && !backupBeforeSave(root, message))
        return false;
    return saveRootOwnerOnly(root, message);
}

bool ConfigStore::saveRootOwnerOnly(const QJsonObject &root, QString *message) const
{
    QString error;
    // The writer returns the complete text whether or not it reuses earlier pieces, so a previous
    // save that failed has no effect on these bytes.
    const QByteArray bytes = rootWriter().write(root);
    switch (saveFileOwnerOnly(configFilePath(), bytes, &error)) {
    case SaveFailure::None:
        // Qt's writer round-trips exactly (lone surrogates are escaped, and a
        // parsed tree holds no non-finite number), so this is what a parse gives.
        rememberParsed(bytes, root);
        return true;
    case SaveFailure::Open:
        setText(message, QStringLiteral("Could not open config file for writing: ") + error);
        return false;
    case SaveFailure::Commit:
        break;
    }
    setText(message, QStringLiteral("Could not save config file: ") + error);
    return false;
}

bool ConfigStore::backupBeforeSave(const QJsonObject &newRoot, QString *message) const
{
    setText(message, QString());
    QString failedPath;
    // On success the message may still carry a note from pruneBackups about an old copy that could
    // not be removed. writeRoot can therefore return true with a non-empty message, and callers
    // must judge by the return value.
    if (makeRotatingBackup(newRoot, &failedPath, message))
        return true;
    setText(message, QStringLiteral("Could not create config backup before save: ") + failedPath);
    return false;
}

// Returns true even if a file could not be removed, because a surplus backup is no reason to
// refuse a save.
bool ConfigStore::pruneBackups(int keep, QString *message) const
{
    setText(message, QString());
    const QFileInfoList files = backupFiles();
    bool reported = false;
    // Starts at the first index past those to keep: with keep = 3 and five files, indexes 3 and 4
    // are removed, the two oldest.
    for (int i = clampInt(keep, 1, 50); i < files.size(); ++i) {
        // remove must stand first in the condition. With the order swapped, the files after the
        // first failure would no longer be tried. Only that first failure is reported.
        if (!QFile::remove(files.at(i).filePath()) && !reported) {
            setText(message, QStringLiteral("Could not remove old config backup: ") + files.at(i).absoluteFilePath());
            reported = true;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Saved sessions

QList<SessionRecord> ConfigStore::loadSessions(QString *message) const
{
    // The message is untouched on success. Callers that need to tell a failed read from an empty
    // list pass a fresh string and take any text in it as failure.
    QJsonObject root;
    if (!readRoot(&root, message))
        return {};
    QList<SessionRecord> sessions;
    const QJsonArray entries = root.value(QLatin1String("sessions")).toArray();
    sessions.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        if (!value.isObject())
            continue;
        SessionRecord record = recordFromEntry(value.toObject());
        if (isListed(record))
            sessions.append(std::move(record));
    }
    return sessions;
}

bool ConfigStore::loadSession(const QString &id, SessionRecord *session, QString *message) const
{
    setText(message, QString());
    if (!session) {
        setText(message, QStringLiteral("Internal error: missing session pointer."));
        return false;
    }
    QString readError;
    const QList<SessionRecord> sessions = loadSessions(&readError);
    if (!readError.isEmpty()) {
        setText(message, readError);
        return false;
    }
    // The id is compared exactly, without trimming, and the first match wins.
    for (const SessionRecord &record : sessions) {
        if (record.id == id) {
            *session = record;
            return true;
        }
    }
    setText(message, QStringLiteral("Saved session not found: ") + id);
    return false;
}

// Derives a readable id from the name, or from the endpoint if the name is blank: user "ops", host
// "db.local" and port 22 give "ops-db-local-22". The result may already be in use; uniqueSessionId
// deals with that.
QString ConfigStore::makeSessionId(const QString &name, const QString &host, int port, const QString &username)
{
    QString text = name.trimmed();
    if (text.isEmpty())
        text = username.trimmed() + QLatin1Char('-') + host.trimmed() + QLatin1Char('-') + QString::number(port);
    const QString id = slug(text);
    // Reached by a name written wholly in a non-Latin script, for example; the endpoint text
    // always contains the port's digits.
    if (id.isEmpty())
        return QStringLiteral("session-") + QString::number(QDateTime::currentSecsSinceEpoch());
    return id;
}

QString ConfigStore::uniqueSessionId(const QString &baseId, const QString &excludeId, QString *message) const
{
    QString base = baseId.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("session");
    QJsonObject root;
    QString readError;
    if (!readRoot(&root, &readError)) {
        setText(message, readError);
        return base;
    }
    // Every entry holds its id, also one the list skips (no host, no name):
    // a new session saved under it would replace that entry and its secret.
    const QString exclude = excludeId.trimmed();
    QSet<QString> ids;
    for (const QJsonValue &entry : root.value(QLatin1String("sessions")).toArray()) {
        const QString id = entryIdOf(entry);
        if (!id.isEmpty() && (exclude.isEmpty() || id != exclude))
            ids.insert(id);
    }
    if (!ids.contains(base))
        return base;
    const QString copy = base + QStringLiteral("-copy");
    if (!ids.contains(copy))
        return copy;
    for (int n = 2; n <= 9999; ++n) {
        const QString candidate = copy + QLatin1Char('-') + QString::number(n);
        if (!ids.contains(candidate))
            return candidate;
    }
    return copy + QLatin1Char('-') + QString::number(QDateTime::currentSecsSinceEpoch());
}

// Finds saved sessions for the same login target, leaving out the one being edited if excludeId
// names it. An incomplete target gives an empty list without a message; a failed read gives an
// empty list with one.
QList<SessionRecord> ConfigStore::findSessionsByEndpoint(const QString &host, int port, const QString &username,
                                                         const QString &excludeId, QString *message) const
{
    const QString wantedHost = host.trimmed();
    const QString wantedUser = username.trimmed();
    const QString exclude = excludeId.trimmed();
    if (wantedHost.isEmpty() || wantedUser.isEmpty() || port <= 0)
        return {};
    QString readError;
    const QList<SessionRecord> sessions = loadSessions(&readError);
    if (!readError.isEmpty()) {
        setText(message, readError);
        return {};
    }
    QList<SessionRecord> matches;
    for (const SessionRecord &record : sessions) {
        if (!exclude.isEmpty() && record.id == exclude)
            continue;
        // Host names are matched without regard to case, user names exactly, since servers may
        // treat "Ops" and "ops" as different accounts.
        if (record.port == port && record.host.trimmed().compare(wantedHost, Qt::CaseInsensitive) == 0
            && record.username.trimmed() == wantedUser)
            matches.append(record);
    }
    return matches;
}

bool ConfigStore::saveNewSession(const SessionRecord &session, const QString &secret, QString *message,
                                 bool *replaced) const
{
    setText(message, QString());
    if (replaced)
        *replaced = false;
    if (session.id.trimmed().isEmpty()) {
        setText(message, QStringLiteral("Session id is empty."));
        return false;
    }
    QJsonObject root;
    if (!readRoot(&root, message))
        return false;
    applyDefaults(&root);
    const QString now = isoNow();

    addGroupEntry(&root, session.group);

    QJsonArray sessions = root.value(QLatin1String("sessions")).toArray();
    int found = -1;
    for (int i = 0; i < sessions.size(); ++i) {
        if (entryIdOf(sessions.at(i)) == session.id) {
            found = i;
            break;
        }
    }
    const QString ref = unsharedRef(standardSecretRef(session.id, session.authType), refsOfOtherSessions(sessions, found));
    QJsonObject entry = sessionEntry(session.id, session, ref);
    entry.insert(QStringLiteral("last_successful_auth"), now);
    if (found >= 0) {
        entry.insert(QStringLiteral("created_at"),
                     stringOr(sessions.at(found).toObject().value(QLatin1String("created_at")), now));
        sessions.replace(found, entry);
        if (replaced)
            *replaced = true;
    } else {
        entry.insert(QStringLiteral("created_at"), now);
        sessions.append(entry);
    }
    root.insert(QStringLiteral("sessions"), sessions);

    putSecret(&root, ref, session.authType, secret, now);
    stampSessionMetadata(&root, now);
    return writeRoot(root, message);
}

bool ConfigStore::updateSession(const QString &previousId, const SessionRecord &session, const QString &secret,
                                bool replaceSecret, QString *message, bool *idChanged) const
{
    setText(message, QString());
    if (idChanged)
        *idChanged = false;
    const QString oldId = previousId.trimmed();
    const QString newId = session.id.trimmed();
    if (oldId.isEmpty()) {
        setText(message, QStringLiteral("Original session id is empty."));
        return false;
    }
    if (newId.isEmpty()) {
        setText(message, QStringLiteral("New session id is empty."));
        return false;
    }
    QJsonObject root;
    if (!readRoot(&root, message))
        return false;
    applyDefaults(&root);

    QJsonArray sessions = root.value(QLatin1String("sessions")).toArray();
    int found = -1;
    for (int i = 0; i < sessions.size(); ++i) {
        if (entryIdOf(sessions.at(i)) == oldId) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        setText(message, QStringLiteral("Saved session not found: ") + oldId);
        return false;
    }
    for (int i = 0; i < sessions.size(); ++i) {
        if (i != found && entryIdOf(sessions.at(i)) == newId) {
            setText(message, QStringLiteral("Another saved session already uses id: ") + newId);
            return false;
        }
    }

    const QJsonObject oldEntry = sessions.at(found).toObject();
    const QJsonObject oldAuth = oldEntry.value(QLatin1String("auth")).toObject();
    const QString storedType = stringOr(oldAuth.value(QLatin1String("type")), QStringLiteral("password"));
    const QString storedRef = storedRefOf(oldEntry);

    QString ref;
    if (!replaceSecret) {
        if (storedType != authTypeText(session.authType)) {
            setText(message, QStringLiteral("Authentication type was changed, so a new password/private key must be "
                                               "provided."));
            return false;
        }
        if (storedRef.isEmpty()) {
            setText(message, QStringLiteral("Existing session has no secret reference to preserve."));
            return false;
        }
        const QJsonObject items = root.value(QLatin1String("secrets")).toObject().value(QLatin1String("items")).toObject();
        if (!items.contains(storedRef)) {
            setText(message, QStringLiteral("Existing secret is missing from korvex.json: ") + storedRef);
            return false;
        }
        ref = storedRef;
    } else {
        if (secret.isEmpty()) {
            setText(message, QStringLiteral("Replacement secret is empty."));
            return false;
        }
        ref = unsharedRef(standardSecretRef(newId, session.authType), refsOfOtherSessions(sessions, found));
    }

    const QString now = isoNow();
    addGroupEntry(&root, session.group);

    QJsonObject entry = sessionEntry(newId, session, ref);
    entry.insert(QStringLiteral("created_at"), stringOr(oldEntry.value(QLatin1String("created_at")), now));
    entry.insert(QStringLiteral("last_successful_auth"),
                 stringOr(oldEntry.value(QLatin1String("last_successful_auth")), QString()));
    entry.insert(QStringLiteral("last_edited"), now);
    sessions.replace(found, entry);
    root.insert(QStringLiteral("sessions"), sessions);

    if (replaceSecret)
        putSecret(&root, ref, session.authType, secret, now);
    if (!storedRef.isEmpty() && storedRef != ref && !refsOfOtherSessions(sessions, -1).contains(storedRef))
        removeSecret(&root, storedRef);

    stampSessionMetadata(&root, now);
    if (idChanged)
        *idChanged = newId != oldId;
    return writeRoot(root, message);
}

bool ConfigStore::deleteSession(const QString &id, QString *message, bool *removedSecret,
                                QString *removedSecretRef) const
{
    setText(message, QString());
    if (removedSecret)
        *removedSecret = false;
    setText(removedSecretRef, QString());
    const QString wanted = id.trimmed();
    if (wanted.isEmpty()) {
        setText(message, QStringLiteral("Session id is empty."));
        return false;
    }
    QJsonObject root;
    if (!readRoot(&root, message))
        return false;
    applyDefaults(&root);

    const QJsonArray sessions = root.value(QLatin1String("sessions")).toArray();
    QJsonArray kept;
    bool removed = false;
    QString ref;
    for (const QJsonValue &value : sessions) {
        if (entryIdOf(value) == wanted) {
            removed = true;
            ref = storedRefOf(value.toObject());
        } else {
            kept.append(value);
        }
    }
    if (!removed) {
        setText(message, QStringLiteral("Saved session not found: ") + wanted);
        return false;
    }
    root.insert(QStringLiteral("sessions"), kept);

    const QJsonObject items = root.value(QLatin1String("secrets")).toObject().value(QLatin1String("items")).toObject();
    if (!ref.isEmpty() && !refsOfOtherSessions(kept, -1).contains(ref) && items.contains(ref)) {
        removeSecret(&root, ref);
        if (removedSecret)
            *removedSecret = true;
        setText(removedSecretRef, ref);
    }
    stampSessionMetadata(&root, isoNow());
    return writeRoot(root, message);
}

// Looks a secret up by the reference stored in a session. An item without a text value gives an
// empty string and still returns true, so callers have to handle an empty secret.
bool ConfigStore::loadSecret(const QString &ref, QString *value, QString *type, QString *message) const
{
    setText(message, QString());
    if (!value) {
        setText(message, QStringLiteral("Internal error: missing secret value pointer."));
        return false;
    }
    // Cleared before the checks below, so a failure does not leave an earlier secret in the
    // caller's string.
    value->clear();
    setText(type, QString());
    const QString wanted = ref.trimmed();
    if (wanted.isEmpty()) {
        setText(message, QStringLiteral("Secret reference is empty."));
        return false;
    }
    QJsonObject root;
    if (!readRoot(&root, message))
        return false;
    const QJsonObject secrets = root.value(QLatin1String("secrets")).toObject();
    const QString mode = secrets.value(QLatin1String("mode")).toString();
    // No defaults are filled in here, so a missing file or secrets section has an empty mode and
    // ends at this check.
    if (mode != QLatin1String("plain-v1")) {
        setText(message, QStringLiteral("Unsupported secrets mode: ") + mode);
        return false;
    }
    const QJsonObject items = secrets.value(QLatin1String("items")).toObject();
    if (!items.contains(wanted)) {
        setText(message, QStringLiteral("Secret not found: ") + wanted);
        return false;
    }
    const QJsonObject item = items.value(wanted).toObject();
    setText(type, item.value(QLatin1String("type")).toString());
    *value = item.value(QLatin1String("value")).toString();
    return true;
}

// ---------------------------------------------------------------------------
// Application settings

AppSettings ConfigStore::loadSettings(QString *message) const
{
    setText(message, QString());
    const AppSettings defaults;
    QJsonObject root;
    // The caller gets usable settings even if the file is unreadable; the message is what tells
    // this apart from a normal load.
    if (!readRoot(&root, message))
        return defaults;
    // Works on the local copy; loading does not write the defaults back to the file.
    applyDefaults(&root);
    const QJsonObject settings = root.value(QLatin1String("settings")).toObject();
    const auto section = [&settings](const char *name) { return settings.value(QLatin1String(name)).toObject(); };
    const QJsonObject appearance = section("appearance");
    const QJsonObject terminal = section("terminal");
    const QJsonObject safety = section("config_safety");
    const QJsonObject diagnostics = section("diagnostics");
    const QJsonObject behavior = section("behavior");

    AppSettings loaded;
    // Each value falls back by itself, so one bad member does not cost the others. A font_size
    // stored as text gives 14, while a stored 99 passes through and is limited to 36 at the end.
    loaded.fontFamily = stringOr(terminal.value(QLatin1String("font_family")), defaults.fontFamily);
    loaded.fontSize = intOr(terminal.value(QLatin1String("font_size")), defaults.fontSize);
    loaded.appTheme = stringOr(appearance.value(QLatin1String("app_theme")), defaults.appTheme);
    loaded.showQuickToolbar = boolOr(behavior.value(QLatin1String("show_quick_toolbar")), defaults.showQuickToolbar);
    loaded.loggingEnabled = boolOr(diagnostics.value(QLatin1String("logging_enabled")), defaults.loggingEnabled);
    loaded.backupsEnabled = boolOr(safety.value(QLatin1String("backups_enabled")), defaults.backupsEnabled);
    loaded.maxBackups = intOr(safety.value(QLatin1String("max_backups")), defaults.maxBackups);
    loaded.doubleClickAction =
        stringOr(behavior.value(QLatin1String("double_click_action")), defaults.doubleClickAction);
    return normalised(loaded);
}

bool ConfigStore::saveSettings(const AppSettings &settings, QString *message) const
{
    setText(message, QString());
    QJsonObject root;
    if (!readRoot(&root, message))
        return false;
    applyDefaults(&root);
    // Limited before writing, so the file holds the values that a later load will return.
    const AppSettings values = normalised(settings);

    QJsonObject section = root.value(QLatin1String("settings")).toObject();
    // Overwrites the given members, unlike the defaults step, and leaves other members of the same
    // section alone.
    const auto update = [&section](const QString &name, const QList<QPair<QString, QJsonValue>> &members) {
        QJsonObject object = section.value(name).toObject();
        for (const auto &member : members)
            object.insert(member.first, member.second);
        section.insert(name, object);
    };
    update(QStringLiteral("appearance"), {{QStringLiteral("app_theme"), values.appTheme}});
    update(QStringLiteral("terminal"),
           {{QStringLiteral("font_family"), values.fontFamily}, {QStringLiteral("font_size"), values.fontSize}});
    update(QStringLiteral("config_safety"), {{QStringLiteral("backups_enabled"), values.backupsEnabled},
                                             {QStringLiteral("max_backups"), values.maxBackups}});
    update(QStringLiteral("diagnostics"), {{QStringLiteral("logging_enabled"), values.loggingEnabled}});
    update(QStringLiteral("behavior"), {{QStringLiteral("double_click_action"), values.doubleClickAction},
                                        {QStringLiteral("show_quick_toolbar"), values.showQuickToolbar}});
    root.insert(QStringLiteral("settings"), section);
    return writeRoot(root, message);
}

// ---------------------------------------------------------------------------
// Known hosts

QString ConfigStore::knownHostKey(const QString &host, int port)
{
    // The host is trimmed but its letter case is kept, so "Db.local:22" and "db.local:22" are
    // separate entries.
    return host.trimmed() + QLatin1Char(':') + QString::number(port);
}

// Brings two stored forms together: a map from key type to fingerprint, and a single algorithm and
// fingerprint directly in the entry. If both name the same type, the map wins.
QJsonObject ConfigStore::hostKeysOf(const QJsonObject &entry)
{
    QJsonObject keys = entry.value(QLatin1String("keys")).toObject();
    const QString algorithm = entry.value(QLatin1String("algorithm")).toString().trimmed();
    const QString fingerprint = entry.value(QLatin1String("fingerprint")).toString().trimmed();
    if (!algorithm.isEmpty() && !fingerprint.isEmpty() && !keys.contains(algorithm))
        keys.insert(algorithm, fingerprint);
    return keys;
}

// Gives one "type = fingerprint" line per key and leaves out pairs with a blank side, so the text
// can be empty although keys is not.
QString ConfigStore::describeHostKeys(const QJsonObject &keys)
{
    QStringList lines;
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        const QString type = it.key();
        const QString fingerprint = it.value().toString();
        if (!type.trimmed().isEmpty() && !fingerprint.trimmed().isEmpty())
            lines.append(type + QStringLiteral(" = ") + fingerprint);
    }
    return lines.join(QLatin1Char('\n'));
}

// Compares the offered key with those stored for this host and port, without changing the file. A
// missing or unreadable file, an unknown host and an entry without keys leave the status at its
// initial value, and no error text is passed on.
KnownHostCheck ConfigStore::checkKnownHost(const QString &host, int port, const QString &keyType,
                                           const QString &fingerprint) const
{
    KnownHostCheck check;
    check.hostId = knownHostKey(host, port);

    const QString path = configFilePath();
    QByteArray bytes;
    QString readError;
    if (!QFileInfo::exists(path) || !readWholeFile(path, &bytes, &readError))
        return check;
    QJsonParseError error;
    const QJsonDocument document = parseJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return check;
    const QJsonObject knownHosts = document.object().value(QLatin1String("known_hosts")).toObject();
    if (!knownHosts.contains(check.hostId))
        return check;
    const QJsonObject keys = hostKeysOf(knownHosts.value(check.hostId).toObject());
    check.savedKeysText = describeHostKeys(keys);
    if (keys.isEmpty())
        return check;

    // Only a stored key of the same type can match or conflict with the offered one.
    if (keys.contains(keyType)) {
        check.storedKeyType = keyType;
        check.storedFingerprint = keys.value(keyType).toString();
        const bool matches = check.storedFingerprint == fingerprint;
        // A key that could not be read is never trusted, whatever is stored.
        const bool usable = !isUnusableHostKeyText(keyType) && !isUnusableHostKeyText(fingerprint);
        check.status = matches && usable ? KnownHostStatus::Trusted : KnownHostStatus::Changed;
        return check;
    }
    // The host is known, but only by keys of other types. With an ssh-ed25519 key stored and an
    // ssh-rsa key offered, this is reported as an additional key, not as a changed one, and the
    // stored fields list what is on file.
    check.status = KnownHostStatus::AdditionalKey;
    check.storedKeyType = keys.keys().join(QStringLiteral(", "));
    check.storedFingerprint = check.savedKeysText;
    return check;
}

// Stores one key for a host and port, keeping keys of other types. A fingerprint already stored
// for the same type is overwritten without asking, so the decision to accept a changed key must be
// made before this call.
bool ConfigStore::saveKnownHost(const QString &host, int port, const QString &keyType, const QString &fingerprint,
                                QString *error) const
{
    setText(error, QString());
    if (isUnusableHostKeyText(keyType) || isUnusableHostKeyText(fingerprint)) {
        setText(error, QStringLiteral("The server's host key type or fingerprint is unavailable, so it cannot be "
                                         "saved as trusted."));
        return false;
    }
    if (!ensureFolder(configDirectory())) {
        setText(error, QStringLiteral("Could not create config directory: ")
                       + QFileInfo(configDirectory()).absoluteFilePath());
        return false;
    }

    QJsonObject root;
    const QString path = configFilePath();
    // Follows the same rules as readRoot but with its own messages: no file means an empty root,
    // and a file that cannot be understood is left alone.
    if (QFileInfo::exists(path)) {
        QByteArray bytes;
        QString readError;
        if (!readWholeFile(path, &bytes, &readError)) {
            setText(error, QStringLiteral("Could not read existing config file: ") + readError);
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument document = parseJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            setText(error, QStringLiteral("Existing config JSON is invalid. Refusing to overwrite korvex.json "
                                             "automatically. Error: ")
                           + parseError.errorString() + QStringLiteral(" at offset ")
                           + QString::number(parseError.offset));
            return false;
        }
        if (!document.isObject()) {
            setText(error, QStringLiteral("Existing config file is not a JSON object. Refusing to overwrite "
                                             "korvex.json automatically."));
            return false;
        }
        root = document.object();
    }

    // Only app, known_hosts and metadata are touched. The general defaults are not applied, so a
    // file created by this call has no empty sessions or settings sections.
    QJsonObject app = root.value(QLatin1String("app")).toObject();
    if (!app.contains(QLatin1String("name")))
        app.insert(QStringLiteral("name"), QStringLiteral("Korvex"));
    if (!app.contains(QLatin1String("config_version")))
        app.insert(QStringLiteral("config_version"), 1);
    root.insert(QStringLiteral("app"), app);

    const QString now = isoNow();
    const QString hostId = knownHostKey(host, port);
    QJsonObject knownHosts = root.value(QLatin1String("known_hosts")).toObject();
    QJsonObject entry = knownHosts.value(hostId).toObject();
    // Takes a directly stored algorithm and fingerprint into the map first. Only after that can
    // the two members be removed below without losing the key.
    QJsonObject keys = hostKeysOf(entry);
    keys.insert(keyType, fingerprint);
    // Set once and then kept, while last_seen moves on with each save.
    if (!entry.contains(QLatin1String("first_seen")))
        entry.insert(QStringLiteral("first_seen"), now);
    entry.insert(QStringLiteral("last_seen"), now);
    entry.insert(QStringLiteral("keys"), keys);
    entry.remove(QStringLiteral("algorithm"));
    entry.remove(QStringLiteral("fingerprint"));
    knownHosts.insert(hostId, entry);
    root.insert(QStringLiteral("known_hosts"), knownHosts);

    QJsonObject metadata = root.value(QLatin1String("metadata")).toObject();
    metadata.insert(QStringLiteral("last_modified"), now);
    metadata.insert(QStringLiteral("known_hosts_format"), QStringLiteral("multi-key-v1"));
    root.insert(QStringLiteral("metadata"), metadata);

    // Comes before the save so that the copy holds the previous keys. As with other saves, a
    // pruning note may stay in error although the result is true.
    if (!backupBeforeKnownHostSave(root, error))
        return false;
    // The folder was already ensured at the top, so the file can be written directly.
    return saveRootOwnerOnly(root, error);
}

// Works like backupBeforeSave, with a message that names the known hosts as the reason for the
// save.
bool ConfigStore::backupBeforeKnownHostSave(const QJsonObject &newRoot, QString *error) const
{
    setText(error, QString());
    QString failedPath;
    if (makeRotatingBackup(newRoot, &failedPath, error))
        return true;
    setText(error, QStringLiteral("Could not create config backup before saving known_hosts: ") + failedPath);
    return false;
}
