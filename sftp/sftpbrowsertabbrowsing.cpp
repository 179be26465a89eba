#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/sftplogvalue.h"
#include "sftp/sizetablewidgetitem.h"
#include "sftp/transfertext.h"
#include "widgets/plainmessagebox.h"
#include "widgets/waitcursorguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeView>

namespace {

// A stored remote path as an operation uses it: names are the server's, so
// only a blank path (the server's starting folder) is replaced.
QString storedRemotePath(const QString &path)
{
    // Trimming serves only the blank test: "   " becomes ".", while "docs " keeps its trailing
    // space.
    return path.trimmed().isEmpty() ? QStringLiteral(".") : path;
}

// The size check preserves the root: "/srv//" becomes "/srv", but "///" stops at "/" instead of
// becoming empty.
void dropTrailingSlashes(QString &path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
}

// Typed local paths: trimmed, home for a blank one, cleaned.
QString typedLocalPath(const QString &typed)
{
    const QString t = typed.trimmed();
    // cleanPath works on the text alone, so "/home/a/../b" becomes "/home/b" without looking at
    // the disk or resolving links.
    return t.isEmpty() ? QDir::homePath() : QDir::cleanPath(t);
}

QString selectedLocalFileText(const QString &path)
{
    return QStringLiteral("Selected local file: ") + path
        + QStringLiteral(" \u2014 use Upload selected to send it into the current remote folder");
}

} // namespace

// ---------------------------------------------------------------- remote path rules

QString SftpBrowserTab::normalizeRemotePath(const QString &path)
{
    // Trims what the user typed, which storedRemotePath does not do, because there the spaces may
    // belong to a name on the server.
    const QString trimmed = path.trimmed();
    return trimmed.isEmpty() ? QStringLiteral(".") : trimmed;
}

