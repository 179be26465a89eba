#pragma once

#include <QString>
#include <QStringList>

// Looks for secrets in what the code leaves on disk: no log file and no file
// in the temporary folder may hold a password or a private key.
namespace SecretScan {

// Files below the folder whose bytes hold one of the secrets. A secret of
// several lines (a private key) is looked for by one line from the middle of
// its body: a log line has its line ends turned into spaces, and the first
// body line is the same header in every unencrypted OpenSSH key.
QStringList filesHolding(const QString &folder, const QStringList &secrets);

// The files of this test's log folder and private temporary folder
// (TestEnvironment::usePrivateHomeAndTemp) that hold one of the secrets, and
// any private-key file left in that temporary folder. A suite without that
// private temporary folder gets an entry saying so: the scan never passes
// without looking.
QStringList leftBehind(const QStringList &secrets);

} // namespace SecretScan
