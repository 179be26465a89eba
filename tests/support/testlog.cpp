#include "testlog.h"

#include "testfiles.h"

#include "config/diagnosticlog.h"

namespace TestLog {

QString todayText()
{
    return QString::fromUtf8(TestFiles::readFile(DiagnosticLog::todayLogFilePath()));
}

QStringList todayLines()
{
    return todayText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace TestLog
