#include "sftp/localtargetpath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

bool isReservedWindowsDeviceName(const QString &name)
{
    // Windows maps these to devices whatever extension follows.
    const QString base = name.section(QLatin1Char('.'), 0, 0).toUpper();
    if (base == QLatin1String("CON") || base == QLatin1String("PRN") || base == QLatin1String("AUX")
        || base == QLatin1String("NUL"))
        return true;
    // Only the digits 1 to 9 count: "com3.txt" gives the base "COM3" and is reserved, while "COM0"
    // and the five-character "COM10" are not.
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
    return false;
}

bool isPlainEntryName(const QString &name, LocalPathPlatform platform)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
        if (platform == LocalPathPlatform::Windows
            && (c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c)))
            return false;
    }
    if (platform == LocalPathPlatform::Windows) {
        if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
            return false;
        if (isReservedWindowsDeviceName(name))
            return false;
    }
    return true;
}

} // namespace

LocalPathPlatform currentLocalPathPlatform()
{
#ifdef Q_OS_WIN
    return LocalPathPlatform::Windows;
#else
    return LocalPathPlatform::Posix;
#endif
}

bool localTargetPath(const QString &folder, const QString &name, LocalPathPlatform platform, QString *path)
{
    if (folder.isEmpty() || !isPlainEntryName(name, platform))
        return false;
    const QString base = QDir::cleanPath(folder);
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + name);
    // The slash keeps a sibling from matching: "/srv/in" gives "/srv/in/", which "/srv/inbox" does
    // not start with. cleanPath leaves the root as "/", and a second slash there would refuse
    // every name.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    const Qt::CaseSensitivity cs =
        platform == LocalPathPlatform::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!joined.startsWith(prefix, cs) || joined.size() <= prefix.size())
        return false;
    if (path)
        *path = joined;
    return true;
}

bool findLocalSymlink(const QString &folder, const QString &path, QString *link)
{
    const QString target = QDir::cleanPath(path);
    QStringList steps;
    const QString base = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!base.isEmpty() && target.startsWith(prefix) && target.size() > prefix.size()) {
        QString step = base;
        for (const QString &part : target.mid(prefix.size()).split(QLatin1Char('/'))) {
            if (!step.endsWith(QLatin1Char('/')))
                step += QLatin1Char('/');
            step += part;
            steps << step;
        }
    } else {
        steps << target;
    }
    for (const QString &step : steps) {
        const QFileInfo info(step);
        if (info.isSymLink()) {
            if (link)
                *link = step;
            return true;
        }
        if (!info.exists())
            return false; // nothing stands below a missing entry
    }
    return false;
}

QString localSymlinkRefusal(const QString &folder, const QString &path, LocalTargetKind kind)
{
    QString link;
    if (!findLocalSymlink(folder, path, &link))
        return QString();
    return localLinkRefusalText(kind, link);
}
