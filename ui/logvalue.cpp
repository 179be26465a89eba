#include "ui/logvalue.h"

QString singleLineLogValue(const QString &value)
{
    QString flat = value;
    for (QChar &c : flat) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return flat;
}
