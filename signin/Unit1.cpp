#include "signin/Unit1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(Dialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Form1"));
}

TForm1::~TForm1() = default;
