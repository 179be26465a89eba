/*
 * Opens and closes libssh sessions with a fixed set of options, and imports private keys without
 * prompting for a passphrase. open() drops any earlier session, creates a new one, applies the
 * options and then makes a blocking connect. Once ssh_new has succeeded, a failure path first
 * reads libssh's error and then calls close(), because the error lives in the session. Key imports
 * need no session and pass their result through one function that settles who owns the key.
 */
#include "ssh/sshsession.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

const char *const kKorvexKeyExchangeList =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group14-sha256";

// Ciphers in order of preference: AES-GCM first (with AES instructions it
// moves bulk data 10-20% faster than chacha20, libssh's first choice), then
// libssh's own list, so that every cipher libssh offers is still offered.
const char *const kKorvexCipherList =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";

const char *const kSshNewFailedText = "ssh_new() failed: could not allocate SSH session.";

bool isEnvironmentFlagEnabled(const char *name)
{
    if (!name)
        return false;
    // An unset variable reads as empty and so counts as off. " TRUE " becomes "true" and switches
    // the flag on, while "2" or "enabled" leaves it off.
    const QByteArray value = qgetenv(name).trimmed().toLower();
    return value == "1" || value == "true" || value == "yes" || value == "on";
}

int libsshLogVerbosity()
{
    return isEnvironmentFlagEnabled("KORVEX_LIBSSH_DEBUG") ? SSH_LOG_PROTOCOL : SSH_LOG_NOLOG;
}

void applyKeyExchangeCompatibility(ssh_session session)
{
    if (!session)
        return;
    if (isEnvironmentFlagEnabled("KORVEX_DISABLE_WINDOWS_KEX_COMPAT"))
        return;
    ssh_options_set(session, SSH_OPTIONS_KEY_EXCHANGE, kKorvexKeyExchangeList);
}

QString libsshVersionText()
{
    const char *version = ssh_version(0);
    return version ? QString::fromUtf8(version) : QStringLiteral("unknown");
}

QString sshPortError(int port)
{
    if (port >= 1 && port <= 65535)
        return QString();
    return QStringLiteral("Invalid SSH port %1: the port must be between 1 and 65535.").arg(port);
}

QString sshErrorText(ssh_session session)
{
    if (!session)
        return QString();
    const char *text = ssh_get_error(session);
    return text ? QString::fromUtf8(text) : QString();
}

SshSession::~SshSession()
{
    close();
}

int SshSession::errorCode() const
{
    // Gives 0 once the session is closed, so a caller must read the code before close(), as open()
    // does for its own failures.
    return m_session ? ssh_get_error_code(m_session) : 0;
}

void SshSession::close()
{
    if (!m_session)
        return;
    if (m_connected)
        ssh_disconnect(m_session);
    // The session is freed after the disconnect that still needs it, and the pointer is cleared so
    // that a second close() or the destructor returns early instead of freeing twice.
    ssh_free(m_session);
    m_session = nullptr;
    m_connected = false;
}

