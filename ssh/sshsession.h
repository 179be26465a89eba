#pragma once

#include <QString>

#include <libssh/libssh.h>

#include <functional>
#include <memory>
#include <type_traits>

// True when the environment variable, trimmed and lower-cased, is "1", "true",
// "yes" or "on". Read at every call so a changed environment applies to the
// next connection.
bool isEnvironmentFlagEnabled(const char *name);

// 2 (protocol) when KORVEX_LIBSSH_DEBUG is enabled, else 0.
int libsshLogVerbosity();

// Offers the fixed key-exchange list unless KORVEX_DISABLE_WINDOWS_KEX_COMPAT
// is enabled. A null session does nothing.
void applyKeyExchangeCompatibility(ssh_session session);

// ssh_version(0), or "unknown".
QString libsshVersionText();

// The fixed key-exchange list offered by default.
extern const char *const kKorvexKeyExchangeList;

// libssh's time-out for the connect and every blocking step after it.
const long kSshTimeoutSeconds = 10;

// "ssh_new() failed: could not allocate SSH session."
extern const char *const kSshNewFailedText;

// Empty when the port is usable, else the refusal text. libssh would silently
// mask a port above 65535, so every opener checks it first.
QString sshPortError(int port);

// libssh's error text of a session (empty when none), decoded as UTF-8.
QString sshErrorText(ssh_session session);

// Owns one libssh session for one operation on one thread. The destructor
// disconnects (only after a successful connect) and then frees.
class SshSession
{
public:
    enum class OpenStatus {
        Connected,
        AllocationFailed, // ssh_new returned null; nothing else attempted
        OptionsFailed,    // bad port or a rejected host/port/user option; not connected
        ConnectFailed,    // ssh_connect failed or timed out
    };

    SshSession() = default;
    ~SshSession();
    SshSession(const SshSession &) = delete;
    SshSession &operator=(const SshSession &) = delete;

    // The whole opening sequence: ssh_new, the fixed options, blocking
    // ssh_connect. On failure *error holds the detail (libssh's text for a
    // connect failure) and *errorCode ssh_get_error_code; both are optional.
    // beforeConnect, when set, runs once the options are set, right before
    // ssh_connect.
    OpenStatus open(const QString &host, int port, const QString &username,
                    QString *error = nullptr, int *errorCode = nullptr,
                    const std::function<void()> &beforeConnect = {});

    ssh_session handle() const { return m_session; }
    bool isConnected() const { return m_connected; }
    QString errorText() const { return sshErrorText(m_session); }
    int errorCode() const;

    // Ends the connection now: ssh_disconnect after a successful connect,
    // then ssh_free. Safe to call more than once.
    void close();

private:
    ssh_session m_session = nullptr;
    bool m_connected = false;
};

struct SshKeyDeleter
{
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyDeleter>;

// Imports a private key from the whole key text (BEGIN/END lines included),
// without a passphrase and without touching the disk. Returns libssh's
// import result (0 on success); *key is set only on success.
int importPrivateKeyText(const QString &keyText, SshKeyPtr *key);

// The same for a key file (path as given): SSH_EOF when it cannot be read.
int importPrivateKeyFile(const QString &path, SshKeyPtr *key);

// The path trimmed; a leading "~/" (case-sensitive) becomes the home folder
// and "/". "~" followed by anything else is kept as typed.
QString expandHomePath(const QString &path);
