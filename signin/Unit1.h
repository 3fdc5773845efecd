#pragma once

#include <QDialog>

class Dialogs;

// The login window, and the program's main window.
class TForm1 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm1(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

private:
    Dialogs& dialogs_;
};

extern TForm1* Form1;
