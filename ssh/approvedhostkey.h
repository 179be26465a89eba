#pragma once

#include <QString>

#include <libssh/libssh.h>

struct AuthTestResult;

// The host key that the trust step accepted for one flow. Every later
// connection of the flow compares the server's key with keyType and
// fingerprint before it authenticates.
struct ApprovedHostKey
{
    bool approved = false;
    QString host;
    int port = 22;
    QString keyType;
    QString fingerprint;
    QString decision; // display only
};

// Refusal text when a flow carries no approved key.
extern const char *const kNoApprovedHostKeyText;

// Reads the server's key type and SHA256 fingerprint text of a connected
// session. Out-parameters are optional and cleared first; keyType stays
// filled when only the fingerprint fails.
bool readServerHostKey(ssh_session session, QString *keyType, QString *fingerprint, QString *error);

// Exact, case-sensitive comparison of both texts.
bool hostKeyMatches(const ApprovedHostKey &approvedKey, const QString &keyType,
                    const QString &fingerprint);

// The five-line mismatch block (no trailing line feed).
QString hostKeyMismatchReport(const ApprovedHostKey &approvedKey, const QString &currentKeyType,
                              const QString &currentFingerprint);

// Outcome of comparing a connected session's key with the approved one; the
// shared step under every re-verification.
struct HostKeyCheck
{
    enum class Status { Verified, NotApproved, ReadFailed, Mismatch };
    Status status = Status::NotApproved;
    bool checked = false; // the server's key was compared
    QString keyType;      // what the server presented (may be partial on ReadFailed)
    QString fingerprint;
    QString readError;    // ReadFailed only
};

HostKeyCheck checkApprovedHostKey(ssh_session session, const ApprovedHostKey &approvedKey);

// Compares the session's key with the approved one and writes the host-key
// fields of a test or SFTP result; on failure also ok, message, error and the
// libssh error code. mismatchLead is the connection's own sentence before the
// mismatch report.
template <typename Result>
bool recordHostKeyCheck(ssh_session session, const ApprovedHostKey &approvedKey,
                        const QString &failureMessage, const QString &mismatchLead, Result *result)
{
    const HostKeyCheck check = checkApprovedHostKey(session, approvedKey);
    result->hostKeyChecked = check.checked;
    result->hostKeyType = check.keyType;
    result->hostKeyFingerprint = check.fingerprint;
    if (check.status == HostKeyCheck::Status::Verified) {
        result->hostKeyVerified = true;
        return true;
    }
    result->ok = false;
    result->message = failureMessage;
    result->libsshErrorCode = session ? ssh_get_error_code(session) : 0;
    result->hostKeyVerified = false;
    switch (check.status) {
    case HostKeyCheck::Status::NotApproved:
        result->error = QString::fromLatin1(kNoApprovedHostKeyText);
        break;
    case HostKeyCheck::Status::ReadFailed:
        result->error = check.readError;
        break;
    default:
        result->error = mismatchLead + QLatin1Char('\n')
                        + hostKeyMismatchReport(approvedKey, check.keyType, check.fingerprint);
        break;
    }
    return false;
}

// Re-verification of the authentication test; fills the host-key fields of
// the result and, on failure, its message, error and libssh error code.
bool verifyAuthTestHostKey(ssh_session session, const ApprovedHostKey &approvedKey,
                           AuthTestResult *result);

// Re-verification of the interactive shell; *error (optional) is the text
// the worker reports.
bool verifyShellHostKey(ssh_session session, const ApprovedHostKey &approvedKey, QString *error);
