#pragma once

// The shared frame of the one-shot SFTP operations: open, re-verify the
// approved host key, authenticate, start SFTP, and tear down in order
// (remote handle, sftp_free, ssh_disconnect, ssh_free).

#include "config/diagnosticlog.h"
#include "ssh/approvedhostkey.h"
#include "ssh/sshsession.h"

#include <QString>

#include <libssh/sftp.h>

#include <memory>
#include <type_traits>

// The words and log prefix that one operation puts into the frame's texts.
struct SftpOperationTexts
{
    QString word;      // "directory listing", "mkdir", "delete", "download", "upload"
    QString logPrefix; // "SFTP directory listing", "SFTP mkdir", "SFTP remote delete", ...
    bool logVerifiedSteps = false; // INFO lines after host-key verification and authentication
};

// One SSH session with one SFTP session on it. The destructor releases what
// is still open, in teardown order; handles must be closed first (declare
// them after the connection).
class SftpConnection
{
public:
    SftpConnection() = default;
    ~SftpConnection() { close(); }
    SftpConnection(const SftpConnection &) = delete;
    SftpConnection &operator=(const SftpConnection &) = delete;

    ssh_session ssh() const { return m_ssh.handle(); }
    sftp_session sftp() const { return m_sftp; }
    SshSession &sshSession() { return m_ssh; }
    void setSftp(sftp_session sftp) { m_sftp = sftp; }

    QString errorText() const { return m_ssh.errorText(); }
    int sftpError() const { return m_sftp ? sftp_get_error(m_sftp) : 0; }

    void close()
    {
        if (m_sftp) {
            sftp_free(m_sftp);
            m_sftp = nullptr;
        }
        m_ssh.close();
    }

private:
    SshSession m_ssh;
    sftp_session m_sftp = nullptr;
};

// An open remote file; closed with sftp_close.
class SftpFileHandle
{
public:
    explicit SftpFileHandle(sftp_file file = nullptr) : m_file(file) {}
    ~SftpFileHandle() { close(); }
    SftpFileHandle(const SftpFileHandle &) = delete;
    SftpFileHandle &operator=(const SftpFileHandle &) = delete;

    sftp_file get() const { return m_file; }
    explicit operator bool() const { return m_file != nullptr; }
    void reset(sftp_file file) { close(); m_file = file; }
    // Returns sftp_close's result (0 when nothing was open).
    int close()
    {
        if (!m_file)
            return 0;
        const int rc = sftp_close(m_file);
        m_file = nullptr;
        return rc;
    }

private:
    sftp_file m_file = nullptr;
};

// An open remote directory; closed with sftp_closedir.
class SftpDirHandle
{
public:
    explicit SftpDirHandle(sftp_dir dir = nullptr) : m_dir(dir) {}
    ~SftpDirHandle() { close(); }
    SftpDirHandle(const SftpDirHandle &) = delete;
    SftpDirHandle &operator=(const SftpDirHandle &) = delete;

    sftp_dir get() const { return m_dir; }
    explicit operator bool() const { return m_dir != nullptr; }
    void close()
    {
        if (m_dir)
            sftp_closedir(m_dir);
        m_dir = nullptr;
    }

private:
    sftp_dir m_dir = nullptr;
};

