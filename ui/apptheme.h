#pragma once

#include <QString>

// "light", "dark" or "system" for any stored theme text.
QString normalizeThemeName(const QString &text);

QString lightThemeStyleSheet();
QString darkThemeStyleSheet();
