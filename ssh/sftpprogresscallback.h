#pragma once

#include <QString>

#include <functional>

// Progress of a download or upload: (transferred, total, phase). Returning
// false cancels the transfer; the answer to the completion call is ignored.
// An empty callback is never called.
using SftpProgressCallback = std::function<bool(quint64, quint64, const QString &)>;
