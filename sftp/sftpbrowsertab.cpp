#include "sftp/sftpbrowsertab.h"

#include "widgets/elidedlabel.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Labels show names, hosts and paths: never read as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The default, AutoText, would show a name such as "<b>x</b>" as a bold x.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// One-line labels whose texts can be long (paths, names, server texts, queue
// reports): cut on screen instead of widening the window.
QLabel *lineLabel(const QString &text, QWidget *parent)
{
    return new ElidedLabel(text, parent);
}

// A button that may shrink to its own text on a narrow screen, so the two
// panes' button rows fit side by side. The style's least button width (80 px
// for short texts) stays its preferred width only. Asked each time, so a theme
// chosen later (its style sheet pads and borders the button) counts too.
class TextButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    QSize minimumSizeHint() const override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QSize label = fontMetrics().size(Qt::TextShowMnemonic, text());
        // Around a label wider than any least width the style adds exactly
        // its margins, padding and border.
        constexpr int beyondLeast = 1000;
        const QSize wide(label.width() + beyondLeast, label.height());
        option.rect.setSize(wide);
        const int box = style()->sizeFromContents(QStyle::CT_PushButton, &option, wide, this).width();
        return QSize(box - beyondLeast, QPushButton::minimumSizeHint().height());
    }
};

// A path field keeps room for 25 average characters: the path being typed
// stays readable however narrow its pane gets.
class PathEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

    QSize minimumSizeHint() const override
    {
        const QSize least = QLineEdit::minimumSizeHint();
        return QSize(qMax(least.width(), fontMetrics().averageCharWidth() * 25), least.height());
    }
};

QPushButton *button(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *b = new TextButton(text, parent);
    b->setObjectName(objectName);
    b->setSizePolicy(QSizePolicy::Preferred, b->sizePolicy().verticalPolicy());
    return b;
}

// "Local path:"/"Remote path:" with the field on a row of its own, and below
// it the row of buttons that starts with Go, Up and Refresh; named after the
// panel ("localPathEdit", "remoteGoButton", ...). One row cannot hold a
// readable field and all the buttons at 1280 px.
struct PathRow
{
    QVBoxLayout *layout = nullptr;
    QHBoxLayout *buttons = nullptr;
    QLineEdit *edit = nullptr;
    QPushButton *go = nullptr;
    QPushButton *up = nullptr;
    QPushButton *refresh = nullptr;
};

PathRow pathRow(const QString &panel, const QString &label, const QString &path, const QString &placeholder,
                QWidget *pane)
{
    PathRow row;
    row.layout = new QVBoxLayout;
    row.layout->setSpacing(6);
    auto *field = new QHBoxLayout;
    field->addWidget(plainLabel(label, pane));
    row.edit = new PathEdit(path, pane);
    row.edit->setObjectName(panel + QStringLiteral("PathEdit"));
    row.edit->setPlaceholderText(placeholder);
    field->addWidget(row.edit, 1);
    row.layout->addLayout(field);
    row.buttons = new QHBoxLayout;
    row.layout->addLayout(row.buttons);
    const auto add = [&](const QString &text, const QString &role) {
        QPushButton *b = button(text, panel + role, pane);
        row.buttons->addWidget(b);
        return b;
    };
    row.go = add(QStringLiteral("Go"), QStringLiteral("GoButton"));
    row.up = add(QStringLiteral("\u2191 Up"), QStringLiteral("UpButton"));
    row.refresh = add(QStringLiteral("Refresh"), QStringLiteral("RefreshButton"));
    return row;
}

void setUpTable(QTableWidget *table, const QStringList &headers)
{
    // The columns must exist before the labels are set: QTableWidget drops labels that have no
    // column.
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(false);
    // The callers choose which columns stretch; a stretching last section would take the spare
    // width from them.
    table->horizontalHeader()->setStretchLastSection(false);
    table->verticalHeader()->setVisible(false);
}

} // namespace

SftpBrowserTab::SftpBrowserTab(const QString &sessionName, const QString &host, int port,
                               const QString &username, int usePrivateKey, const QString &secret,
                               const ApprovedHostKey &approvedHostKey, QWidget *parent)
    : QWidget(parent),
      sessionName(sessionName),
      host(host),
      port(port),
      username(username),
      usePrivateKey(usePrivateKey),
      secret(secret),
      approvedHostKey(approvedHostKey),
      localPath(QDir::homePath()),
      remotePath(QStringLiteral(".")),
      listedRemotePath(QStringLiteral("."))
{
    // Has to come first, since the refreshes work on the widgets made here. It also reads the user
    // name, host, port and both paths, which the initializer list has already set.
    buildUi();
    refreshLocalPanel();
    // Lists on the GUI thread, so the constructor returns only after the first listing has
    // succeeded or failed.
    refreshRemoteDirectory();
}

