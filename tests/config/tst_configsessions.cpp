#include "config/configstore.h"
#include "configfixture.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

using namespace ConfigFixture;

namespace {

QJsonArray fileSessions()
{
    return TestFiles::configFileObject().value("sessions").toArray();
}

QJsonObject fileItems()
{
    return TestFiles::configFileObject().value("secrets").toObject().value("items").toObject();
}

// Backups off so that several writes in one millisecond never collide.
void writeConfig(QJsonObject root)
{
    // Other settings in root survive; config_safety is replaced as a whole.
    QJsonObject settings = root.value("settings").toObject();
    settings.insert("config_safety", QJsonObject {{"backups_enabled", false}});
    root.insert("settings", settings);
    QVERIFY(writeFile(TestEnvironment::configFile(), QJsonDocument(root).toJson()));
}

// Replaces the whole file, so groups and metadata written by an earlier save are gone afterwards.
// The mode has to be plain-v1, because loadSecret refuses other modes, as loadsSecrets shows.
void writeSessions(const QJsonArray &sessions, const QJsonObject &items = QJsonObject())
{
    writeConfig(QJsonObject {{"sessions", sessions}, {"secrets", QJsonObject {{"mode", "plain-v1"}, {"items", items}}}});
}

// Builds an entry that loadSessions lists. Tests blank the name or the user name to get an
// unlisted one. Without ref the reference member is still written, as an empty string.
QJsonObject entry(const QString &id, const QString &ref = QString(), const QString &type = QStringLiteral("password"))
{
    QJsonObject auth {{"type", type}};
    auth.insert(type == QLatin1String("key") ? "key_ref" : "secret_ref", ref);
    return {{"id", id}, {"name", id}, {"host", "h.example.org"}, {"port", 22}, {"username", "admin"}, {"auth", auth}};
}

// The item type is "password" or "private_key", while the auth type of a session is "password" or
// "key". The fixed old time makes an untouched item easy to tell from a rewritten one.
QJsonObject item(const QString &value, const QString &type = QStringLiteral("password"))
{
    return {{"type", type}, {"value", value}, {"updated_at", "2024-01-01T00:00:00Z"}};
}

// Name, host and user name carry outer spaces so that a save has to trim them: "  Name of web "
// must reach the file as "Name of web". The id and group are passed as given, and port 2222
// differs from the 22 that entry() writes.
SessionRecord record(const QString &id, AuthType type = AuthType::Password, const QString &group = QString())
{
    SessionRecord session;
    session.id = id;
    session.name = QStringLiteral("  Name of ") + id + QStringLiteral(" ");
    session.group = group;
    session.host = QStringLiteral(" h.example.org ");
    session.port = 2222;
    session.username = QStringLiteral(" admin ");
    session.authType = type;
    return session;
}

// Picks the reference member that matches the auth type, so a reference stored under the wrong
// member reads as empty and fails the comparison.
QString refOf(const QJsonObject &session)
{
    const QJsonObject auth = session.value("auth").toObject();
    return auth.value(auth.value("type") == QLatin1String("key") ? "key_ref" : "secret_ref").toString();
}

// The result of loadSecret is dropped on purpose: a failed load leaves the value empty, which then
// differs from the text the caller expects.
QString secretValue(const QString &ref)
{
    QString value;
    QString message;
    ConfigStore().loadSecret(ref, &value, nullptr, &message);
    return value;
}

// Checks the shape only: whole seconds, no fraction, and a closing Z. Tests compare stamps with
// each other where the time itself matters.
bool isIsoUtc(const QJsonValue &value)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

} // namespace

