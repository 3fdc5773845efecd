#pragma once

#include <QMainWindow>

class Dialogs;
class QEventLoop;

// The record window.
class TForm2 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm2(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm2() override;

    // Shows the window modally and returns when it is closed.
    void ShowModal();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Dialogs& dialogs_;
    QEventLoop* modalLoop_ = nullptr;
};

extern TForm2* Form2;
