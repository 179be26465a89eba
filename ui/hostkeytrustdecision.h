#pragma once

#include <QString>

class ConfigStore;
class QWidget;
struct KnownHostCheck;

// The answer of the trust step for one presented host key.
struct HostKeyTrustDecision
{
    bool allowed = false;
    QString decision = QStringLiteral("Not checked");
    QString warning; // a save problem to surface; empty when none
};

// Host as given (not trimmed), ":" and the port.
QString hostPortText(const QString &host, int port);

// Turns the store's answer into a decision. A trusted key passes silently and
// has its last-seen time refreshed; an unknown host, an additional key type
// or a changed key is put to the user in a modal box parented to `parent`.
// Lasting trust is saved through `store` before this returns. `beforeShell`
// only changes the closing question of the unknown-host box.
HostKeyTrustDecision decideHostKeyTrust(QWidget *parent, ConfigStore &store,
                                        const KnownHostCheck &check, const QString &host,
                                        int port, const QString &keyType,
                                        const QString &fingerprint, bool beforeShell);
