#pragma once

#include <QString>

// The text of the read-only Welcome tab.
QString welcomeText();
