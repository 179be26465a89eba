#include "secretscan.h"

#include "testenvironment.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>

namespace {

QByteArray needleFor(const QString &secret)
{
    if (!secret.contains(QLatin1Char('\n')))
        return secret.toUtf8();
    QStringList body;
    for (const QString &line : secret.split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        // Skips the BEGIN/END lines and PEM headers such as "Proc-Type: 4,ENCRYPTED".
        if (!text.isEmpty() && !text.startsWith(QLatin1String("-----")) && !text.contains(QLatin1Char(':')))
            body << text;
    }
    return body.isEmpty() ? QByteArray() : body.at(body.size() / 2).toUtf8();
}

} // namespace

namespace SecretScan {

QStringList filesHolding(const QString &folder, const QStringList &secrets)
{
    QList<QByteArray> needles;
    for (const QString &secret : secrets) {
        const QByteArray needle = needleFor(secret);
        if (!needle.isEmpty())
            needles << needle;
    }
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        for (const QByteArray &needle : needles) {
            if (content.contains(needle)) {
                found << file.fileName();
                break;
            }
        }
    }
    return found;
}

QStringList leftBehind(const QStringList &secrets)
{
    QStringList found = filesHolding(TestEnvironment::logDir(), secrets);
    // Without its own temporary folder a flow writes to the system's, where
    // this scan cannot tell its files from anyone else's.
    const QDir temp(TestEnvironment::tempDir());
    if (!temp.exists() || QDir(QDir::tempPath()).canonicalPath() != temp.canonicalPath()) {
        found << QStringLiteral("(no private temporary folder: TMPDIR is \"%1\", expected \"%2\")")
                     .arg(QDir::tempPath(), temp.path());
        return found;
    }
    found << filesHolding(temp.path(), secrets);
    for (const QString &name : temp.entryList({ QStringLiteral("korvex-*key-*") }, QDir::Files | QDir::Hidden))
        found << temp.filePath(name);
    return found;
}

} // namespace SecretScan
