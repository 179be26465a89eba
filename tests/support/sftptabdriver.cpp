/*
 * Works the tab through child widgets looked up by object name, so a test runs the same handlers
 * as a user's typing and clicking. The open functions enter a path, click Go and compare at once
 * what the panel shows; the select functions set up rows for a later button click. queueRows reads
 * the table back in the text form that queueRow builds from an item, so expected and shown rows
 * compare as strings. Lookups are dereferenced without a null check, so the tab must have its
 * widgets built.
 */
#include "sftptabdriver.h"

#include "sftpbrowsertabprobe.h"

#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

std::unique_ptr<SftpBrowserTab> SftpTabDriver::openTab(const SshTestServer &server, const ApprovedHostKey &key,
                                                       const QString &sessionName)
{
    return std::make_unique<SftpBrowserTab>(sessionName, server.host(), server.port(), SshTestServer::userName(), 0,
                                            server.password(), key);
}

QPushButton *SftpTabDriver::button(SftpBrowserTab &tab, const char *objectName)
{
    return tab.findChild<QPushButton *>(QLatin1String(objectName));
}

// The comparison is textual, so the path has to be written the way the model reports its root.
bool SftpTabDriver::openLocal(SftpBrowserTab &tab, const QString &path)
{
    auto *edit = tab.findChild<QLineEdit *>(QStringLiteral("localPathEdit"));
    edit->setText(path);
    button(tab, "localGoButton")->click();
    auto *model = tab.findChild<QFileSystemModel *>(QStringLiteral("localModel"));
    return model->rootPath() == path;
}

// Judged by the text left in the edit after the click, not by the table's rows.
bool SftpTabDriver::openRemote(SftpBrowserTab &tab, const QString &path)
{
    auto *edit = tab.findChild<QLineEdit *>(QStringLiteral("remotePathEdit"));
    edit->setText(path);
    button(tab, "remoteGoButton")->click();
    return edit->text() == path;
}

bool SftpTabDriver::selectRemote(SftpBrowserTab &tab, const QStringList &names)
{
    auto *table = tab.findChild<QTableWidget *>(QStringLiteral("remoteTable"));
    table->clearSelection();
    for (const QString &name : names) {
        int found = -1;
        for (int row = 0; row < table->rowCount() && found < 0; ++row) {
            // Matches the name stored under UserRole in column 0, not the displayed text.
            if (table->item(row, 0) && table->item(row, 0)->data(Qt::UserRole).toString() == name)
                found = row;
        }
        if (found < 0)
            return false;
        // Select without Clear adds to the rows chosen so far; ClearAndSelect would leave the last
        // name alone.
        table->selectionModel()->select(table->model()->index(found, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
}

// Waits up to 5 s for each path; on false, the paths before the missing one stay selected.
bool SftpTabDriver::selectLocal(SftpBrowserTab &tab, const QStringList &paths)
{
    auto *tree = tab.findChild<QTreeView *>(QStringLiteral("localTree"));
    auto *model = tab.findChild<QFileSystemModel *>(QStringLiteral("localModel"));
    tree->clearSelection();
    for (const QString &path : paths) {
        // The model fills its folders in the background.
        if (!QTest::qWaitFor([&] { return model->filePath(model->index(path)) == path; }, 5000))
            return false;
        tree->selectionModel()->select(model->index(path),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
}

void SftpTabDriver::selectQueueRows(SftpBrowserTab &tab, const QList<int> &rows)
{
    auto *table = tab.findChild<QTableWidget *>(QStringLiteral("queueTable"));
    table->clearSelection();
    for (const int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QString SftpTabDriver::queueLabel(SftpBrowserTab &tab)
{
    return tab.findChild<QLabel *>(QStringLiteral("queueStatusLabel"))->text();
}

// Field order must stay in step with the columns queueRows picks.
QString SftpTabDriver::queueRow(const TransferQueueItem &item)
{
    return QStringList{ item.status, item.direction, item.name, item.source, item.target }.join(QLatin1Char('|'));
}

QStringList SftpTabDriver::queueRows(const SftpBrowserTab &tab)
{
    auto *table = tab.findChild<QTableWidget *>(QStringLiteral("queueTable"));
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        // Column 3 is skipped because queueRow has no such field; a missing item becomes an empty
        // text, so the separators stay in place.
        for (const int column : { 0, 1, 2, 4, 5 })
            cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}