// Works on the text without asking the server: "/srv/www/" gives "/srv", "/srv" gives "/", and the
// relative "docs" gives ".". The two starting points "." and "/" are returned unchanged.
QString SftpBrowserTab::remoteParentPath(const QString &path)
{
    QString p = storedRemotePath(path);
    // A trailing slash must go first, or "/srv/www/" would be cut at its last slash and give
    // "/srv/www", the same folder again.
    dropTrailingSlashes(p);
    if (p == QLatin1String(".") || p == QLatin1String("/"))
        return p;
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    // A slash at index 0 means the parent is the root. left(0) would return an empty path, which
    // storedRemotePath later turns into ".", a different folder.
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

// Builds the path of an entry: "/srv/" and "www" give "/srv/www", "/" and "etc" give "/etc", "."
// and "docs" give "docs". An empty name or "." yields the base itself, and ".." its parent, so
// callers that need a real child must filter those names first.
QString SftpBrowserTab::joinRemotePath(const QString &base, const QString &name)
{
    if (name.isEmpty() || name == QLatin1String("."))
        return storedRemotePath(base);
    if (name == QLatin1String(".."))
        return remoteParentPath(base);
    QString b = storedRemotePath(base);
    // The result stays relative with no "./" in front, and remoteParentPath leads from "docs" back
    // to ".".
    if (b == QLatin1String("."))
        return name;
    dropTrailingSlashes(b);
    // The root already ends in a slash; the general case below would produce "//etc".
    if (b == QLatin1String("/"))
        return QLatin1Char('/') + name;
    return b + QLatin1Char('/') + name;
}

// Shared by row activation and delete queueing, so both agree on what a folder is. Case is
// ignored: "Directory" matches too.
bool SftpBrowserTab::isDirectoryType(const QString &type)
{
    return type.compare(QLatin1String("directory"), Qt::CaseInsensitive) == 0;
}

bool SftpBrowserTab::isFileOrSymlinkType(const QString &type)
{
    return type.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0
           || type.compare(QLatin1String("symlink"), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------- local panel

void SftpBrowserTab::refreshLocalPanel()
{
    if (!localModel || !localTree)
        return;
    const QString t = typedLocalPath(localPath);
    const QFileInfo info(t);
    // A path that cannot be opened changes only the status text; localPath, the path edit and the
    // tree root keep their values.
    if (!info.exists() || !info.isDir()) {
        if (localStatusLabel)
            localStatusLabel->setText(QStringLiteral("Cannot open local path: ") + t);
        return;
    }
    localPath = t;
    // setRootPath makes the model load and watch this folder and returns its index, which the tree
    // needs as its root to show just that folder.
    localTree->setRootIndex(localModel->setRootPath(localPath));
    if (localPathEdit)
        localPathEdit->setText(localPath);
    if (localStatusLabel)
        localStatusLabel->setText(QStringLiteral("Local: ") + localPath + QStringLiteral(" (read-only)"));
}

// A directory is opened, another existing entry is only named in the status label, and a missing
// path also raises a warning box. In the last two cases localPath does not change.
void SftpBrowserTab::openLocalPath(const QString &typedPath)
{
    const QString t = typedLocalPath(typedPath);
    const QFileInfo info(t);
    if (info.exists() && info.isDir()) {
        localPath = t;
        if (localPathEdit)
            localPathEdit->setText(localPath);
        refreshLocalPanel();
        return;
    }
    if (info.exists()) {
        if (localStatusLabel)
            localStatusLabel->setText(selectedLocalFileText(t));
        return;
    }
    if (localStatusLabel)
        localStatusLabel->setText(QStringLiteral("Local path does not exist: ") + t);
    plainWarning(this, QStringLiteral("Local path not found \u2014 Korvex"),
                 QStringLiteral("Local path does not exist:\n") + t);
}

void SftpBrowserTab::openLocalParent()
{
    QDir dir(localPath);
    // cdUp changes only this temporary QDir. localPath moves when openLocalPath has accepted the
    // parent.
    if (dir.cdUp()) {
        openLocalPath(dir.absolutePath());
        return;
    }
    if (localStatusLabel)
        localStatusLabel->setText(QStringLiteral("Already at local filesystem root"));
}

void SftpBrowserTab::onLocalItemActivated(const QModelIndex &index)
{
    if (!localModel || !index.isValid() || index.row() < 0 || index.column() < 0)
        return;
    const QString path = localModel->filePath(index);
    // isDir follows symbolic links, so activating a link to a folder opens it as a folder.
    if (QFileInfo(path).isDir()) {
        openLocalPath(path);
        return;
    }
    if (localStatusLabel)
        localStatusLabel->setText(selectedLocalFileText(path));
}

// ---------------------------------------------------------------- remote panel

void SftpBrowserTab::openRemotePathFromEdit()
{
    if (!remotePathEdit)
        return;
    // remotePath changes before the listing is known to work. If it fails, remotePath keeps the
    // typed path, while listedRemotePath still names the folder whose rows are shown.
    remotePath = normalizeRemotePath(remotePathEdit->text());
    refreshRemoteDirectory();
}

void SftpBrowserTab::openRemoteParent()
{
    // Steps up from remotePath, not from the listed folder: after a failed attempt at "/srv/x"
    // from "/srv", this lists "/srv" again.
    remotePath = remoteParentPath(remotePath);
    if (remotePathEdit)
        remotePathEdit->setText(remotePath);
    refreshRemoteDirectory();
}

void SftpBrowserTab::onRemoteCellActivated(int row, int /*column*/)
{
    if (!remoteTable || row < 0 || row >= remoteTable->rowCount())
        return;
    QList<RemoteRowCopy> rows{ remoteRowCopy(row) };
    if (!rows.first().complete || dropUnaddressableRows(rows) > 0)
        return;
    const QString name = rows.first().name;
    const QString type = rows.first().type;
    if (!isDirectoryType(type)) {
        if (remoteStatusLabel)
            remoteStatusLabel->setText(remoteStatusPrefix() + QStringLiteral("selected remote file ") + name
                                       + QStringLiteral(" \u2014 use Download selected to save it into the "
                                                        "current local folder"));
        return;
    }
    // The row is an entry of the folder the table shows.
    const QString target = joinRemotePath(listedRemotePath, name);
    if (target == remotePath && name == QLatin1String("."))
        return;
    remotePath = target;
    if (remotePathEdit)
        remotePathEdit->setText(remotePath);
    refreshRemoteDirectory();
}

void SftpBrowserTab::refreshRemoteDirectory()
{
    // This copy is used for the request and the failure texts, so they name the same path even if
    // remotePath changes meanwhile.
    const QString path = storedRemotePath(remotePath);
    DiagnosticLog::info(QStringLiteral("SFTP browser remote directory refresh requested: session=")
                        + quotedLogValue(sessionName) + QStringLiteral(", host=") + host
                        + QStringLiteral(", port=") + QString::number(port) + QStringLiteral(", path=")
                        + quotedLogValue(path));

    // Busy from here until the listing's result is handled; a nested call
    // (none is reachable while the controls are disabled) leaves it set.
    const bool wasListing = remoteListingActive;
    remoteListingActive = true;
    setRemoteBusy(true);
    SftpListingResult result;
    {
        // The inner block limits the guard's life to the listing, so it has ended before a failure
        // box opens.
        WaitCursorGuard waitCursor;
        if (remoteStatusLabel)
            remoteStatusLabel->setText(remoteStatusPrefix() + QStringLiteral("loading ") + path
                                       + QStringLiteral(" ..."));
        // Lets the loading text and the disabled controls appear before the listing call, which
        // returns only with its result. setRemoteBusy has to come earlier, because waiting clicks
        // are delivered here too.
        QCoreApplication::processEvents();
        result = sftpListDirectory(host, port, username, usePrivateKey, secret, approvedHostKey, path);
    }
    setRemoteBusy(false);

    if (result.ok) {
        // Takes the path reported by the listing, not the requested one. Both members are set
        // before the table is filled, so the rows and their base folder match.
        remotePath = result.path;
        listedRemotePath = result.path;
        if (remotePathEdit)
            remotePathEdit->setText(remotePath);
        populateRemoteTable(result.entries);
        if (remoteStatusLabel)
            remoteStatusLabel->setText(remoteStatusPrefix() + QStringLiteral("loaded ") + remotePath
                                       + QStringLiteral(" \u2014 ") + QString::number(result.entries.size())
                                       + QStringLiteral(" entries (read-only)"));
        DiagnosticLog::info(QStringLiteral("SFTP browser remote directory refresh successful: session=")
                            + quotedLogValue(sessionName) + QStringLiteral(", path=") + quotedLogValue(remotePath)
                            + QStringLiteral(", entries=") + QString::number(result.entries.size()));
        // Both exits restore the flag by hand; a new early return must do the same.
        remoteListingActive = wasListing;
        return;
    }

    DiagnosticLog::warning(QStringLiteral("SFTP browser remote directory refresh failed: session=")
                           + quotedLogValue(sessionName) + QStringLiteral(", path=") + quotedLogValue(path)
                           + QStringLiteral(", message=") + singleLineLogText(result.message)
                           + QStringLiteral(", error=") + singleLineLogText(result.error));
    if (remoteStatusLabel)
        remoteStatusLabel->setText(remoteStatusPrefix() + QStringLiteral("failed to load ") + path
                                   + QStringLiteral(" \u2014 ") + result.message);
    // The box runs a nested event loop: the tab stays busy until it is answered.
    plainWarning(this, QStringLiteral("SFTP browser failed \u2014 Korvex"),
                 QStringLiteral("Could not list remote path:\n%1\n\n%2\n\nError:\n%3")
                     .arg(path, result.message, result.error));
    remoteListingActive = wasListing;
}

void SftpBrowserTab::populateRemoteTable(const QList<SftpListingEntry> &entries)
{
    if (!remoteTable)
        return;
    // Filled unsorted, then sorted once by name. Columns that size to their
    // contents would re-measure themselves after every inserted cell, so they
    // keep their widths until the table is full and then measure once.
    QHeaderView *header = remoteTable->horizontalHeader();
    for (int column = 1; column <= 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    remoteTable->setSortingEnabled(false);
    remoteTable->clearContents();
    remoteTable->setRowCount(entries.size());
    for (int row = 0; row < entries.size(); ++row) {
        const SftpListingEntry &entry = entries.at(row);
        auto *name = readOnlyItem(new QTableWidgetItem(entry.name));
        name->setData(Qt::UserRole, entry.name);
        name->setData(kNameIsUtf8Role, entry.nameIsUtf8);
        remoteTable->setItem(row, 0, name);
        auto *type = readOnlyItem(new QTableWidgetItem(entry.type));
        type->setData(Qt::UserRole, entry.type);
        remoteTable->setItem(row, 1, type);
        auto *size = readOnlyItem(new SizeTableWidgetItem(formatFileSize(entry.size)));
        size->setData(Qt::UserRole, QVariant::fromValue<quint64>(entry.size));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        remoteTable->setItem(row, 2, size);
        remoteTable->setItem(row, 3, readOnlyItem(new QTableWidgetItem(entry.modified)));
        remoteTable->setItem(row, 4, readOnlyItem(new QTableWidgetItem(entry.permissions)));
    }
    // Enabling sorting sorts by the indicator: set it first, so the table is
    // sorted once.
    header->setSortIndicator(0, Qt::AscendingOrder);
    remoteTable->setSortingEnabled(true);
    for (int column = 1; column <= 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

void SftpBrowserTab::setRemoteBusy(bool busy)
{
    // Ending a listing does not enable the controls by itself: with busy false and queueRunning
    // true they stay disabled.
    const bool enabled = !busy && !queueRunning;
    // The casts give the braced list one element type, which the loop needs to deduce it from
    // different widget classes. Null members are skipped.
    for (QWidget *widget : { static_cast<QWidget *>(remoteGoButton), static_cast<QWidget *>(remoteUpButton),
                             static_cast<QWidget *>(remoteRefreshButton), static_cast<QWidget *>(downloadNowButton),
                             static_cast<QWidget *>(deleteRemoteButton), static_cast<QWidget *>(queueDownloadButton),
                             static_cast<QWidget *>(queueUploadButton), static_cast<QWidget *>(remotePathEdit),
                             static_cast<QWidget *>(remoteTable) }) {
        if (widget)
            widget->setEnabled(enabled);
    }
}
