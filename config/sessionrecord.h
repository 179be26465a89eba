#pragma once

#include <QString>

// Stored in the file as auth type "password" or "key".
enum class AuthType : int { Password = 0, PrivateKey = 1 };

// One saved session; holds secret references, never the secret itself.
struct SessionRecord
{
    QString id;
    QString name;
    QString group;
    QString host;
    int port = 22;
    QString username;
    AuthType authType = AuthType::Password;
    QString secretRef;
    QString keyRef;
};