SshSession::OpenStatus SshSession::open(const QString &host, int port, const QString &username,
                                        QString *error, int *errorCode,
                                        const std::function<void()> &beforeConnect)
{
    if (error)
        error->clear();
    if (errorCode)
        *errorCode = 0;
    close();

    m_session = ssh_new();
    if (!m_session) {
        if (error)
            *error = QString::fromLatin1(kSshNewFailedText);
        return OpenStatus::AllocationFailed;
    }

    // Reads the error code before close(), since close() frees the session that holds it.
    auto failOptions = [&](const QString &text) {
        if (error)
            *error = text;
        if (errorCode)
            *errorCode = ssh_get_error_code(m_session);
        close();
        return OpenStatus::OptionsFailed;
    };

    // libssh leaves its error text empty for some rejected values.
    auto failOption = [&](const char *option) {
        const QString detail = errorText();
        return failOptions(QStringLiteral("Could not set SSH %1 option").arg(QLatin1String(option))
                           % (detail.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") % detail));
    };

    // Port 70000 would otherwise be masked to 70000 - 65536 = 4464 and reach a different service.
    const QString portError = sshPortError(port);
    if (!portError.isEmpty())
        return failOptions(portError);

    const QByteArray hostUtf8 = host.toUtf8();
    if (ssh_options_set(m_session, SSH_OPTIONS_HOST, hostUtf8.constData()) != SSH_OK)
        return failOption("host");
    const int portValue = port;
    if (ssh_options_set(m_session, SSH_OPTIONS_PORT, &portValue) != SSH_OK)
        return failOption("port");
    const QByteArray userUtf8 = username.toUtf8();
    if (ssh_options_set(m_session, SSH_OPTIONS_USER, userUtf8.constData()) != SSH_OK)
        return failOption("user");

    const int verbosity = libsshLogVerbosity();
    ssh_options_set(m_session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    // libssh reads option values through an untyped pointer, so the variable types matter here:
    // long for the time-out, int for the verbosity and bool for the config switch.
    const long timeout = kSshTimeoutSeconds;
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
    applyKeyExchangeCompatibility(m_session);
    // The two directions are negotiated separately, so the list is set for each.
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_C_S, kKorvexCipherList);
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_S_C, kKorvexCipherList);
    // Small synchronous round trips (SFTP, keystrokes) stall on Nagle without it.
    const int noDelay = 1;
    ssh_options_set(m_session, SSH_OPTIONS_NODELAY, &noDelay);
    // ssh_config files must not redirect the connection or change its key exchange.
    const bool processConfig = false;
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);

    if (beforeConnect)
        beforeConnect();
    if (ssh_connect(m_session) != SSH_OK) {
        if (error)
            *error = errorText();
        if (errorCode)
            *errorCode = ssh_get_error_code(m_session);
        close();
        return OpenStatus::ConnectFailed;
    }
    m_connected = true;
    return OpenStatus::Connected;
}

namespace {

// libssh's authentication callback for every private-key import: declines
// at once. Without a callback OpenSSL asks for the passphrase of a protected
// PEM or PKCS#8 key itself, on the terminal or standard input, and blocks
// until it gets an answer.
int declinePassphrasePrompt(const char *, char *buffer, size_t length, int, int, void *)
{
    if (buffer && length > 0)
        buffer[0] = '\0';
    return SSH_ERROR;
}

// Hands an imported key to *key, or frees it; a failure never leaves one.
int takeImportedKey(int rc, ssh_key imported, SshKeyPtr *key)
{
    // A success code with a null key is turned into SSH_ERROR, so callers can rely on SSH_OK
    // meaning that a key was imported. A real error code passes through unchanged, and *key keeps
    // its old content on failure.
    if (rc != SSH_OK || !imported) {
        if (imported)
            ssh_key_free(imported);
        return rc != SSH_OK ? rc : SSH_ERROR;
    }
    // With a null key pointer the import serves only as a check, and the key is freed at once.
    if (key)
        key->reset(imported);
    else
        ssh_key_free(imported);
    return rc;
}

} // namespace

int importPrivateKeyText(const QString &keyText, SshKeyPtr *key)
{
    const QByteArray text = keyText.toUtf8();
    ssh_key imported = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text.constData(), nullptr, declinePassphrasePrompt, nullptr,
                                                 &imported);
    return takeImportedKey(rc, imported, key);
}

int importPrivateKeyFile(const QString &path, SshKeyPtr *key)
{
    // encodeName turns the path into the byte form the file system expects, and the named
    // QByteArray keeps the pointer valid during the call.
    const QByteArray file = QFile::encodeName(path);
    ssh_key imported = nullptr;
    const int rc = ssh_pki_import_privkey_file(file.constData(), nullptr, declinePassphrasePrompt, nullptr, &imported);
    return takeImportedKey(rc, imported, key);
}

QString expandHomePath(const QString &path)
{
    const QString trimmed = path.trimmed();
    // With the home folder /home/u, " ~/.ssh/id" is trimmed, loses its first two characters and
    // becomes "/home/u/.ssh/id". "~other/id" does not match the prefix and stays as it is.
    if (trimmed.startsWith(QLatin1String("~/")))
        return QDir::homePath() % QLatin1Char('/') % trimmed.mid(2);
    return trimmed;
}
