#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Debian's real OpenSSH server for one test: /usr/sbin/sshd on 127.0.0.1 on a
// free port, with its own host keys, a shared unprivileged login user and the
// client keys and password of this test run. Needs root (a root sshd is the
// only one that gives PTYs and password logins); call isAvailable() first and
// QSKIP with its text otherwise.
//
// The login user and its credentials are shared by every test process running
// at the same time (ctest -j8): the first process of a run generates the
// password and keys under a file lock, later ones reuse them. Each process gets
// its own remote scratch folder in that user's home.
class SshTestServer
{
public:
    enum class HostKeyType { Ed25519, Ecdsa, Rsa };
    // The protected keys share clientKeyPassphrase(); the last two are in
    // OpenSSL's encrypted PEM ("Proc-Type: 4,ENCRYPTED") and PKCS#8 ("BEGIN
    // ENCRYPTED PRIVATE KEY") forms instead of OpenSSH's own.
    enum class ClientKey { Ed25519, Rsa, Ed25519WithPassphrase, RsaPemWithPassphrase, RsaPkcs8WithPassphrase };

    struct Options
    {
        // Host keys the server presents; libssh picks the first it prefers.
        QList<HostKeyType> hostKeys = { HostKeyType::Ed25519, HostKeyType::Ecdsa, HostKeyType::Rsa };
        // Extra sshd_config lines, e.g. "KexAlgorithms diffie-hellman-group16-sha512"
        // or "AuthenticationMethods password,publickey". They come before the
        // fixture's own lines, so they override them (sshd keeps the first value).
        QStringList extraConfigLines;
        // The sftp subsystem's command line (sshd allows only one).
        QString sftpSubsystem = QStringLiteral("internal-sftp");
    };

    SshTestServer();
    ~SshTestServer(); // stops the server
    SshTestServer(const SshTestServer &) = delete;
    SshTestServer &operator=(const SshTestServer &) = delete;

    // Root, sshd and ssh-keygen present; otherwise false with the reason.
    static bool isAvailable(QString *reason = nullptr);

    // Starts sshd on a free port and waits until the port answers.
    bool start(QString *error = nullptr);
    bool start(const Options &options, QString *error = nullptr);
    // Stops and starts again on the same port with the given options (use
    // replaceHostKey first for a changed key of the same type, or options with
    // only another key type for an additional key).
    bool restart(const Options &options, QString *error = nullptr);
    // SIGTERM to the listening sshd by its own pid, then reaps it. Connections
    // already open keep their own processes; killAllConnections ends them.
    void stop();
    bool isRunning() const;

    QString host() const; // "127.0.0.1"
    int port() const;
    qint64 pid() const;

    // A new key of that type replaces the old one; takes effect on restart().
    bool replaceHostKey(HostKeyType type, QString *error = nullptr);
    // The host key's fingerprint as `ssh-keygen -l -E sha256` prints it ("SHA256:...").
    QString hostKeyFingerprint(HostKeyType type) const;
    QString hostKeyPublicKeyPath(HostKeyType type) const;
    // The key type name libssh reports: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa".
    static QString hostKeyTypeName(HostKeyType type);

    // The shared login account of this run.
    static QString userName();
    QString password() const;
    QString userHome() const;
    QString clientKeyPath(ClientKey key) const;  // private key file (mode 600, owned by root)
    QString clientKeyText(ClientKey key) const;  // the whole private key file text
    QString clientKeyPassphrase() const;         // for the keys ...WithPassphrase
    // This process's own folder in the user's home (absolute, owned by the user, empty at first).
    QString remoteScratchDir() const;

    // Per-connection sshd processes (children of the listener).
    QList<qint64> connectionPids() const;
    // The connection process serving the client whose local port is clientPort
    // (getsockname on the client's socket); 0 when none within timeoutMs.
    qint64 connectionPidForClientPort(int clientPort, int timeoutMs = 2000) const;
    // SIGKILL to one connection's processes: the client sees the connection lost.
    bool killConnection(qint64 connectionPid);
    void killAllConnections();
    // SIGSTOP to one connection's processes: the server stops answering on it
    // (killConnection still ends it).
    bool freezeConnection(qint64 connectionPid);

    // The server's log (sshd -E). Offsets let a test look only at its own part.
    QString logPath() const;
    qint64 logSize() const;
    // logSize once the connections still open have ended (at most timeoutMs):
    // sshd writes their last lines ("Connection closed by ...") after the
    // client has gone, so an offset taken earlier would count them.
    qint64 settledLogSize(int timeoutMs = 3000) const;
    QString logText(qint64 fromOffset = 0) const;
    // Log lines that show an authentication attempt (accepted, failed, postponed,
    // partial, invalid user) from fromOffset on; empty when none reached it.
    QStringList authenticationLogLines(qint64 fromOffset = 0) const;

    // This run's password and the texts of its client keys.
    QStringList secrets() const;
    // Files below folder that contain one of secrets(); empty when none is there.
    QStringList filesContainingSecrets(const QString &folder) const;

private:
    bool signalConnection(qint64 connectionPid, int signal);

    struct Private;
    std::unique_ptr<Private> d;
};

// A loopback TCP listener that accepts connections and never sends a byte:
// an SSH client waiting for the banner runs into its time-out.
class SilentTcpListener
{
public:
    SilentTcpListener();
    ~SilentTcpListener();
    SilentTcpListener(const SilentTcpListener &) = delete;
    SilentTcpListener &operator=(const SilentTcpListener &) = delete;

    bool listen(QString *error = nullptr); // 127.0.0.1 on a free port
    void close();
    int port() const;
    int acceptedCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
