/*
 * Runs localTargetPath, which joins a local folder and a server's file name or refuses the name,
 * over a table of names and a table of folders. The platform is an argument, so the Windows rules
 * are checked on any host. names_data turns each case into one row per platform, since the two
 * often disagree, and names() checks both the verdict and the path written. folders_data keeps the
 * name fixed at "f" and varies the folder instead.
 */
#include "sftp/localtargetpath.h"

#include <QtTest>

// Lets the enum travel through a QVariant, which QTest::addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(LocalPathPlatform)

// The rule that keeps server-chosen names inside the user's local folder.
class TestLocalTargetPath : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void folders_data();
    void folders();
};

void TestLocalTargetPath::names_data()
{
    QTest::addColumn<LocalPathPlatform>("platform");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    const auto posix = LocalPathPlatform::Posix;
    const auto windows = LocalPathPlatform::Windows;
    // One name with its verdict on each platform. The tag is a plain C string because addRow takes
    // printf-style arguments.
    struct Case
    {
        const char *tag;
        QString name;
        bool posixAccepts;
        bool windowsAccepts;
    };
    // Both platforms refuse an empty name, "." and "..", either kind of slash, and a NUL. The
    // remaining refusals are for Windows alone. Device names match without regard to case and only
    // on the part before the first dot: "Prn.tar.gz" is compared as "Prn" and refused, while
    // "COM10" and "CONSOLE" are longer than any device name and pass.
    const QList<Case> cases = {
        { "plain", QStringLiteral("report.txt"), true, true },
        { "leading space", QStringLiteral(" x"), true, true },
        { "dot prefix", QStringLiteral("..x"), true, true },
        { "hidden", QStringLiteral(".profile"), true, true },
        { "empty", QString(), false, false },
        { "dot", QStringLiteral("."), false, false },
        { "dot dot", QStringLiteral(".."), false, false },
        { "slash", QStringLiteral("a/b"), false, false },
        { "escape by slash", QStringLiteral("../x"), false, false },
        { "backslash", QStringLiteral("a\\b"), false, false },
        { "escape by backslash", QStringLiteral("..\\x"), false, false },
        { "nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false, false },
        { "drive colon", QStringLiteral("C:x"), true, false },
        { "line feed", QStringLiteral("x\ny"), true, false },
        { "tab", QStringLiteral("x\ty"), true, false },
        { "less", QStringLiteral("a<b"), true, false },
        { "greater", QStringLiteral("a>b"), true, false },
        { "quote", QStringLiteral("a\"b"), true, false },
        { "pipe", QStringLiteral("a|b"), true, false },
        { "question", QStringLiteral("a?b"), true, false },
        { "star", QStringLiteral("a*b"), true, false },
        { "trailing space", QStringLiteral("x "), true, false },
        { "trailing dot", QStringLiteral("x."), true, false },
        { "device", QStringLiteral("CON"), true, false },
        { "device lower case", QStringLiteral("nul"), true, false },
        { "device with extension", QStringLiteral("aux.txt"), true, false },
        { "device with two extensions", QStringLiteral("Prn.tar.gz"), true, false },
        { "com1", QStringLiteral("COM1"), true, false },
        { "com9 with extension", QStringLiteral("com9.log"), true, false },
        { "lpt5", QStringLiteral("LPT5"), true, false },
        { "com0 is no device", QStringLiteral("COM0"), true, true },
        { "com10 is no device", QStringLiteral("COM10"), true, true },
        { "device as prefix only", QStringLiteral("CONSOLE"), true, true },
        { "device after text", QStringLiteral("my CON"), true, true },
    };
    for (const Case &c : cases) {
        QTest::addRow("posix %s", c.tag) << posix << c.name << c.posixAccepts;
        QTest::addRow("windows %s", c.tag) << windows << c.name << c.windowsAccepts;
    }
}

// The output starts with a marker text, because a refusal must leave the caller's string alone as
// well as return false. An accepted name must appear unchanged after the folder and one slash.
void TestLocalTargetPath::names()
{
    QFETCH(LocalPathPlatform, platform);
    QFETCH(QString, name);
    QFETCH(bool, accepted);

    const QString folder = platform == LocalPathPlatform::Windows ? QStringLiteral("C:/Users/me/Downloads")
                                                                  : QStringLiteral("/home/me/Downloads");
    QString path = QStringLiteral("untouched");
    QCOMPARE(localTargetPath(folder, name, platform, &path), accepted);
    QCOMPARE(path, accepted ? folder + QLatin1Char('/') + name : QStringLiteral("untouched"));
}

// The root folders already end in a slash and must not get a second one: "/" gives "/f". Other
// folders are cleaned before the join, so "/home/me/../you//x" becomes "/home/you/x". An empty
// folder is refused and not taken as the current one.
void TestLocalTargetPath::folders_data()
{
    QTest::addColumn<LocalPathPlatform>("platform");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected"); // empty: refused

    const auto posix = LocalPathPlatform::Posix;
    const auto windows = LocalPathPlatform::Windows;
    QTest::newRow("root") << posix << QStringLiteral("/") << QStringLiteral("/f");
    QTest::newRow("trailing slash") << posix << QStringLiteral("/home/me/") << QStringLiteral("/home/me/f");
    QTest::newRow("uncleaned folder") << posix << QStringLiteral("/home/me/../you//x")
                                      << QStringLiteral("/home/you/x/f");
    QTest::newRow("relative folder") << posix << QStringLiteral("work") << QStringLiteral("work/f");
    QTest::newRow("no folder") << posix << QString() << QString();
    QTest::newRow("drive root") << windows << QStringLiteral("C:/") << QStringLiteral("C:/f");
    QTest::newRow("windows folder") << windows << QStringLiteral("D:/data") << QStringLiteral("D:/data/f");
}

void TestLocalTargetPath::folders()
{
    QFETCH(LocalPathPlatform, platform);
    QFETCH(QString, folder);
    QFETCH(QString, expected);

    QString path;
    // An empty expectation stands for a refusal, so this one column gives both the expected
    // verdict and the expected path. The path starts empty, so it also matches when it is left
    // untouched.
    QCOMPARE(localTargetPath(folder, QStringLiteral("f"), platform, &path), !expected.isEmpty());
    QCOMPARE(path, expected);
}

// No widgets are involved, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestLocalTargetPath)
#include "tst_localtargetpath.moc"
