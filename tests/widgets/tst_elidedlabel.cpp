#include "dialogform.h"
#include "testenvironment.h"

#include "widgets/elidedlabel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

class TestElidedLabel : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::useScreenSize(1280, 800);
    }

private slots:
    void hoverShowsTheWholeTextWithinTheScreen_data();
    void hoverShowsTheWholeTextWithinTheScreen();
};

void TestElidedLabel::hoverShowsTheWholeTextWithinTheScreen_data()
{
    QTest::addColumn<QString>("text");
    // What every shown line but the last ends with; empty where the text has
    // no break point.
    QTest::addColumn<QString>("lineEnd");
    QString path = QStringLiteral("/srv/<b>x</b>&amp;");
    while (path.size() < 420)
        path += QStringLiteral("/a-rather-long-folder-name");
    QTest::newRow("420-character path") << path << "/";
    QTest::newRow("420 characters, no break point") << QString(420, QLatin1Char('w')) << QString();
    QTest::newRow("words") << QStringLiteral("Local: ") + QStringList(60, QStringLiteral("word")).join(' ') << " ";
}

void TestElidedLabel::hoverShowsTheWholeTextWithinTheScreen()
{
    QFETCH(QString, text);
    QFETCH(QString, lineEnd);
    QWidget window;
    window.resize(400, 60);
    auto *label = new ElidedLabel(text, &window);
    label->setGeometry(10, 10, 380, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(label->isElided());

    const QPoint at = label->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, label->mapToGlobal(at));
    QApplication::sendEvent(label, &hover);
    QLabel *tip = DialogForm::shownToolTipLabel();
    QVERIFY(tip);
    const QRect screen = tip->screen()->geometry();
    QCOMPARE(screen.size(), QSize(1280, 800));
    QVERIFY2(screen.contains(tip->frameGeometry()),
             qPrintable(QStringLiteral("tooltip at %1,%2 size %3x%4")
                            .arg(tip->x()).arg(tip->y()).arg(tip->width()).arg(tip->height())));
    // Drawn whole: the label has the height its text needs at its width.
    QVERIFY(tip->height() >= tip->heightForWidth(tip->width()));

    const QStringList lines = DialogForm::shownToolTip(QToolTip::text()).split(QLatin1Char('\n'));
    QVERIFY(lines.size() > 1);
    QCOMPARE(lines.join(QString()), text);
    for (int i = 0; i + 1 < lines.size() && !lineEnd.isEmpty(); ++i)
        QVERIFY2(lines.at(i).endsWith(lineEnd), qPrintable(lines.at(i)));
    QToolTip::hideText();
}

QTEST_MAIN(TestElidedLabel)
#include "tst_elidedlabel.moc"
