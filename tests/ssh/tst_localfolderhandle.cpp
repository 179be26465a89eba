// Folder handles as a user without root's rights meets them: a drop folder
// that may be written and searched but not read still takes downloads, new
// folders and removals.

#include "ssh/atomiclocalfile.h"
#include "ssh/localfolderhandle.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// Runs step in a child process as the user nobody; its failure text, or
// empty on success.
QString runAsNobody(const std::function<QString()> &step)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return QStringLiteral("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        QByteArray failure;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            failure = "could not become nobody";
        else
            failure = step().toUtf8();
        if (!failure.isEmpty() && ::write(pipeFds[1], failure.constData(), size_t(failure.size())) < 0)
            ::_exit(2);
        ::_exit(failure.isEmpty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray failure;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0;)
        failure.append(buffer, int(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && failure.isEmpty()))
        return QStringLiteral("child ended with status %1").arg(status);
    return QString::fromUtf8(failure);
}

QString walkText(const LocalFolderHandle::Walk &walk)
{
    return walk.outcome == LocalFolderHandle::Outcome::Opened
               ? QString()
               : QStringLiteral("walk to %1 ended %2: %3")
                     .arg(walk.path)
                     .arg(int(walk.outcome))
                     .arg(qt_error_string(walk.errorCode));
}

} // namespace

class TestLocalFolderHandle : public QObject
{
    Q_OBJECT
public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void relativeAndAbsoluteNamesMeet();
    void writeOnlyFoldersTakeWrites_data();
    void writeOnlyFoldersTakeWrites();
};

void TestLocalFolderHandle::relativeAndAbsoluteNamesMeet()
{
    // A local path may be typed relative to the working folder, while the
    // folder of a target is often made absolute.
    QTemporaryDir top;
    QVERIFY(top.isValid());
    QVERIFY(QDir().mkpath(top.path() + QStringLiteral("/chosen/below")));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(top.path()));
    LocalFolderHandle folder;
    const LocalFolderHandle::Walk relativeChosen =
        folder.open(QStringLiteral("chosen"), top.path() + QStringLiteral("/chosen/below"));
    const LocalFolderHandle::Walk relativeTarget =
        folder.open(top.path() + QStringLiteral("/chosen"), QStringLiteral("chosen/below"));
    const LocalFolderHandle::Walk outside = folder.open(QStringLiteral("chosen"), top.path());
    QDir::setCurrent(previous);
    QVERIFY2(walkText(relativeChosen).isEmpty(), qPrintable(walkText(relativeChosen)));
    QVERIFY2(walkText(relativeTarget).isEmpty(), qPrintable(walkText(relativeTarget)));
    QCOMPARE(int(outside.outcome), int(LocalFolderHandle::Outcome::Failed));
    QCOMPARE(outside.errorCode, EINVAL);
}

void TestLocalFolderHandle::writeOnlyFoldersTakeWrites_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("file written and published") << QStringLiteral("file");
    QTest::newRow("folder made") << QStringLiteral("mkdir");
    QTest::newRow("file removed") << QStringLiteral("unlink");
}

void TestLocalFolderHandle::writeOnlyFoldersTakeWrites()
{
    if (!TestEnvironment::isRoot())
        QSKIP("Acting as another user needs root.");
    QFETCH(QString, step);
    // Searchable by others on the way down; the chosen folder and the one
    // below it may be written and searched, not read.
    QTemporaryDir top(QStringLiteral("/tmp/korvex-drop-XXXXXX"));
    QVERIFY(top.isValid());
    QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0711) == 0);
    const QString chosen = top.path() + QStringLiteral("/drop");
    const QString below = chosen + QStringLiteral("/inbox");
    QVERIFY(QDir().mkpath(below));
    QVERIFY(QFile(below + QStringLiteral("/old")).open(QIODevice::WriteOnly));
    QVERIFY(::chmod(QFile::encodeName(below + QStringLiteral("/old")).constData(), 0666) == 0);
    for (const QString &folder : { chosen, below })
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0333) == 0);

    const QString failure = runAsNobody([&]() -> QString {
        LocalFolderHandle folder;
        const LocalFolderHandle::Walk walk = folder.open(chosen, below);
        if (!walkText(walk).isEmpty())
            return walkText(walk);
        if (step == QLatin1String("file")) {
            AtomicLocalFile file(folder, QStringLiteral("new"));
            QString error;
            if (!file.open(&error) || !file.write("data", 4, &error) || !file.commit(&error))
                return error;
        } else if (step == QLatin1String("mkdir")) {
            LocalFolderHandle made;
            const LocalFolderHandle::Walk madeWalk = made.open(chosen, below + QStringLiteral("/made"), true);
            if (!walkText(madeWalk).isEmpty())
                return walkText(madeWalk);
            if (!madeWalk.created)
                return QStringLiteral("the folder was not made");
        } else if (::unlinkat(folder.fd(), "old", 0) != 0) {
            return qt_error_string(errno);
        }
        return QString();
    });
    for (const QString &folder : { chosen, below })
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    if (step == QLatin1String("file"))
        QCOMPARE(QDir(below).entryList(QDir::Files, QDir::Name), QStringList({ "new", "old" }));
    else if (step == QLatin1String("mkdir"))
        QVERIFY(QFileInfo(below + QStringLiteral("/made")).isDir());
    else
        QVERIFY(!QFileInfo::exists(below + QStringLiteral("/old")));
}

QTEST_GUILESS_MAIN(TestLocalFolderHandle)
#include "tst_localfolderhandle.moc"