struct SftpAttributesDeleter
{
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using SftpAttributesPtr =
    std::unique_ptr<std::remove_pointer_t<sftp_attributes>, SftpAttributesDeleter>;

// sftp_new's work on a session channel opened without the delayed-ACK stall:
// the SFTP session owns that channel, or null on failure (libssh's error text
// then tells why).
sftp_session startSftpSession(ssh_session session);

// Authentication message for an auth return code, with the operation's word.
QString sftpAuthFailureMessage(const QString &word, int rc);

// The SFTP re-verification; writes the host-key fields of any SFTP result.
template <typename Result>
bool verifySftpHostKey(ssh_session session, const ApprovedHostKey &approvedKey, Result *result)
{
    return recordHostKeyCheck(
        session, approvedKey, QStringLiteral("SSH host key verification failed before SFTP authentication."),
        QStringLiteral("The SFTP connection reported a different SSH host key than the key approved during "
                       "the preflight check. Authentication was not attempted."),
        result);
}

// Password or private-key authentication; the key comes from the secret text
// in memory.
template <typename Result>
bool authenticateSftpSession(ssh_session session, const QString &username, int usePrivateKey,
                             const QString &secret, const QString &word, Result *result)
{
    const QByteArray user = username.toUtf8();
    int rc = SSH_AUTH_ERROR;
    if (usePrivateKey) {
        SshKeyPtr key;
        const int importRc = importPrivateKeyText(secret, &key);
        if (importRc != SSH_OK) {
            result->ok = false;
            result->message = QStringLiteral("Could not load private key for SFTP ") % word % QLatin1Char('.');
            result->authReturnCode = importRc;
            result->libsshErrorCode = ssh_get_error_code(session);
            result->error = sshErrorText(session);
            return false;
        }
        rc = ssh_userauth_publickey(session, user.constData(), key.get());
    } else {
        const QByteArray password = secret.toUtf8();
        rc = ssh_userauth_password(session, user.constData(), password.constData());
    }
    result->authReturnCode = rc;
    if (rc == SSH_AUTH_SUCCESS)
        return true;
    result->ok = false;
    result->libsshErrorCode = ssh_get_error_code(session);
    result->error = sshErrorText(session);
    result->message = sftpAuthFailureMessage(word, rc);
    return false;
}

// Frame steps from ssh_new to sftp_init. On false the result holds the
// failure, the log line is written and the connection is already released.
template <typename Result>
bool openSftpConnection(SftpConnection &connection, const SftpOperationTexts &texts, const QString &host,
                        int port, const QString &username, int usePrivateKey, const QString &secret,
                        const ApprovedHostKey &approvedKey, Result *result)
{
    const QString target = QStringLiteral("host=") % host % QStringLiteral(", port=") % QString::number(port);
    QString detail;
    int code = 0;
    switch (connection.sshSession().open(host, port, username, &detail, &code)) {
    case SshSession::OpenStatus::Connected:
        break;
    case SshSession::OpenStatus::AllocationFailed:
        result->ok = false;
        result->message = QStringLiteral("SFTP ") % texts.word % QStringLiteral(" failed before connect.");
        result->error = detail;
        DiagnosticLog::error(texts.logPrefix % QStringLiteral(" failed before connect: ssh_new failed"));
        return false;
    case SshSession::OpenStatus::OptionsFailed:
        result->ok = false;
        result->message = QStringLiteral("SFTP ") % texts.word % QStringLiteral(" failed before connect.");
        result->error = detail;
        result->libsshErrorCode = code;
        DiagnosticLog::error(texts.logPrefix % QStringLiteral(" failed before connect: ") % target
                             % QStringLiteral(", error=") % detail);
        return false;
    case SshSession::OpenStatus::ConnectFailed:
        result->ok = false;
        result->message = QStringLiteral("SSH connect failed during SFTP ") % texts.word % QLatin1Char('.');
        result->error = detail;
        result->libsshErrorCode = code;
        DiagnosticLog::error(texts.logPrefix % QStringLiteral(" connect failed: ") % target
                             % QStringLiteral(", error=") % detail);
        return false;
    }

    if (!verifySftpHostKey(connection.ssh(), approvedKey, result)) {
        DiagnosticLog::error(texts.logPrefix % QStringLiteral(" host-key verification failed before auth: ")
                             % target % QStringLiteral(", error=") % result->error);
        connection.close();
        return false;
    }
    if (texts.logVerifiedSteps)
        DiagnosticLog::info(texts.logPrefix % QStringLiteral(" host-key verification OK: ") % target);

    if (!authenticateSftpSession(connection.ssh(), username, usePrivateKey, secret, texts.word, result)) {
        DiagnosticLog::warning(texts.logPrefix % QStringLiteral(" authentication failed: ") % target
                               % QStringLiteral(", message=") % result->message % QStringLiteral(", error=")
                               % result->error);
        connection.close();
        return false;
    }
    if (texts.logVerifiedSteps)
        DiagnosticLog::info(texts.logPrefix % QStringLiteral(" authentication successful: ") % target);

    const bool listing = texts.word == QLatin1String("directory listing");
    sftp_session sftp = startSftpSession(connection.ssh());
    if (!sftp) {
        result->ok = false;
        result->message = listing ? QStringLiteral("Could not allocate SFTP session.")
                                  : QStringLiteral("Could not allocate SFTP session for ") % texts.word
                                        % QLatin1Char('.');
        result->libsshErrorCode = ssh_get_error_code(connection.ssh());
        result->error = connection.errorText();
        DiagnosticLog::error(texts.logPrefix % QStringLiteral(" allocation failed: ") % result->error);
        connection.close();
        return false;
    }
    connection.setSftp(sftp);
    if (sftp_init(sftp) != SSH_OK) {
        result->ok = false;
        result->message = listing ? QStringLiteral("Could not initialize SFTP subsystem.")
                                  : QStringLiteral("Could not initialize SFTP subsystem for ") % texts.word
                                        % QLatin1Char('.');
        result->sftpErrorCode = sftp_get_error(sftp);
        result->error = connection.errorText();
        DiagnosticLog::error(texts.logPrefix % QStringLiteral(" subsystem init failed: ") % result->error
                             % QStringLiteral(", sftpError=") % QString::number(result->sftpErrorCode));
        connection.close();
        return false;
    }
    return true;
}

// Records an SFTP step failure: message, sftp status code and libssh text.
template <typename Result>
void recordSftpFailure(const SftpConnection &connection, const QString &message, Result *result)
{
    result->ok = false;
    result->message = message;
    result->sftpErrorCode = connection.sftpError();
    result->error = connection.errorText();
}

// ERROR line of a failed remote step of a transfer: lead + ": remotePath=",
// the SFTP status code and the libssh error text.
template <typename Result>
void logRemoteTransferFailure(const QString &lead, const Result &result)
{
    DiagnosticLog::error(lead % QStringLiteral(": remotePath=") % result.remotePath % QStringLiteral(", sftpError=")
                         % QString::number(result.sftpErrorCode) % QStringLiteral(", error=") % result.error);
}

// Records a failed local file step of a transfer and writes its ERROR line:
// lead + ": localPath=" + the path + ", error=" + the file's error text.
template <typename Result>
void recordLocalFileFailure(const QString &message, const QString &fileError, const QString &lead,
                            Result *result)
{
    result->ok = false;
    result->message = message;
    result->error = fileError;
    DiagnosticLog::error(lead % QStringLiteral(": localPath=") % result->localPath % QStringLiteral(", error=")
                         % fileError);
}
