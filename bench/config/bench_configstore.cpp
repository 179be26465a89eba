// Times the configuration store on a large file: 10,000 saved sessions, half
// of them with private keys, and a trusted host key for each. Prints the
// median of several runs of every call. Uses a private temporary folder.

#include "config/configstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kSessions = 10000;
constexpr int kRuns = 9;

// The size of an OpenSSH ed25519 key file (411 bytes).
QString privateKeyText(int n)
{
    QString body;
    const QString line = QStringLiteral("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW%1\n");
    for (int i = 0; i < 5; ++i)
        body += line.arg(n % 10);
    return QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n") + body
        + QStringLiteral("-----END OPENSSH PRIVATE KEY-----\n");
}

QString fingerprint(int n)
{
    return QStringLiteral("SHA256:") + QString::number(n).rightJustified(43, QLatin1Char('x'));
}

bool buildFile(const QString &path)
{
    QJsonArray sessions;
    QJsonObject items;
    QJsonObject knownHosts;
    const QString when = QStringLiteral("2024-05-01T12:00:00Z");
    for (int i = 0; i < kSessions; ++i) {
        const QString id = QStringLiteral("session-%1").arg(i);
        const bool key = i % 2 == 1;
        const QString ref = QStringLiteral("secret-") + id + (key ? QStringLiteral("-key") : QStringLiteral("-password"));
        const QString host = QStringLiteral("host-%1.example.org").arg(i);
        QJsonObject auth {{"type", key ? "key" : "password"}, {key ? "key_ref" : "secret_ref", ref}};
        sessions.append(QJsonObject {{"id", id}, {"name", QStringLiteral("Session %1").arg(i)},
                                     {"group", QStringLiteral("Group %1").arg(i % 50)}, {"host", host},
                                     {"port", 22}, {"username", "admin"}, {"auth", auth},
                                     {"created_at", when}, {"last_successful_auth", when}});
        items.insert(ref, QJsonObject {{"type", key ? "private_key" : "password"},
                                       {"value", key ? privateKeyText(i) : QStringLiteral("password-%1").arg(i)},
                                       {"updated_at", when}});
        knownHosts.insert(host + QStringLiteral(":22"),
                          QJsonObject {{"first_seen", when}, {"last_seen", when},
                                       {"keys", QJsonObject {{"ssh-ed25519", fingerprint(i)}}}});
    }
    QJsonObject root {{"sessions", sessions},
                      {"secrets", QJsonObject {{"mode", "plain-v1"}, {"items", items}}},
                      {"known_hosts", knownHosts}};
    ConfigStore().applyDefaults(&root);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0;
}

double medianMs(const std::function<bool(int)> &call, bool *ok)
{
    QList<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (!call(run))
            *ok = false;
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", root.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Morlane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvex"));

    const ConfigStore store;
    QDir().mkpath(store.configDirectory());
    if (!buildFile(store.configFilePath())) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(store.configFilePath()));
        return 1;
    }
    std::printf("file: %d sessions, %.1f MiB, median of %d runs, backups enabled\n", kSessions,
                QFileInfo(store.configFilePath()).size() / 1048576.0, kRuns);

    bool ok = true;
    QString message;
    const auto report = [](const char *name, double ms) {
        std::printf("%-16s %8.1f ms%s\n", name, ms, ms < 150.0 ? "" : "  (over 150 ms)");
    };

    // The first read of a file's content parses it, and the first write
    // serialises everything; later reads of the same bytes compare instead,
    // and later writes reuse the text of unchanged pieces.
    {
        QElapsedTimer timer;
        timer.start();
        ok = store.loadSessions(&message).size() == kSessions;
        report("first read", timer.nsecsElapsed() / 1e6);
        timer.restart();
        ok = store.saveSettings(store.loadSettings(&message), &message) && ok;
        report("first write", timer.nsecsElapsed() / 1e6);
    }
    report("loadSessions", medianMs([&](int) { return store.loadSessions(&message).size() == kSessions; }, &ok));
    report("loadSession", medianMs([&](int run) {
               SessionRecord session;
               return store.loadSession(QStringLiteral("session-%1").arg(kSessions - 1 - run), &session, &message);
           }, &ok));
    report("saveNewSession", medianMs([&](int run) {
               SessionRecord session;
               session.id = QStringLiteral("bench-new-%1").arg(run);
               session.name = session.id;
               session.host = QStringLiteral("new.example.org");
               session.username = QStringLiteral("admin");
               session.authType = AuthType::PrivateKey;
               return store.saveNewSession(session, privateKeyText(run), &message);
           }, &ok));
    report("updateSession", medianMs([&](int run) {
               SessionRecord session;
               session.id = QStringLiteral("session-%1").arg(run * 2);
               session.name = QStringLiteral("Session %1 (edited)").arg(run * 2);
               session.host = QStringLiteral("host-%1.example.org").arg(run * 2);
               session.username = QStringLiteral("admin");
               return store.updateSession(session.id, session, QStringLiteral("new-password"), true, &message);
           }, &ok));
    report("checkKnownHost", medianMs([&](int run) {
               return store.checkKnownHost(QStringLiteral("host-%1.example.org").arg(run * 997), 22,
                                           QStringLiteral("ssh-ed25519"), fingerprint(run * 997))
                          .status == KnownHostStatus::Trusted;
           }, &ok));
    report("saveKnownHost", medianMs([&](int run) {
               return store.saveKnownHost(QStringLiteral("host-%1.example.org").arg(run * 997), 22,
                                          QStringLiteral("ssh-ed25519"), fingerprint(run * 997), &message);
           }, &ok));
    // The piecewise writer must leave exactly Qt's indented form.
    QFile written(store.configFilePath());
    if (!written.open(QIODevice::ReadOnly)) {
        ok = false;
    } else {
        const QByteArray bytes = written.readAll();
        const bool canonical = QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Indented) == bytes;
        std::printf("written file in canonical form: %s\n", canonical ? "yes" : "NO");
        ok = ok && canonical;
    }
    if (!ok)
        std::fprintf(stderr, "a call failed: %s\n", qPrintable(message));
    return ok ? 0 : 1;
}
