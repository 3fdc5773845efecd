#include "about/Unit3.h"
#include "dataset/Connection.h"
#include "desktop/Application.h"
#include "desktop/Dialogs.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "signin/FolderCheck.h"
#include "signin/Unit1.h"

#include <QApplication>
#include <QThread>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Application::InstallFontSubstitutes();
    Application::InstallStyle();
    Application::InstallQtTranslations();
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVO_APP_ID));
    Application::SetHelpFile(DataFolder::HelpFile());
    // A lost server's seconds are shown as a wait, not as a window that froze; a worker's waits are its window's.
    Connection::SetWaitNotice([&application](bool waiting) {
        if (QThread::currentThread() != application.thread())
            return;
        if (waiting)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    QtDialogs dialogs;
    // A folder or file that another user put there or may change is never read.
    if (FolderCheck::Refuse(dialogs))
        return 1;
    // Until the program ends; a missing folder is reported when the databases fail to open.
    DataFolder::Lock(DataFolder::LockMode::Shared);

    TForm1 form1(dialogs); // the first window: the main window
    Form1 = &form1;
    QObject::connect(&form1, &TForm1::TerminateRequested, &application, [] { QCoreApplication::exit(0); });
    TForm2 form2(dialogs);
    Form2 = &form2;
    TAboutBox aboutBox(dialogs);
    AboutBox = &aboutBox;

    form1.show();
    const int status = application.exec();
    Connection::SetWaitNotice({});
    return status;
}
