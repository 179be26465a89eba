#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;

// Answers the modal dialogs a flow opens while the test waits inside the
// flow's call. Answers are queued in order; each modal dialog that appears
// (a QMessageBox, or any other modal QDialog such as the recovery dialog) is
// recorded and then answered with the next queued answer. Nested boxes are
// handled naturally: a trust box answered, then its failure box answered.
//
// Arm the driver before the call that opens the boxes (also before
// constructing a window whose constructor opens one). The driver polls the
// application's active modal widget, so it works from any nested event loop.
class MessageBoxDriver : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        enum Kind { ButtonText, Escape, Close, FileName };
        Kind kind = ButtonText;
        QString buttonText; // the file name for FileName
        std::function<void()> beforeAnswer; // runs while the dialog is still open
    };

    // What one dialog showed when it appeared.
    struct Record
    {
        bool isMessageBox = false;
        QString className;
        QString title;
        QString text;
        QString informativeText;
        QString detailedText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;        // button texts, in the box's layout order (by role, not by add order)
        QList<QMessageBox::ButtonRole> buttonRoles; // parallel to buttons (message boxes only)
        QString defaultButton;      // text of the default button, empty if none
        QString escapeButton;       // text of the escape button, empty if none
        QString answeredWith;       // button text, "<Escape>", "<Close>" or "<File> " + name
        // File dialogs only: the folder, the preselected file names and the
        // name filters they opened with.
        QString fileDirectory;
        QStringList fileSelection;
        QStringList fileFilters;
        Qt::TextFormat textFormat = Qt::AutoText;
    };

    explicit MessageBoxDriver(QObject *parent = nullptr);
    ~MessageBoxDriver() override;

    // Queue answers. Button texts match with the '&' accelerator markers removed.
    MessageBoxDriver &clickButton(const QString &buttonText);
    // Runs `beforeAnswer` while the dialog is open (to change the world between
    // a question and its answer), then clicks.
    MessageBoxDriver &clickButton(const QString &buttonText, std::function<void()> beforeAnswer);
    // Answers a QFileDialog (a widget dialog: set Qt::AA_DontUseNativeDialogs)
    // by typing the name into its file-name field and accepting, as a user does.
    MessageBoxDriver &chooseFile(const QString &fileName, std::function<void()> beforeAnswer = {});
    MessageBoxDriver &pressEscape();
    MessageBoxDriver &closeWindow();

    // Records of every dialog seen so far, in the order they appeared.
    const QList<Record> &records() const { return m_records; }
    int count() const { return m_records.size(); }
    const Record &last() const { return m_records.last(); }
    // Answers still waiting for a dialog.
    int pendingAnswers() const { return m_answers.size(); }

    // A dialog that appeared with no queued answer is recorded and escaped, so
    // a test never hangs; such surprises are listed here.
    QStringList unexpected() const { return m_unexpected; }

    void clear();

    // Helper for tests: the visible button texts of a box, accelerators removed.
    static QStringList buttonTexts(const QMessageBox *box);
    static QString plainButtonText(const QString &text);

private:
    void poll();
    void handle(QWidget *modal);

    QTimer m_timer;
    QList<Answer> m_answers;
    QList<Record> m_records;
    QStringList m_unexpected;
};
