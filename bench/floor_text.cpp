// The start-up floor for a program whose windows speak Chinese: a dialog of Form1's size that shows one line of
// Chinese text in the program's Ming face, built with the same flags as Kelvo. Matching and loading that face
// is a cost every such program pays before its first window can be drawn; Kelvo's start-up is measured
// against this.

#include "desktop/Application.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Application::InstallFontSubstitutes();
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("FloorText"));
    dialog.resize(329, 257); // Form1's size
    QLabel line(QStringLiteral("使用者權限"), &dialog);
    QFont ming(QStringLiteral("新細明體"));
    ming.setPixelSize(11); // Form1's text size
    line.setFont(ming);
    line.move(16, 16);
    dialog.show();
    return application.exec();
}
