#pragma once

#include <QString>
#include <QStringList>

// What the diagnostic log of today holds, for tests that check what was logged.
namespace TestLog {

// The whole text of today's log file; empty when there is none.
QString todayText();

// Its non-empty lines, in order.
QStringList todayLines();

} // namespace TestLog
