#pragma once

#include "sftp/queueconflictchoice.h"
#include "sftp/queuerunstate.h"
#include "sftp/transferqueueitem.h"
#include "ssh/approvedhostkey.h"
#include "ssh/sftplistingresult.h"
#include "ssh/sftpprogresscallback.h"

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class QElapsedTimer;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTableWidget;
class QTreeView;

// The two-panel SFTP file manager: the local file system on the left, one
// remote folder on the right, and the transfer queue below. It holds no SSH
// session: every listing and transfer is a one-shot SFTP operation on the GUI
// thread with the connection members, which live as long as the tab.
//
// No meta-object of its own: every control is connected to a functor in
// buildUi, and the main window recognises the tab by dynamic_cast.
class SftpBrowserTab : public QWidget
{
public:
    // The secret is the password or the whole private-key text; it is passed
    // to every SFTP operation and never shown or logged. The constructor lists
    // the remote start folder at once.
    SftpBrowserTab(const QString &sessionName, const QString &host, int port, const QString &username,
                   int usePrivateKey, const QString &secret, const ApprovedHostKey &approvedHostKey,
                   QWidget *parent = nullptr);

    // Tab interface polled by the main window.
    QString displayName() const;
    bool isTransferActive() const;
    bool hasQueueWork() const;
    qint64 receivedBytes() const;
    qint64 sentBytes() const;
    QString trafficSourceLabel() const;
    QString queueStatusLine() const;
    // True while one of the tab's handlers is on the stack (a remote listing,
    // a transfer, a folder scan or a queue run): the window must not destroy
    // the tab then.
    bool isBusy() const;
    // The window is closing this tab: the queue run stops after its current
    // item and a folder scan at its next folder. Cleared only when the
    // window's close is cancelled after all.
    void requestQueueStop();
    void cancelQueueStopRequest();
    bool queueStopRequested() const { return stopRequested; }

    // Remote path rules: plain texts, never canonicalised.
    static QString normalizeRemotePath(const QString &path);
    static QString remoteParentPath(const QString &path);
    static QString joinRemotePath(const QString &base, const QString &name);
    static bool isDirectoryType(const QString &type);
    // "file" or "symlink": the entries handled as one file.
    static bool isFileOrSymlinkType(const QString &type);

    // Refills the remote table from a listing's entries; public so the fill
    // can be timed apart from the listing.
    void populateRemoteTable(const QList<SftpListingEntry> &entries);

    // Progress callbacks handed to one download or upload. The dialog, the
    // cancel flag, the timer and the counted bytes live on the caller's stack
    // for that one call; the caller clears the flag and the count and starts
    // the timer first. The queue callbacks show the item's name.
    SftpProgressCallback queueDownloadProgressCallback(QProgressDialog *dialog, bool *cancelled,
                                                       const QElapsedTimer *timer,
                                                       const TransferQueueItem &item,
                                                       quint64 *countedBytes);
    SftpProgressCallback queueUploadProgressCallback(QProgressDialog *dialog, bool *cancelled,
                                                     const QElapsedTimer *timer,
                                                     const TransferQueueItem &item,
                                                     quint64 *countedBytes);
    SftpProgressCallback immediateDownloadProgressCallback(QProgressDialog *dialog, bool *cancelled,
                                                           const QElapsedTimer *timer,
                                                           quint64 *countedBytes);

private:
    // Construction and layout (sftpbrowsertab.cpp).
    void buildUi();
    QString remoteStatusPrefix() const;

    // Local and remote browsing (sftpbrowsertabbrowsing.cpp).
    void refreshLocalPanel();
    void openLocalPath(const QString &typedPath);
    void openLocalParent();
    void onLocalItemActivated(const QModelIndex &index);
    void refreshRemoteDirectory();
    void openRemotePathFromEdit();
    void openRemoteParent();
    void onRemoteCellActivated(int row, int column);
    void setRemoteBusy(bool busy);

    // Progress (sftpbrowsertabprogress.cpp): one step shared by the three
    // callbacks; downloads count into downloadedBytes, uploads into uploadedBytes.
    SftpProgressCallback queueItemProgressCallback(const QString &title, qint64 *trafficCounter,
                                                   QProgressDialog *dialog, bool *cancelled,
                                                   const QElapsedTimer *timer, const TransferQueueItem &item,
                                                   quint64 *countedBytes);
    bool reportTransferProgress(QProgressDialog *dialog, bool *cancelled, const QElapsedTimer *timer,
                                quint64 *countedBytes, qint64 *trafficCounter, const QString &title,
                                const QString &name, quint64 transferred, quint64 total);
    // Every transfer's dialog: plain-text label (it carries remote names), the
    // title, application-modal, shown from the first progress, at 0; centred
    // over the window, within the screen.
    static void setUpProgressDialog(QProgressDialog &dialog, const QString &title);
    // Shows its lines, each shortened in the middle to the dialog's width.
    static void setProgressLabelText(QProgressDialog &dialog, const QString &text);
    // Shows the dialog drawn before a transfer blocks the event loop.
    static void showProgressDialogPainted(QProgressDialog &dialog);