class TestConfigSessions : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain before it creates the application object, so the environment is
    // already in place when the application starts.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void init() { TestEnvironment::resetFolders(); }

    // The elements are raw JSON text because a QJsonObject could not hold a duplicate member.
    // authType is the number of the enum value, 0 for a password and 1 for a key.
    void readsSessionEntries_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("authType");
        QTest::addColumn<QString>("secretRef");
        QTest::addColumn<QString>("keyRef");
        const QByteArray base = "\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"username\": \"u\"";
        // Both references are present, but only the one that belongs to the type may be loaded.
        // The other must come back empty.
        QTest::newRow("password") << "{" + base + ", \"port\": 2200, \"auth\": {\"type\": \"password\", \"secret_ref\": \"s\", \"key_ref\": \"k\"}}"
                                  << true << 2200 << 0 << "s" << "";
        QTest::newRow("key") << "{" + base + ", \"auth\": {\"type\": \"key\", \"secret_ref\": \"s\", \"key_ref\": \"k\"}}"
                             << true << 22 << 1 << "" << "k";
        // The type is compared with exact letter case, and "KEY" falls back to password. The
        // key_ref is then ignored, so both references are empty.
        QTest::newRow("key in capitals is a password") << "{" + base + ", \"auth\": {\"type\": \"KEY\", \"key_ref\": \"k\"}}"
                                                       << true << 22 << 0 << "" << "";
        // A missing auth object means password without a reference, and a missing port means 22.
        QTest::newRow("no auth") << "{" + base + "}" << true << 22 << 0 << "" << "";
        QTest::newRow("auth not an object") << "{" + base + ", \"auth\": \"key\"}" << true << 22 << 0 << "" << "";
        // A port that is not a JSON number, is not whole or does not fit an int becomes 22.
        // 4294967296 is 2 to the power of 32, so cutting it to 32 bits would give 0 instead of the
        // default.
        QTest::newRow("port as string") << "{" + base + ", \"port\": \"2222\"}" << true << 22 << 0 << "" << "";
        QTest::newRow("port with fraction") << "{" + base + ", \"port\": 22.5}" << true << 22 << 0 << "" << "";
        QTest::newRow("port beyond 32 bits") << "{" + base + ", \"port\": 4294967296}" << true << 22 << 0 << "" << "";
        // The reader does not check the port range: 70000 fits an int and is passed on, although
        // TCP ports end at 65535.
        QTest::newRow("port out of range kept") << "{" + base + ", \"port\": 70000}" << true << 70000 << 0 << "" << "";
        QTest::newRow("duplicate port keeps last") << "{" + base + ", \"port\": 1, \"port\": 2}" << true << 2 << 0 << "" << "";
        // From here on the entries are left out of the list. An empty name, a user name that is
        // not a string, a missing id or an element that is no object drops the entry without an
        // error message. The zeros and empty strings only fill the columns.
        QTest::newRow("empty name") << QByteArray("{\"id\": \"a\", \"name\": \"\", \"host\": \"h\", \"username\": \"u\"}")
                                    << false << 0 << 0 << "" << "";
        QTest::newRow("username not a string") << QByteArray("{\"id\": \"a\", \"name\": \"A\", \"host\": \"h\", \"username\": 5}")
                                               << false << 0 << 0 << "" << "";
        QTest::newRow("no id") << QByteArray("{\"name\": \"A\", \"host\": \"h\", \"username\": \"u\"}") << false << 0 << 0 << "" << "";
        QTest::newRow("not an object") << QByteArray("[\"a\"]") << false << 0 << 0 << "" << "";
    }

    void readsSessionEntries()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, listed);
        QFETCH(int, port);
        QFETCH(int, authType);
        QFETCH(QString, secretRef);
        QFETCH(QString, keyRef);
        QVERIFY(writeFile(TestEnvironment::configFile(), "{\"sessions\": [" + element + "]}"));
        QString message;
        const QList<SessionRecord> sessions = ConfigStore().loadSessions(&message);
        // The message must stay empty for dropped entries too: leaving out one element does not
        // count as a failed load.
        QVERIFY(message.isEmpty());
        QCOMPARE(sessions.size(), listed ? 1 : 0);
        // With an empty list, first() below would be invalid, and the remaining columns hold no
        // expectations.
        if (!listed)
            return;
        const SessionRecord &s = sessions.first();
        QCOMPARE(s.id, QStringLiteral("a"));
        QCOMPARE(s.name, QStringLiteral("A"));
        QCOMPARE(s.host, QStringLiteral("h"));
        QCOMPARE(s.username, QStringLiteral("u"));
        QCOMPARE(s.port, port);
        QCOMPARE(static_cast<int>(s.authType), authType);
        QCOMPARE(s.secretRef, secretRef);
        QCOMPARE(s.keyRef, keyRef);
    }

    void loadsOneSessionById()
    {
        // The reader does not trim ids, so " web " and "web" are two different sessions.
        QJsonObject padded = entry(" web ");
        QJsonObject second = entry("web");
        second.insert("host", "second.example.org");
        QJsonObject noName = entry("hidden");
        noName.insert("name", "");
        writeSessions({entry("web"), second, padded, noName});

        // Four entries are written and three are listed: the one with the empty name is dropped,
        // while the duplicate id is kept.
        QCOMPARE(ConfigStore().loadSessions().size(), 3);
        SessionRecord session;
        // Starts with text so that the check below proves that a successful load clears the
        // message.
        QString message = "stale";
        QVERIFY(ConfigStore().loadSession("web", &session, &message));
        QVERIFY(message.isEmpty());
        // Of two entries with the same id the first one answers, so the host is not
        // second.example.org.
        QCOMPARE(session.host, QStringLiteral("h.example.org"));
        QVERIFY(ConfigStore().loadSession(" web ", &session, &message));
        QCOMPARE(session.id, QStringLiteral(" web "));
        // The lookup matches the id exactly, including letter case, and the message repeats the id
        // as it was asked for.
        QVERIFY(!ConfigStore().loadSession("WEB", &session, &message));
        QCOMPARE(message, QStringLiteral("Saved session not found: WEB"));
        // An entry that loadSessions leaves out cannot be loaded by id either.
        QVERIFY(!ConfigStore().loadSession("hidden", &session, &message));
        QVERIFY(!ConfigStore().loadSession("web", nullptr, &message));
        QCOMPARE(message, QStringLiteral("Internal error: missing session pointer."));
    }

    void everyCallSeesTheFileAsItIsNow()
    {
        // Same size and time, other bytes: nothing read earlier may answer.
        writeSessions({entry("aaa")});
        QCOMPARE(ConfigStore().loadSessions().first().id, QStringLiteral("aaa"));
        // Taken before the rewrite and put back after it. With "aaa" and "bbb" of equal length,
        // neither size nor time shows that the file changed.
        const QDateTime time = QFileInfo(TestEnvironment::configFile()).lastModified();
        QByteArray bytes = readFile(TestEnvironment::configFile());
        bytes.replace("\"aaa\"", "\"bbb\"");
        QVERIFY(writeFile(TestEnvironment::configFile(), bytes));
        QVERIFY(setModified(TestEnvironment::configFile(), time));
        QCOMPARE(ConfigStore().loadSessions().first().id, QStringLiteral("bbb"));
        // The second half edits the file after the store itself has written it, so an answer taken
        // from the data just saved would still say "ccc".
        QVERIFY(ConfigStore().saveNewSession(record("ccc"), "x"));
        bytes = readFile(TestEnvironment::configFile());
        bytes.replace("\"ccc\"", "\"ddd\"");
        QVERIFY(writeFile(TestEnvironment::configFile(), bytes));
        QCOMPARE(ConfigStore().loadSessions().last().id, QStringLiteral("ddd"));
    }

    void brokenFileFailsEveryReader()
    {
        // "[]" is valid JSON, so this checks the demand for an object at the top and not the
        // parser.
        QVERIFY(writeFile(TestEnvironment::configFile(), "[]"));
        QString message;
        QVERIFY(ConfigStore().loadSessions(&message).isEmpty());
        QVERIFY(message.startsWith("Config file is not a JSON object. "));
        SessionRecord session;
        QVERIFY(!ConfigStore().loadSession("web", &session, &message));
        QVERIFY(message.startsWith("Config file is not a JSON object. "));
        // Calls without a message argument have no way to report the broken file. They act as if
        // there were no sessions: the trimmed base is free, an empty base becomes "session", and
        // the endpoint search finds nothing.
        QCOMPARE(ConfigStore().uniqueSessionId("  web ", QString()), QStringLiteral("web"));
        QCOMPARE(ConfigStore().uniqueSessionId("", QString()), QStringLiteral("session"));
        QVERIFY(ConfigStore().findSessionsByEndpoint("h.example.org", 22, "admin").isEmpty());
        QString secret;
        QVERIFY(!ConfigStore().loadSecret("x", &secret, nullptr, &message));
        QVERIFY(message.startsWith("Config file is not a JSON object. "));
    }

    void makesSessionIds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("expected");
        // Letters become lower case, and the run " #" turns into one dash, not two.
        QTest::newRow("name") << "Prod Web #1" << "h" << 22 << "u" << "prod-web-1";
        // A name of spaces counts as missing. The id is then built from user, host and port, with
        // the user trimmed and the dot of the host turned into a dash.
        QTest::newRow("blank name uses the endpoint") << "  " << "Example.ORG" << 2222 << " root " << "root-example-org-2222";
        // Only plain letters survive: "é " becomes one dash and "ü" another, which gives caf, s
        // and d.
        QTest::newRow("accented letters separate") << "Café Süd" << "h" << 22 << "u" << "caf-s-d";
        QTest::newRow("edges trimmed") << "--Web--" << "h" << 22 << "u" << "web";
    }

    void makesSessionIds()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, username);
        QFETCH(QString, expected);
        QCOMPARE(ConfigStore::makeSessionId(name, host, port, username), expected);
    }

    // The name "---" is not blank, so the endpoint is not used, yet nothing remains once the
    // dashes are trimmed. The id is then "session-" plus the current time in seconds.
    void makesATimeIdWhenNothingIsLeft()
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString id = ConfigStore::makeSessionId("---", "h", 22, "u");
        QVERIFY(id.startsWith("session-"));
        // Skips the 8 characters of "session-". The range check against the time before and after
        // allows the second to change during the call.
        const qint64 seconds = id.mid(8).toLongLong();
        QVERIFY(seconds >= before && seconds <= QDateTime::currentSecsSinceEpoch());
    }

    void makesUniqueIds_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("exclude");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList {"other"} << " web " << "" << "web";
        QTest::newRow("copy") << QStringList {"web"} << "web" << "" << "web-copy";
        // The first copy has no number and numbering starts at 2, so "web-copy-1" is not produced.
        QTest::newRow("copy-2") << QStringList {"web", "web-copy"} << "web" << "" << "web-copy-2";
        QTest::newRow("copy-4") << QStringList {"web", "web-copy", "web-copy-2", "web-copy-3"} << "web" << "" << "web-copy-4";
        // The base is tried first, so a taken "web-copy" does not matter while "web" is free.
        QTest::newRow("only the copy taken") << QStringList {"web-copy"} << "web" << "" << "web";
        // The excluded id is trimmed and does not count as taken, which lets a session under edit
        // keep its own id.
        QTest::newRow("excluded self") << QStringList {"web"} << "web" << " web " << "web";
        // A blank base turns into "session", and that id goes through the same check for being
        // taken.
        QTest::newRow("blank base") << QStringList {"session"} << "  " << "" << "session-copy";
        QTest::newRow("letter case counts") << QStringList {"Web"} << "web" << "" << "web";
    }

    void makesUniqueIds()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, base);
        QFETCH(QString, exclude);
        QFETCH(QString, expected);
        QJsonArray sessions;
        for (const QString &id : existing)
            sessions.append(entry(id));
        writeSessions(sessions);
        QCOMPARE(ConfigStore().uniqueSessionId(base, exclude), expected);
    }

    // An entry the sidebar does not list (hand edit, import) still holds its
    // id: a new session saved under it would replace the entry and its secret.
    void unlistedEntriesHoldTheirIds_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("unlisted");
        QTest::addColumn<QString>("emptied"); // the member that keeps it from the list
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("exclude");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no host, the base") << QStringList() << "web" << "host" << "web" << "" << "web-copy";
        QTest::newRow("no name, the copy") << QStringList {"web"} << "web-copy" << "name" << "web" << ""
                                           << "web-copy-2";
        QTest::newRow("no user name, excluded") << QStringList() << "web" << "username" << "web" << "web" << "web";
        QTest::newRow("blanks around its id") << QStringList() << " web " << "host" << "web" << "" << "web";
    }

    void unlistedEntriesHoldTheirIds()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, unlisted);
        QFETCH(QString, emptied);
        QFETCH(QString, base);
        QFETCH(QString, exclude);
        QFETCH(QString, expected);
        QJsonArray sessions;
        for (const QString &id : listed)
            sessions.append(entry(id));
        QJsonObject hidden = entry(unlisted, "secret-hidden-password");
        hidden.insert(emptied, "");
        sessions.append(hidden);
        writeSessions(sessions, {{"secret-hidden-password", item("h")}});
        QCOMPARE(ConfigStore().loadSessions().size(), listed.size());
        const QString id = ConfigStore().uniqueSessionId(base, exclude);
        QCOMPARE(id, expected);
        if (!exclude.isEmpty())
            return;
        // Saved under that id, the entry and its secret stay as they were.
        QVERIFY(ConfigStore().saveNewSession(record(id), "new"));
        QCOMPARE(fileSessions().at(listed.size()).toObject(), hidden);
        QCOMPARE(secretValue("secret-hidden-password"), QStringLiteral("h"));
    }

    void findsSessionsByEndpoint()
    {
        // Three traps stand next to the plain match. Host spaces and letter case must not matter,
        // while another port or "Admin" instead of "admin" must prevent a match.
        QJsonObject same = entry("same");
        same.insert("host", " H.Example.Org ");
        QJsonObject otherPort = entry("port");
        otherPort.insert("port", 2222);
        QJsonObject otherCase = entry("user");
        otherCase.insert("username", "Admin");
        writeSessions({entry("first"), same, otherPort, otherCase});

        QStringList ids;
        for (const SessionRecord &s : ConfigStore().findSessionsByEndpoint("  h.EXAMPLE.org ", 22, " admin "))
            ids.append(s.id);
        // Matches come back in file order.
        QCOMPARE(ids, (QStringList {"first", "same"}));
        ids.clear();
        // The fourth argument leaves out one session by its trimmed id, so " first " removes
        // "first" and "same" remains.
        for (const SessionRecord &s : ConfigStore().findSessionsByEndpoint("h.example.org", 22, "admin", " first "))
            ids.append(s.id);
        QCOMPARE(ids, QStringList {"same"});
        // An endpoint with a blank host, port 0 or a blank user name gives an empty list.
        QVERIFY(ConfigStore().findSessionsByEndpoint(" ", 22, "admin").isEmpty());
        QVERIFY(ConfigStore().findSessionsByEndpoint("h.example.org", 0, "admin").isEmpty());
        QVERIFY(ConfigStore().findSessionsByEndpoint("h.example.org", 22, " ").isEmpty());
    }

    void savesANewSession()
    {
        QString message;
        bool replaced = true;
        QVERIFY2(ConfigStore().saveNewSession(record("web", AuthType::Password, " Web Servers "), " pass word ",
                                              &message, &replaced),
                 qPrintable(message));
        QVERIFY(message.isEmpty());
        QVERIFY(!replaced);
        const QJsonObject root = TestFiles::configFileObject();
        QCOMPARE(root.value("groups"), QJsonValue(QJsonArray {QJsonObject {{"id", "web-servers"}, {"name", "Web Servers"}}}));
        const QJsonArray sessions = root.value("sessions").toArray();
        QCOMPARE(sessions.size(), 1);
        QJsonObject session = sessions.first().toObject();
        QVERIFY(isIsoUtc(session.value("created_at")));
        QCOMPARE(session.value("last_successful_auth"), session.value("created_at"));
        session.remove("created_at");
        session.remove("last_successful_auth");
        QCOMPARE(session, (QJsonObject {{"id", "web"}, {"name", "Name of web"}, {"group", "Web Servers"},
                                        {"host", "h.example.org"}, {"port", 2222}, {"username", "admin"},
                                        {"auth", QJsonObject {{"type", "password"}, {"secret_ref", "secret-web-password"}}}}));
        const QJsonObject secrets = root.value("secrets").toObject();
        QCOMPARE(secrets.value("mode"), QJsonValue("plain-v1"));
        const QJsonObject stored = secrets.value("items").toObject().value("secret-web-password").toObject();
        QCOMPARE(stored.value("type"), QJsonValue("password"));
        QCOMPARE(stored.value("value"), QJsonValue(" pass word "));
        QCOMPARE(stored.value("updated_at"), sessions.first().toObject().value("created_at"));
        const QJsonObject metadata = root.value("metadata").toObject();
        QCOMPARE(metadata.value("created_by"), QJsonValue("Korvex"));
        QCOMPARE(metadata.value("last_modified"), stored.value("updated_at"));

        SessionRecord loaded;
        QVERIFY(ConfigStore().loadSession("web", &loaded));
        QCOMPARE(loaded.secretRef, QStringLiteral("secret-web-password"));
        QString value;
        QString type;
        QVERIFY(ConfigStore().loadSecret("  secret-web-password ", &value, &type, &message));
        QCOMPARE(value, QStringLiteral(" pass word "));
        QCOMPARE(type, QStringLiteral("password"));
    }

    void savingAnExistingIdReplacesInPlace()
    {
        // The old entry uses a key and the new record a password, so the save has to write a
        // different reference and not reuse the old one.
        QJsonObject old = entry("web", "secret-web-key", "key");
        old.insert("created_at", "2020-01-01T00:00:00Z");
        old.insert("last_edited", "2021-01-01T00:00:00Z");
        old.insert("extra", true);
        writeSessions({entry("first"), old, entry("last")}, {{"secret-web-key", item("KEY", "private_key")}});

        QString message;
        bool replaced = false;
        QVERIFY2(ConfigStore().saveNewSession(record("web"), "pw", &message, &replaced), qPrintable(message));
        QVERIFY(replaced);
        const QJsonArray sessions = fileSessions();
        QCOMPARE(sessions.size(), 3);
        const QJsonObject session = sessions.at(1).toObject();
        QCOMPARE(session.value("id"), QJsonValue("web"));
        // The entry is built anew at its old position. created_at is carried over from the old
        // one, while last_edited and unknown members such as "extra" are dropped.
        QCOMPARE(session.value("created_at"), QJsonValue("2020-01-01T00:00:00Z"));
        QVERIFY(!session.contains("last_edited"));
        QVERIFY(!session.contains("extra"));
        // The replaced entry's key item stays beside the new password item.
        QCOMPARE(fileItems().keys(), (QStringList {"secret-web-key", "secret-web-password"}));
    }

    void updatesSessions_data()
    {
        QTest::addColumn<QString>("newId");
        QTest::addColumn<bool>("replaceSecret");
        QTest::addColumn<QString>("expectedRef");
        QTest::addColumn<QStringList>("expectedItems");
        // The reference keeps the old id in its name after this rename. So the text of a reference
        // does not tell which session owns it.
        QTest::newRow("rename keeping the secret") << "web2" << false << "secret-web-password"
                                                   << QStringList {"secret-web-password"};
        // A new secret moves to the standard reference of the new id, and the old item is removed
        // because no other session uses it.
        QTest::newRow("rename with a new secret") << "web2" << true << "secret-web2-password"
                                                  << QStringList {"secret-web2-password"};
        QTest::newRow("same id, new secret") << "web" << true << "secret-web-password"
                                             << QStringList {"secret-web-password"};
        // The new id is trimmed before it is compared and stored, so " web " is no change of id.
        QTest::newRow("same id, kept secret") << " web " << false << "secret-web-password"
                                              << QStringList {"secret-web-password"};
    }

    void updatesSessions()
    {
        QFETCH(QString, newId);
        QFETCH(bool, replaceSecret);
        QFETCH(QString, expectedRef);
        QFETCH(QStringList, expectedItems);
        QJsonObject old = entry("web", "secret-web-password");
        old.insert("created_at", "2020-01-01T00:00:00Z");
        old.insert("last_successful_auth", "2020-02-02T00:00:00Z");
        writeSessions({old, entry("other", "secret-other-password")},
                      {{"secret-web-password", item("old")}, {"secret-other-password", item("o")}});

        SessionRecord session = record(newId);
        QString message;
        bool idChanged = false;
        QVERIFY2(ConfigStore().updateSession(" web ", session, "new", replaceSecret, &message, &idChanged),
                 qPrintable(message));
        QCOMPARE(idChanged, newId.trimmed() != QLatin1String("web"));
        const QJsonObject updated = fileSessions().first().toObject();
        QCOMPARE(updated.value("id"), QJsonValue(newId.trimmed()));
        QCOMPARE(refOf(updated), expectedRef);
        QCOMPARE(updated.value("created_at"), QJsonValue("2020-01-01T00:00:00Z"));
        QCOMPARE(updated.value("last_successful_auth"), QJsonValue("2020-02-02T00:00:00Z"));
        QVERIFY(isIsoUtc(updated.value("last_edited")));
        QCOMPARE(TestFiles::configFileObject().value("metadata").toObject().value("last_modified"), updated.value("last_edited"));
        QCOMPARE(secretValue(expectedRef), replaceSecret ? QStringLiteral("new") : QStringLiteral("old"));
        QStringList items = expectedItems + QStringList {"secret-other-password"};
        items.sort();
        QCOMPARE(fileItems().keys(), items);
    }

    void refusesUpdates_data()
    {
        QTest::addColumn<QString>("previousId");
        QTest::addColumn<QString>("newId");
        QTest::addColumn<int>("authType");
        QTest::addColumn<bool>("replaceSecret");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank previous id") << " " << "web" << 0 << false << "" << "Original session id is empty.";
        QTest::newRow("blank new id") << "web" << "  " << 0 << false << "" << "New session id is empty.";
        QTest::newRow("not found") << "nope" << "nope" << 0 << false << "" << "Saved session not found: nope";
        QTest::newRow("id of another session") << "web" << "other" << 0 << true << "x"
                                               << "Another saved session already uses id: other";
        // The entry has an empty name, so loadSessions hides it and uniqueSessionId would call its
        // id free. A writer still has to refuse, or two entries would share one id.
        QTest::newRow("unlisted entry still owns its id") << "web" << "hidden" << 0 << true << "x"
                                                          << "Another saved session already uses id: hidden";
        // A stored password cannot serve as a private key, so a change of type needs
        // replaceSecret. Here 1 stands for PrivateKey.
        QTest::newRow("type changed without secret") << "web" << "web" << 1 << false << ""
                                                     << "Authentication type was changed, so a new password/private key must be provided.";
        // The entry's reference is a single space, which counts as no reference.
        QTest::newRow("no reference to keep") << "noref" << "noref" << 0 << false << ""
                                              << "Existing session has no secret reference to preserve.";
        // The session has a reference but the items hold nothing under it. Keeping the secret
        // would keep a dead link, so the update stops.
        QTest::newRow("item missing") << "lost" << "lost" << 0 << false << ""
                                      << "Existing secret is missing from korvex.json: secret-lost-password";
        // An empty string is refused, while a string of spaces is accepted, as the next test
        // shows.
        QTest::newRow("empty replacement") << "web" << "web" << 0 << true << "" << "Replacement secret is empty.";
    }

    void refusesUpdates()
    {
        QFETCH(QString, previousId);
        QFETCH(QString, newId);
        QFETCH(int, authType);
        QFETCH(bool, replaceSecret);
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        QJsonObject hidden = entry("hidden");
        hidden.insert("name", "");
        writeSessions({entry("web", "secret-web-password"), entry("other", "secret-other-password"), hidden,
                       entry("noref", " "), entry("lost", "secret-lost-password")},
                      {{"secret-web-password", item("w")}, {"secret-other-password", item("o")}});
        const QByteArray before = readFile(TestEnvironment::configFile());
        QString message;
        // Starts as true, because a refused update must reset it to false.
        bool idChanged = true;
        QVERIFY(!ConfigStore().updateSession(previousId, record(newId, AuthType(authType)), secret, replaceSecret,
                                             &message, &idChanged));
        QCOMPARE(message, expected);
        QVERIFY(!idChanged);
        // A refused update must not touch the file, not even its formatting, so the bytes are
        // compared and not the parsed JSON.
        QCOMPARE(readFile(TestEnvironment::configFile()), before);
    }

    void blankReplacementSecretIsStoredAsTyped()
    {
        writeSessions({entry("web", "secret-web-password")}, {{"secret-web-password", item("w")}});
        // The type change from password to key is allowed because a secret comes with it. The
        // reference then ends in "-key", and the password item nobody uses any more is removed.
        QVERIFY(ConfigStore().updateSession("web", record("web", AuthType::PrivateKey), "   ", true));
        QCOMPARE(refOf(fileSessions().first().toObject()), QStringLiteral("secret-web-key"));
        QString value, type;
        QVERIFY(ConfigStore().loadSecret("secret-web-key", &value, &type));
        QCOMPARE(value, QStringLiteral("   "));
        QCOMPARE(type, QStringLiteral("private_key"));
        QVERIFY(!fileItems().contains("secret-web-password"));
    }

    // A secret never goes to another session's host: a taken standard
    // reference gets the first free numbered suffix instead.
    void secretReferenceIsNeverShared()
    {
        writeSessions({}, {});
        QVERIFY(ConfigStore().saveNewSession(record("web"), "first"));
        // Renaming without a new secret leaves web2 on "secret-web-password". The id "web" is free
        // again, but its standard reference is not.
        QVERIFY(ConfigStore().updateSession("web", record("web2"), QString(), false));
        QCOMPARE(refOf(fileSessions().at(0).toObject()), QStringLiteral("secret-web-password"));

        QString message;
        QVERIFY2(ConfigStore().saveNewSession(record("web"), "second", &message), qPrintable(message));
        // The suffix starts at 2. Writing to the plain reference would have replaced the secret
        // that web2 logs in with.
        QCOMPARE(refOf(fileSessions().at(1).toObject()), QStringLiteral("secret-web-password-2"));
        QCOMPARE(secretValue("secret-web-password"), QStringLiteral("first"));
        QCOMPARE(secretValue("secret-web-password-2"), QStringLiteral("second"));

        // Saving web again keeps to its own item, not web2's.
        QVERIFY(ConfigStore().saveNewSession(record("web"), "third"));
        QCOMPARE(refOf(fileSessions().at(1).toObject()), QStringLiteral("secret-web-password-2"));
        QCOMPARE(secretValue("secret-web-password"), QStringLiteral("first"));
        QCOMPARE(secretValue("secret-web-password-2"), QStringLiteral("third"));

        // Updating web2 with a new secret writes its own standard reference.
        QVERIFY(ConfigStore().updateSession("web2", record("web2"), "fourth", true));
        QCOMPARE(refOf(fileSessions().at(0).toObject()), QStringLiteral("secret-web2-password"));
        // web2 was the last session on this item, so moving away from it removes it.
        QVERIFY(!fileItems().contains("secret-web-password"));
        QCOMPARE(secretValue("secret-web-password-2"), QStringLiteral("third"));
    }

    void sharedItemFromAnOlderFileIsSplitOnReplacement()
    {
        // Hand-made: three sessions point at one item, and "-2" is taken too.
        QJsonObject second = entry("web-b", "secret-web-password");
        // The type is key, so this secret_ref is not in use for login, and it has outer spaces as
        // well. Its number must still be passed over when a free reference is chosen.
        second.insert("auth", QJsonObject {{"type", "key"}, {"key_ref", "k"}, {"secret_ref", " secret-web-password-2 "}});
        writeSessions({entry("web", "secret-web-password"), entry("mirror", "secret-web-password"), second},
                      {{"secret-web-password", item("shared")}, {"secret-web-password-2", item("b")}});
        QString message;
        QVERIFY2(ConfigStore().updateSession("web", record("web"), "own", true, &message), qPrintable(message));
        // The plain reference is still used by mirror and "-2" is taken, so "-3" is the first free
        // one. Overwriting the shared item would have changed the secret of mirror too.
        QCOMPARE(refOf(fileSessions().at(0).toObject()), QStringLiteral("secret-web-password-3"));
        QCOMPARE(secretValue("secret-web-password"), QStringLiteral("shared"));
        QCOMPARE(secretValue("secret-web-password-2"), QStringLiteral("b"));
        QCOMPARE(secretValue("secret-web-password-3"), QStringLiteral("own"));
    }

    void writersFindUnlistedEntriesAndKeepSharedItems()
    {
        QJsonObject hidden = entry("hidden", "secret-hidden-password");
        hidden.insert("name", "");
        writeSessions({hidden, entry("web", "secret-web-password"), entry("mirror", "secret-web-password")},
                      {{"secret-web-password", item("shared")}, {"secret-hidden-password", item("h")}});
        bool replaced = false;
        // loadSessions does not show this entry, but a save compares ids with the raw array. It
        // replaces the entry in place instead of adding a second one with the same id.
        QVERIFY(ConfigStore().saveNewSession(record("hidden"), "x", nullptr, &replaced));
        QVERIFY(replaced);
        QCOMPARE(fileSessions().size(), 3);
        QCOMPARE(fileSessions().first().toObject().value("name"), QJsonValue("Name of hidden"));

        // The renamed session gets its own item; the one mirror still uses stays.
        QVERIFY(ConfigStore().updateSession("web", record("web2"), "own", true));
        QCOMPARE(refOf(fileSessions().at(1).toObject()), QStringLiteral("secret-web2-password"));
        QCOMPARE(secretValue("secret-web-password"), QStringLiteral("shared"));
        QCOMPARE(fileSessions().at(1).toObject().value("id"), QJsonValue("web2"));

        // Blanks the name of mirror and writes everything back, so that the deletion below has to
        // find an entry the readers do not list.
        QJsonArray sessions = fileSessions();
        QJsonObject unnamed = sessions.at(2).toObject();
        unnamed.insert("name", "");
        sessions.replace(2, unnamed);
        writeSessions(sessions, fileItems());
        QVERIFY(ConfigStore().deleteSession("mirror"));
        QCOMPARE(fileSessions().size(), 2);
        // mirror was the last session on the shared item, so it goes together with the session.
        QVERIFY(!fileItems().contains("secret-web-password"));
    }

    void deletesSessions()
    {
        QJsonObject nonObject;
        writeSessions({entry("a", "shared"), entry("b", "shared"), entry("dup", "d1"), "not an object",
                       entry("dup", "d2"), entry("key", "k", "key")},
                      {{"shared", item("s")}, {"d1", item("1")}, {"d2", item("2")}, {"k", item("k", "private_key")}});
        QString message;
        bool removedSecret = true;
        QString removedRef = "stale";
        QVERIFY2(ConfigStore().deleteSession(" a ", &message, &removedSecret, &removedRef), qPrintable(message));
        QVERIFY(!removedSecret);
        QVERIFY(removedRef.isEmpty());
        QVERIFY(fileItems().contains("shared"));

        QVERIFY(ConfigStore().deleteSession("b", &message, &removedSecret, &removedRef));
        QVERIFY(removedSecret);
        QCOMPARE(removedRef, QStringLiteral("shared"));

        // Both entries with the id go; the last one's reference counts.
        QVERIFY(ConfigStore().deleteSession("dup", &message, &removedSecret, &removedRef));
        QCOMPARE(removedRef, QStringLiteral("d2"));
        QVERIFY(fileItems().contains("d1"));

        QVERIFY(ConfigStore().deleteSession("key", &message, &removedSecret, &removedRef));
        QCOMPARE(removedRef, QStringLiteral("k"));
        QCOMPARE(fileSessions(), QJsonArray {"not an object"});
        QCOMPARE(fileItems().keys(), QStringList {"d1"});
        QCOMPARE(TestFiles::configFileObject().value("metadata").toObject().value("created_by"), QJsonValue("Korvex"));

        QVERIFY(!ConfigStore().deleteSession("gone", &message));
        QCOMPARE(message, QStringLiteral("Saved session not found: gone"));
        QVERIFY(!ConfigStore().deleteSession("  ", &message));
        QCOMPARE(message, QStringLiteral("Session id is empty."));
        QVERIFY(!ConfigStore().saveNewSession(record(" "), "x", &message));
        QCOMPARE(message, QStringLiteral("Session id is empty."));
    }

    void loadsSecrets_data()
    {
        QTest::addColumn<QByteArray>("secrets");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::newRow("found") << QByteArray("{\"mode\": \"plain-v1\", \"items\": {\"r\": {\"type\": \"password\", \"value\": \"v\"}}}")
                               << " r " << true << "v";
        // A value that is not a string reads as empty, but the call still succeeds because the
        // item exists.
        QTest::newRow("non-string value reads empty") << QByteArray("{\"mode\": \"plain-v1\", \"items\": {\"r\": {\"value\": 5}}}")
                                                      << "r" << true << "";
        // The item exists in both mode rows, so the mode alone makes them fail. A missing mode is
        // reported as empty text, and letter case counts.
        QTest::newRow("no mode") << QByteArray("{\"items\": {\"r\": {}}}") << "r" << false << "Unsupported secrets mode: ";
        QTest::newRow("other mode") << QByteArray("{\"mode\": \"Plain-V1\", \"items\": {\"r\": {}}}") << "r" << false
                                    << "Unsupported secrets mode: Plain-V1";
        QTest::newRow("missing item") << QByteArray("{\"mode\": \"plain-v1\", \"items\": {}}") << " x " << false
                                      << "Secret not found: x";
        // The empty object has no mode either, so this message shows that the reference is checked
        // before the mode.
        QTest::newRow("blank reference") << QByteArray("{}") << "  " << false << "Secret reference is empty.";
    }

    void loadsSecrets()
    {
        QFETCH(QByteArray, secrets);
        QFETCH(QString, ref);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        QVERIFY(writeFile(TestEnvironment::configFile(), "{\"secrets\": " + secrets + "}"));
        // Both outputs start with text to prove that a failed load clears them.
        QString value = "stale";
        QString type = "stale";
        QString message;
        QCOMPARE(ConfigStore().loadSecret(ref, &value, &type, &message), ok);
        // The last column holds the value for a row that succeeds and the error message for one
        // that fails.
        QCOMPARE(ok ? value : message, expected);
        if (!ok)
            QVERIFY(value.isEmpty() && type.isEmpty());
        // Runs for each row, including those with a blank reference or a wrong mode, so the
        // missing pointer has to be reported before anything else is checked.
        QVERIFY(!ConfigStore().loadSecret(ref, nullptr, &type, &message));
        QCOMPARE(message, QStringLiteral("Internal error: missing secret value pointer."));
    }

    void addsGroupEntriesOnce()
    {
        writeSessions({});
        const QStringList groups {" Web Servers ", "web servers", "web-servers", "#!", "", "  "};
        for (int i = 0; i < groups.size(); ++i)
            QVERIFY(ConfigStore().saveNewSession(record(QStringLiteral("s%1").arg(i), AuthType::Password, groups.at(i)), "x"));
        QVERIFY(ConfigStore().updateSession("s0", record("s0", AuthType::Password, "Databases"), QString(), false));
        QCOMPARE(TestFiles::configFileObject().value("groups"),
                 QJsonValue(QJsonArray {QJsonObject {{"id", "web-servers"}, {"name", "Web Servers"}},
                                        QJsonObject {{"id", "web-servers"}, {"name", "web-servers"}},
                                        QJsonObject {{"id", "default"}, {"name", "#!"}},
                                        QJsonObject {{"id", "databases"}, {"name", "Databases"}}}));
        QCOMPARE(fileSessions().at(1).toObject().value("group"), QJsonValue("web servers"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file has to be included below
// because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_GUILESS_MAIN(TestConfigSessions)
#include "tst_configsessions.moc"