// ---------------------------------------------------------------- tab interface

QString SftpBrowserTab::displayName() const
{
    // With the name "web", user "root", host "h" and port 22 this gives "web files (root@h:22)"; a
    // blank name gives "SFTP browser (root@h:22)".
    const QString name = sessionName.trimmed();
    return (name.isEmpty() ? QStringLiteral("SFTP browser") : name + QStringLiteral(" files"))
        + QStringLiteral(" (") + username + QLatin1Char('@') + host + QLatin1Char(':')
        + QString::number(port) + QLatin1Char(')');
}

bool SftpBrowserTab::isTransferActive() const
{
    return transferActive;
}

// True during a run and also when nothing runs but an item still waits. The status texts are
// compared exactly, so a new or respelled status that means unfinished work has to be added here.
bool SftpBrowserTab::hasQueueWork() const
{
    if (queueRunning)
        return true;
    for (const TransferQueueItem &item : queue) {
        if (item.status == QLatin1String("Pending") || item.status == QLatin1String("Running"))
            return true;
    }
    return false;
}

qint64 SftpBrowserTab::receivedBytes() const
{
    return downloadedBytes;
}

qint64 SftpBrowserTab::sentBytes() const
{
    return uploadedBytes;
}

// A session named "web" gives "web SFTP", a blank name just "SFTP".
QString SftpBrowserTab::trafficSourceLabel() const
{
    const QString name = sessionName.trimmed();
    return name.isEmpty() ? QStringLiteral("SFTP") : name + QStringLiteral(" SFTP");
}

QString SftpBrowserTab::queueStatusLine() const
{
    if (queue.isEmpty())
        return displayName() + QStringLiteral(": queue empty");
    // The summary follows the run state, as in "web files (root@h:22): not running, " and then the
    // text of queueSummaryText.
    return displayName() + QStringLiteral(": ")
        + (queueRunning ? QStringLiteral("RUNNING") : QStringLiteral("not running")) + QStringLiteral(", ")
        + queueSummaryText();
}

// Any one flag is enough. Unlike hasQueueWork this does not look at the queue, so items left
// Pending without a run do not make the tab busy.
bool SftpBrowserTab::isBusy() const
{
    return remoteListingActive || transferActive || folderScanActive || queueRunning || queueHandlerActive;
}

// Only raises a flag and interrupts nothing. The work on the stack has to notice it, so a caller
// that wants to destroy the tab still has to wait until isBusy is false.
void SftpBrowserTab::requestQueueStop()
{
    stopRequested = true;
}

// Lowers the flag again but restarts nothing: a run that has already stopped because of it stays
// stopped.
void SftpBrowserTab::cancelQueueStopRequest()
{
    stopRequested = false;
}

// Starts a status text with the session, as in "SFTP web: "; a blank name gives "SFTP session: ".
QString SftpBrowserTab::remoteStatusPrefix() const
{
    const QString name = sessionName.trimmed();
    return QStringLiteral("SFTP %1: ").arg(name.isEmpty() ? QStringLiteral("session") : name);
}

// ---------------------------------------------------------------- layout

