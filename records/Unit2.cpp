#include "records/Unit2.h"

#include <QCloseEvent>
#include <QEventLoop>

TForm2* Form2 = nullptr;

TForm2::TForm2(Dialogs& dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Form2"));
    setGeometry(207, 302, 705, 647);
}

TForm2::~TForm2() = default;

void TForm2::ShowModal()
{
    if (modalLoop_)
        return;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    modalLoop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window: the record set and any pending change stay as they are.
    event->accept();
    if (modalLoop_)
        modalLoop_->quit();
}
