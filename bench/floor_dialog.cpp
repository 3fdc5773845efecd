// The floor for start-up: the least a Qt program does to show one window, an empty QDialog, built with the
// same flags as Kelvo. Its time from start to the window mapped is what no Qt program can go below.

#include <QApplication>
#include <QDialog>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Floor"));
    dialog.resize(329, 257); //  Form1's size, so both map a window of the same area
    dialog.show();
    return application.exec();
}