void SftpBrowserTab::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    QLabel *header = lineLabel(QStringLiteral("Two-panel file manager \u2014 local files \u21c4 %1@%2:%3")
                                    .arg(username, host, QString::number(port)),
                                this);
    header->setToolTip(QStringLiteral(
        "This checkpoint supports single-file download/upload, queue retries, experimental recursive folder "
        "queueing, and a conservative remote delete queue experiment. Rename, sync, resume, and parallel "
        "transfer actions are intentionally not implemented yet."));
    layout->addWidget(header);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    // Local pane.
    auto *localPane = new QWidget(splitter);
    auto *localLayout = new QVBoxLayout(localPane);
    localLayout->setContentsMargins(0, 0, 4, 0);
    localLayout->setSpacing(6);
    localLayout->addWidget(lineLabel(QStringLiteral("Local files (download target / upload source)"), localPane));
    const PathRow local =
        pathRow(QStringLiteral("local"), QStringLiteral("Local path:"), localPath, QDir::homePath(), localPane);
    QHBoxLayout *localRow = local.buttons;
    localPathEdit = local.edit;
    localGoButton = local.go;
    localUpButton = local.up;
    localRefreshButton = local.refresh;
    queueUploadButton = button(QStringLiteral("Queue upload"), "queueUploadButton", localPane);
    queueUploadButton->setToolTip(QStringLiteral(
        "Add selected local file(s) and folder(s) to the transfer queue. Folders are scanned recursively after "
        "confirmation; symlinks are skipped."));
    localRow->addWidget(queueUploadButton);
    deleteLocalButton = button(QStringLiteral("Delete local"), "deleteLocalButton", localPane);
    deleteLocalButton->setToolTip(QStringLiteral(
        "Add selected local file(s) or empty folder(s) to the queue for deletion. A destructive confirmation is "
        "required before the queue runs delete items. Non-empty recursive folder delete is not implemented."));
    localRow->addWidget(deleteLocalButton);
    localRow->addStretch(1);
    localLayout->addLayout(local.layout);

    localModel = new QFileSystemModel(this);
    localModel->setObjectName(QStringLiteral("localModel"));
    localModel->setReadOnly(true);
    localModel->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
    localTree = new QTreeView(localPane);
    localTree->setObjectName(QStringLiteral("localTree"));
    localTree->setModel(localModel);
    localTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    localTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    localTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    localTree->setAlternatingRowColors(false);
    localTree->setSortingEnabled(true);
    localTree->sortByColumn(0, Qt::AscendingOrder);
    localTree->header()->setStretchLastSection(false);
    localTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    localLayout->addWidget(localTree, 1);
    localStatusLabel = lineLabel(QStringLiteral("Local browser ready"), localPane);
    localStatusLabel->setObjectName(QStringLiteral("localStatusLabel"));
    localLayout->addWidget(localStatusLabel);

    // Remote pane.
    auto *remotePane = new QWidget(splitter);
    auto *remoteLayout = new QVBoxLayout(remotePane);
    remoteLayout->setContentsMargins(4, 0, 0, 0);
    remoteLayout->setSpacing(6);
    remoteLayout->addWidget(
        lineLabel(QStringLiteral("Remote files (SFTP \u2014 download/upload/delete queue)"), remotePane));
    const PathRow remote = pathRow(QStringLiteral("remote"), QStringLiteral("Remote path:"), remotePath,
                                   QStringLiteral("., /home/user, /var/log ..."), remotePane);
    QHBoxLayout *remoteRow = remote.buttons;
    remotePathEdit = remote.edit;
    remoteGoButton = remote.go;
    remoteUpButton = remote.up;
    remoteRefreshButton = remote.refresh;
    // A child of the pane that no layout holds: it exists, hidden, for its handler.
    downloadNowButton = button(QStringLiteral("Download selected now"), "downloadNowButton", remotePane);
    downloadNowButton->setToolTip(QStringLiteral(
        "Legacy immediate single-file download helper kept internally; the main UI now uses Queue download."));
    downloadNowButton->setVisible(false);
    queueDownloadButton = button(QStringLiteral("Queue download"), "queueDownloadButton", remotePane);
    queueDownloadButton->setToolTip(QStringLiteral(
        "Add selected remote file(s) and folder(s) to the transfer queue. Folders are scanned recursively after "
        "confirmation; symlinks are skipped."));
    remoteRow->addWidget(queueDownloadButton);
    deleteRemoteButton = button(QStringLiteral("Delete remote"), "deleteRemoteButton", remotePane);
    deleteRemoteButton->setToolTip(QStringLiteral(
        "Add selected remote file(s) or empty folder(s) to the queue for deletion. A destructive confirmation is "
        "required before the queue runs delete items. Non-empty recursive folder delete is not implemented."));
    remoteRow->addWidget(deleteRemoteButton);
    remoteRow->addStretch(1);
    remoteLayout->addLayout(remote.layout);

    remoteTable = new QTableWidget(remotePane);
    remoteTable->setObjectName(QStringLiteral("remoteTable"));
    setUpTable(remoteTable, { QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size"),
                              QStringLiteral("Modified"), QStringLiteral("Permissions") });
    remoteTable->setSortingEnabled(true);
    remoteTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 4; ++column)
        remoteTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    remoteLayout->addWidget(remoteTable, 1);
    remoteStatusLabel = lineLabel(QStringLiteral("Remote browser ready"), remotePane);
    remoteStatusLabel->setObjectName(QStringLiteral("remoteStatusLabel"));
    remoteLayout->addWidget(remoteStatusLabel);

    splitter->addWidget(localPane);
    splitter->addWidget(remotePane);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    // Queue area.
    QLabel *queueTitle = lineLabel(QStringLiteral("Transfer queue (folder experiment \u2014 one item at a time)"), this);
    queueTitle->setToolTip(QStringLiteral(
        "This checkpoint can queue files and experimental recursive folder scans. Folder contents are expanded "
        "into normal queue items, summarized after scanning, and run sequentially."));
    layout->addWidget(queueTitle);

    queueTable = new QTableWidget(this);
    queueTable->setObjectName(QStringLiteral("queueTable"));
    setUpTable(queueTable, { QStringLiteral("Status"), QStringLiteral("Direction"), QStringLiteral("Name"),
                             QStringLiteral("Size"), QStringLiteral("Source"), QStringLiteral("Target") });
    // Never sorted: row i is queue item i.
    queueTable->setSortingEnabled(false);
    for (int column = 0; column <= 3; ++column)
        queueTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    queueTable->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    queueTable->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    queueTable->setMaximumHeight(170);
    layout->addWidget(queueTable);

    auto *queueRow = new QHBoxLayout;
    startQueueButton = button(QStringLiteral("Start queue"), "startQueueButton", this);
    queueRow->addWidget(startQueueButton);
    retrySelectedButton = button(QStringLiteral("Retry selected"), "retrySelectedButton", this);
    retrySelectedButton->setToolTip(QStringLiteral(
        "Move selected Done, Failed, Cancelled, or Skipped queue items back to Pending so Start queue can run "
        "them again."));
    queueRow->addWidget(retrySelectedButton);
    removeSelectedButton = button(QStringLiteral("Remove selected"), "removeSelectedButton", this);
    queueRow->addWidget(removeSelectedButton);
    clearFinishedButton = button(QStringLiteral("Clear finished"), "clearFinishedButton", this);
    queueRow->addWidget(clearFinishedButton);
    queueStatusLabel = lineLabel(QStringLiteral("Queue: empty"), this);
    queueStatusLabel->setObjectName(QStringLiteral("queueStatusLabel"));
    queueRow->addWidget(queueStatusLabel, 1);
    layout->addLayout(queueRow);

    QLabel *footer = plainLabel(QStringLiteral(
        "Single-file download still works. The immediate single-file upload helper is still kept internally, but "
        "the main local panel now prefers queued workflows. Folder transfer is experimental: selected folders are "
        "scanned recursively, summarized, and expanded into queue items. Local/remote delete actions are queued, "
        "destructive-confirmed, and limited to regular files, symlinks, and empty directories only; recursive "
        "folder delete is intentionally disabled. Resume, parallel transfer, rename, chmod, timestamps, and sync "
        "are intentionally disabled."), this);
    footer->setWordWrap(true);
    layout->addWidget(footer);

    connect(localRefreshButton, &QPushButton::clicked, this, [this] { refreshLocalPanel(); });
    connect(deleteLocalButton, &QPushButton::clicked, this, [this] { queueLocalDeleteSelection(); });
    connect(queueUploadButton, &QPushButton::clicked, this, [this] { queueUploadSelection(); });
    connect(localGoButton, &QPushButton::clicked, this, [this] { openLocalPath(localPathEdit->text()); });
    connect(localPathEdit, &QLineEdit::returnPressed, this, [this] { openLocalPath(localPathEdit->text()); });
    connect(localUpButton, &QPushButton::clicked, this, [this] { openLocalParent(); });
    connect(localTree, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &index) { onLocalItemActivated(index); });
    connect(remoteRefreshButton, &QPushButton::clicked, this, [this] { refreshRemoteDirectory(); });
    connect(downloadNowButton, &QPushButton::clicked, this, [this] { downloadSelectedRemoteFile(); });
    connect(queueDownloadButton, &QPushButton::clicked, this, [this] { queueDownloadSelection(); });
    connect(deleteRemoteButton, &QPushButton::clicked, this, [this] { queueRemoteDeleteSelection(); });
    connect(remoteGoButton, &QPushButton::clicked, this, [this] { openRemotePathFromEdit(); });
    connect(remotePathEdit, &QLineEdit::returnPressed, this, [this] { openRemotePathFromEdit(); });
    connect(remoteUpButton, &QPushButton::clicked, this, [this] { openRemoteParent(); });
    connect(remoteTable, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int column) { onRemoteCellActivated(row, column); });
    connect(startQueueButton, &QPushButton::clicked, this, [this] { startTransferQueue(); });
    connect(retrySelectedButton, &QPushButton::clicked, this, [this] { retrySelectedQueueItems(); });
    connect(removeSelectedButton, &QPushButton::clicked, this, [this] { removeSelectedQueueItems(); });
    connect(clearFinishedButton, &QPushButton::clicked, this, [this] { clearFinishedQueueItems(); });

    refreshQueueTable();
}
