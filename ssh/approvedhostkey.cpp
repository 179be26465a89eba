/*
 * Reads the key that a connected SSH server presents and compares it with the approved one before
 * a login is tried. readServerHostKey gets the texts from libssh, checkApprovedHostKey turns the
 * outcome into a status, and the two verify functions translate that into a test result or an
 * error text. Callers must verify after connecting and before authenticating. A missing approval
 * and a failed read refuse the connection just as a mismatch does.
 */
#include "ssh/approvedhostkey.h"

#include "ssh/authtestresult.h"
#include "ssh/sshsession.h"

// Converted with QString::fromLatin1 where it is used, so the text must stay within Latin-1.
const char *const kNoApprovedHostKeyText =
    "No approved SSH host key for this connection. Authentication was not attempted.";

namespace {

// Copies a string allocated by libssh and frees the original, so the pointer must not be used
// afterwards. Null gives an empty QString.
QString takeLibsshString(char *text)
{
    const QString value = text ? QString::fromUtf8(text) : QString();
    if (text)
        ssh_string_free_char(text);
    return value;
}

} // namespace

bool readServerHostKey(ssh_session session, QString *keyType, QString *fingerprint, QString *error)
{
    if (keyType)
        keyType->clear();
    if (fingerprint)
        fingerprint->clear();
    if (error)
        error->clear();

    ssh_key key = nullptr;
    // The null test comes first, so libssh is not asked for the key of a null session.
    if (!session || ssh_get_server_publickey(session, &key) != SSH_OK || !key) {
        if (key)
            ssh_key_free(key);
        if (error)
            *error = QStringLiteral("Could not read SSH server host key: ") % sshErrorText(session);
        return false;
    }
    // Owns the key from here on, which is why the returns below carry no ssh_key_free.
    SshKeyPtr ownedKey(key);

    const char *typeName = ssh_key_type_to_char(ssh_key_type(key));
    // Filled before the hash is calculated, so a later failure can still report the type.
    if (keyType)
        *keyType = typeName ? QString::fromUtf8(typeName) : QStringLiteral("unknown");

    unsigned char *hash = nullptr;
    size_t hashLength = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != 0 || !hash) {
        if (hash)
            ssh_clean_pubkey_hash(&hash);
        if (error)
            *error = QStringLiteral("Could not calculate SSH server host-key fingerprint: ")
                     % sshErrorText(session);
        return false;
    }
    const QString text =
        takeLibsshString(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength));
    // The raw hash is needed only to build the text. Freeing it before the empty test covers both
    // outcomes.
    ssh_clean_pubkey_hash(&hash);
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("Could not format SSH server host-key fingerprint.");
        return false;
    }
    if (fingerprint)
        *fingerprint = text;
    return true;
}

bool hostKeyMatches(const ApprovedHostKey &approvedKey, const QString &keyType,
                    const QString &fingerprint)
{
    // Compares texts, not key bytes, so the approved fingerprint must be stored in the same format
    // that readServerHostKey produces.
    return keyType == approvedKey.keyType && fingerprint == approvedKey.fingerprint;
}

QString hostKeyMismatchReport(const ApprovedHostKey &approvedKey, const QString &currentKeyType,
                              const QString &currentFingerprint)
{
    return QStringLiteral("Expected host: ") % approvedKey.host % QLatin1Char(':')
           % QString::number(approvedKey.port) % QStringLiteral("\nExpected key type: ")
           % approvedKey.keyType % QStringLiteral("\nExpected fingerprint: ") % approvedKey.fingerprint
           % QStringLiteral("\nCurrent key type: ") % currentKeyType
           % QStringLiteral("\nCurrent fingerprint: ") % currentFingerprint;
}

HostKeyCheck checkApprovedHostKey(ssh_session session, const ApprovedHostKey &approvedKey)
{
    HostKeyCheck check;
    // Returns before the session is touched, so the key fields stay empty and checked stays false.
    if (!approvedKey.approved) {
        check.status = HostKeyCheck::Status::NotApproved;
        return check;
    }
    // Set before the read, so it is also true for ReadFailed, when no comparison took place.
    check.checked = true;
    if (!readServerHostKey(session, &check.keyType, &check.fingerprint, &check.readError)) {
        check.status = HostKeyCheck::Status::ReadFailed;
        return check;
    }
    check.status = hostKeyMatches(approvedKey, check.keyType, check.fingerprint)
                       ? HostKeyCheck::Status::Verified
                       : HostKeyCheck::Status::Mismatch;
    return check;
}

bool verifyAuthTestHostKey(ssh_session session, const ApprovedHostKey &approvedKey,
                           AuthTestResult *result)
{
    // recordHostKeyCheck writes through its pointer without a null test. A null result is
    // therefore replaced by this throwaway one, and the return value still carries the verdict.
    AuthTestResult scratch;
    return recordHostKeyCheck(
        session, approvedKey, QStringLiteral("SSH host key verification failed before authentication."),
        QStringLiteral("The real authentication connection reported a different SSH host key than the key "
                       "approved during the preflight check. Authentication was not attempted."),
        result ? result : &scratch);
}

bool verifyShellHostKey(ssh_session session, const ApprovedHostKey &approvedKey, QString *error)
{
    if (error)
        error->clear();
    const HostKeyCheck check = checkApprovedHostKey(session, approvedKey);
    if (check.status == HostKeyCheck::Status::Verified)
        return true;
    // Without a place for the text the refusal itself must still be returned.
    if (!error)
        return false;
    const QString lead = QStringLiteral(
        "SSH host key verification failed before authentication. Authentication was not "
        "attempted.\n\n");
    switch (check.status) {
    case HostKeyCheck::Status::NotApproved:
        *error = QString::fromLatin1(kNoApprovedHostKeyText);
        break;
    case HostKeyCheck::Status::ReadFailed:
        *error = lead % check.readError;
        break;
    // Verified has already returned above, so only Mismatch arrives here.
    default:
        *error = lead
                 % QStringLiteral("The real shell connection reported a different SSH host key "
                                  "than the key approved during the preflight check.\n\n")
                 % hostKeyMismatchReport(approvedKey, check.keyType, check.fingerprint);
        break;
    }
    return false;
}
