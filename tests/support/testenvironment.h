#pragma once

#include <QString>

// Gives one test process private configuration and log folders and the
// headless platform switches. Call TestEnvironment::setUp() from the test's
// static initMain(), before the application object exists.
class TestEnvironment
{
public:
    static void setUp();

    // <root>/config, the XDG_CONFIG_HOME of this process.
    static QString configHome();
    // <root>/config/Morlane/Korvex, where korvex.json lives.
    static QString configDir();
    static QString configFile();
    // <root>/localappdata, the LOCALAPPDATA of this process.
    static QString localAppData();
    // <root>/localappdata/Korvex/logs.
    static QString logDir();
    // A scratch folder for the test's own files.
    static QString scratchDir();
    // Points HOME at <root>/home (created) and returns it, for code that
    // starts in the user's home folder (the file manager's local panel).
    static QString usePrivateHome();

    // Points HOME and TMPDIR at <root>/home and <root>/tmp, for tests that
    // look at what the code leaves in the home or temporary folder. Call
    // after setUp(), from initMain(). resetFolders() leaves both alone.
    static void usePrivateHomeAndTemp();
    static QString homeDir();
    static QString tempDir();

    // Empties the configuration, log and scratch folders so the next test
    // starts as on a fresh machine.
    static void resetFolders();

    // Gives the offscreen platform one screen of that size (its default is
    // 800x800). Call after setUp(), from initMain().
    static void useScreenSize(int width, int height);

    static bool isRoot();
};
