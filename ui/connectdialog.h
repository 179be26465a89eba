#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// The form in which the user enters or changes an SSH target. It only
// collects and checks input: it reads no file, tests nothing and stores
// nothing. No meta-object of its own; connections go to lambdas. Each widget's
// object name is its member name.
class ConnectDialog : public QDialog
{
public:
    enum Mode { ManualConnect = 0, NewSession = 1, EditSession = 2 };

    explicit ConnectDialog(QWidget *parent = nullptr);

    void setMode(int mode);
    void setEditMode(bool edit);
    // authType 1 selects the private key, any other value the password.
    void setConnectionValues(const QString &host, int port, const QString &username, int authType);
    void setSessionNameAndGroup(const QString &name, const QString &group);

    // Read back after exec() returned Accepted.
    QString host() const;
    int port() const;
    QString username() const;
    bool isKeyAuth() const;
    QString password() const; // as typed, not trimmed
    QString privateKeyPath() const;
    bool shouldSaveConnection() const;
    QString sessionName() const;
    QString group() const;

    void updateAuthFields();
    void updateSaveControls();
    void updateSuggestedSessionName();
    void browsePrivateKey();
    void validateAndAccept();

private:
    int mode = ManualConnect;
    bool editMode = false;
    QLabel *titleLabel = nullptr;
    QLineEdit *hostEdit = nullptr;
    QSpinBox *portSpin = nullptr;
    QLineEdit *usernameEdit = nullptr;
    QComboBox *authTypeCombo = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *privateKeyEdit = nullptr;
    QCheckBox *saveCheck = nullptr;
    QLineEdit *sessionNameEdit = nullptr;
    QLineEdit *groupEdit = nullptr;
    QLabel *noteLabel = nullptr;
};
