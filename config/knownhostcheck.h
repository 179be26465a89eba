#pragma once

#include <QString>

enum class KnownHostStatus : int { Unknown = 0, Trusted = 1, AdditionalKey = 2, Changed = 3 };

// The store's answer to a host key a server presented.
struct KnownHostCheck
{
    KnownHostStatus status = KnownHostStatus::Unknown;
    QString hostId;
    QString storedKeyType;
    QString storedFingerprint;
    QString savedKeysText;
};