    // Transfer queue (sftpbrowsertabqueue*.cpp).
    void refreshQueueTable();
    QString queueSummaryText() const;
    // ---- queue declarations: begin ----
    // Tests and benchmarks read and seed the queue through this.
    friend class SftpBrowserTabProbe;
    // One remote table row, copied before any event can change the table;
    // folder is the listing the row came from.
    struct RemoteRowCopy
    {
        bool complete = false; // the row had its Name and Type cells
        QString name;
        QString type;
        quint64 size = 0;
        QString modified;
        QString folder;
        bool nameIsUtf8 = false; // the listing could address the entry by name
    };
    // The remote table's name cell keeps the entry's name under Qt::UserRole
    // and its nameIsUtf8 flag under this role.
    static constexpr int kNameIsUtf8Role = Qt::UserRole + 1;
    // Disables the navigation and queue controls once engaged and gives them
    // back their earlier states when it goes out of scope.
    class QueueControlsLock
    {
    public:
        explicit QueueControlsLock(SftpBrowserTab *tab);
        ~QueueControlsLock();
        QueueControlsLock(const QueueControlsLock &) = delete;
        QueueControlsLock &operator=(const QueueControlsLock &) = delete;
        void engage();

    private:
        SftpBrowserTab *tab;
        bool engaged = false;
        QList<QPointer<QWidget>> widgets;
        QList<bool> states;
    };
    struct QueueingCounts;
    struct TransferFrame;
    // A name whose raw bytes were not valid UTF-8 is never addressed: its
    // decoded text names another entry or none. False then, with one WARN line.
    bool remoteNameUsable(const QString &folder, const QString &name, bool nameIsUtf8) const;
    // Takes such rows out of a selection and names them in one box (the lock,
    // when given, is engaged first); returns how many there were.
    int dropUnaddressableRows(QList<RemoteRowCopy> &rows, QueueControlsLock *lock = nullptr);

    // Selections and the queue table (sftpbrowsertabselection.cpp, sftpbrowsertabqueue.cpp).
    RemoteRowCopy remoteRowCopy(int row) const;
    QList<RemoteRowCopy> copySelectedRemoteRows() const;
    QList<QWidget *> queueLockWidgets() const;
    void updateQueueRow(int index);
    // Log lines of the queue: the sentence ending in "session=" with the quoted
    // session name, then ", key=value" fields.
    QString queueLogLead(const QString &sentence) const;
    static QString queueLogField(const QString &key, const QString &value);
    void retrySelectedQueueItems();
    void removeSelectedQueueItems();
    void clearFinishedQueueItems();

    // Queueing transfers and folder scans (sftpbrowsertabscan.cpp).
    void queueUploadSelection();
    void queueDownloadSelection();
    bool scanLocalFolderForUpload(const QString &folder, const QString &remoteTarget, int &files, int &dirs,
                                  int &skipped);
    bool scanRemoteFolderForDownload(const QString &remoteFolder, const QString &localTarget, int &files, int &dirs,
                                     int &skipped, QStringList &notUtf8Names, int depth);
    bool confirmFolderQueue(const QString &title, const QString &source, const QString &target);
    bool localTargetForRemoteName(const QString &localFolder, const QString &remoteFolder, const QString &name,
                                  QString *path) const;
    void reportQueueing(const QString &direction, const QueueingCounts &counts);

    // The run (sftpbrowsertabrun.cpp) and its transfer items (sftpbrowsertabtransfer.cpp).
    void startTransferQueue();
    void setQueueItemState(int index, const QString &status, const QString &message);
    void setQueueRunningLock(bool running);
    void finishQueueItem(int index, const QString &status, const QString &message, int &counter);
    void runCreateLocalDir(int index, QueueRunState &state);
    void runCreateRemoteDir(int index, QueueRunState &state);
    // The run's confirmation answer for a delete item: declined puts it back to
    // Pending and stops the run; false then.
    bool startDeleteItem(int index, bool confirmed, const QString &side, const QString &sideTitle,
                         QueueRunState &state);
    void runLocalDelete(int index, QueueRunState &state);
    void runRemoteDelete(int index, QueueRunState &state);
    void runDownloadItem(int index, QueueRunState &state);
    // Why a download or local folder item must not touch its local target (a
    // symbolic link on the way below its chosen folder, logged); empty when
    // nothing stands in the way.
    QString localLinkRefusal(const TransferQueueItem &item) const;
    // The refusal for a link found at link on the item's way, logged.
    QString refuseLocalLink(const TransferQueueItem &item, const QString &link) const;
    void runUploadItem(int index, QueueRunState &state);
    void openTransferFrame(TransferFrame &frame, int index, const QString &kind, const QString &runningMessage);
    void closeTransferFrame(TransferFrame &frame);
    static QString transferDoneMessage(const QString &verb, quint64 bytes, qint64 elapsedMs);
    bool askContinueAfterCancel(const QString &text);

