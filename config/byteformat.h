#pragma once

#include <QString>
#include <QtGlobal>

// A byte count as "N B" up to 1023, else with one decimal and KB, MB or GB
// in steps of 1024.
QString formatByteSize(qint64 bytes);
// formatByteSize of the value followed by "/s".
QString formatByteRate(qint64 bytesPerSecond);
