/*
 * Reads a whole key file and decodes it as UTF-8; either output pointer may be null if the caller
 * does not need it.
 */
#include "ui/privatekeyfile.h"

#include "ssh/sshsession.h"

#include <QFile>

bool readPrivateKeyFile(const QString &path, QString *text, QString *errorText)
{
    QFile file(expandHomePath(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    if (text)
        *text = QString::fromUtf8(file.readAll());
    return true;
}