    // Overwrite and delete questions (sftpbrowsertabdecisions.cpp).
    QueueConflictChoice askQueueOverwrite(const QString &title, const QString &targetPath,
                                          const QString &existingDescription, const QString &incomingDescription);
    bool confirmLocalDeleteRun(int files, int folders);
    bool confirmRemoteDeleteRun(int files, int folders);
    // Every delete question, the run's and the queueing ones: a Yes/No
    // warning with No the default, then its WARN line with the answer and
    // the counts as log fields.
    bool confirmDelete(const QString &title, const QStringList &lines, const QString &logLead,
                       const QString &countFields);
    static QString deleteCountFields(int files, int folders);
    static QString deleteCountFields(int files, int folders, int skipped);

    // Immediate single-file download (sftpbrowsertabdownload.cpp).
    void downloadSelectedRemoteFile();

    // Queueing deletions (sftpbrowsertabdelete.cpp).
    void queueLocalDeleteSelection();
    void queueRemoteDeleteSelection();
    bool confirmLocalDeleteEnqueue(int files, int folders, int skipped);
    bool confirmRemoteDeleteEnqueue(int files, int folders, int skipped);
    void appendDeleteItems(const QList<TransferQueueItem> &items, const QString &logLead);
    void logDeleteEnqueueCancelled(const QString &logLead, int files, int folders, int skipped);

    // Progress dialog texts are redrawn at most about 30 times a second: the
    // first call of a transfer (each callback builder resets), its last block
    // and then every 33 ms. The callback itself still runs after every block.
    bool progressRedrawDue(qint64 elapsedMs, quint64 transferred, quint64 total);
    void resetProgressRedraw();
    qint64 progressRedrawAtMs = -1;
    // A queue handler is on the stack (also while its last box is open, after
    // queueRunning is already false): the tab is busy.
    bool queueHandlerActive = false;
    // ---- queue declarations: end ----

    QString sessionName;
    QString host;
    int port = 22;
    QString username;
    int usePrivateKey = 0;
    QString secret;
    ApprovedHostKey approvedHostKey;
    QString localPath;
    QString remotePath;
    QList<TransferQueueItem> queue;
    bool queueRunning = false;
    qint64 downloadedBytes = 0;
    qint64 uploadedBytes = 0;
    bool transferActive = false;
    QLineEdit *localPathEdit = nullptr;
    QPushButton *localGoButton = nullptr;
    QPushButton *localUpButton = nullptr;
    QPushButton *localRefreshButton = nullptr;
    QPushButton *deleteLocalButton = nullptr;
    QPushButton *queueUploadButton = nullptr;
    QLabel *localStatusLabel = nullptr;
    QFileSystemModel *localModel = nullptr;
    QTreeView *localTree = nullptr;
    QLineEdit *remotePathEdit = nullptr;
    QPushButton *remoteGoButton = nullptr;
    QPushButton *remoteUpButton = nullptr;
    QPushButton *remoteRefreshButton = nullptr;
    QPushButton *downloadNowButton = nullptr;
    QPushButton *queueDownloadButton = nullptr;
    QPushButton *deleteRemoteButton = nullptr;
    QLabel *remoteStatusLabel = nullptr;
    QTableWidget *remoteTable = nullptr;
    QTableWidget *queueTable = nullptr;
    QPushButton *startQueueButton = nullptr;
    QPushButton *retrySelectedButton = nullptr;
    QPushButton *removeSelectedButton = nullptr;
    QPushButton *clearFinishedButton = nullptr;
    QLabel *queueStatusLabel = nullptr;

    // The folder whose listing fills remoteTable: rows are names in it, so
    // every handler that turns a row into a path joins with this, not with
    // remotePath (which a failed "Go" leaves at the folder that failed).
    QString listedRemotePath;
    // Busy state: a remote listing and a folder scan are on the stack.
    bool remoteListingActive = false;
    bool folderScanActive = false;
    bool stopRequested = false;
};
