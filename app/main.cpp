#include "ui/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvex"));
    QApplication::setApplicationVersion(QStringLiteral("dev 0.1.8.9"));
    QApplication::setOrganizationName(QStringLiteral("Morlane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/korvex.png")));

    MainWindow window;
    window.show();
    return app.exec();
}
