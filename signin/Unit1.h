#pragma once

#include "dataset/Connection.h"
#include "dataset/Query.h"

#include <QDialog>
#include <memory>

class Dialogs;
class LookupWindow;
namespace Ui {
class Form1;
}

// The login window, and the program's main window: closing it ends the program.
class TForm1 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm1(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    // The account database's components, owned by the window for the whole run.
    Connection ADOConnection1;
    Query ADOQuery1;

    // The viewer's lookup window, once a viewer has signed in; else null.
    LookupWindow* Lookup() const { return lookup_.get(); }

Q_SIGNALS:
    // The program must end now: the third rejected sign-in, or the window was closed. main() ends the
    // application on it.
    void TerminateRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void readRoles();
    void Button1Click();
    void Button2Click();
    void showLookup();

    Dialogs& dialogs_;
    const std::unique_ptr<Ui::Form1> ui;
    std::unique_ptr<LookupWindow> lookup_;
    bool rolesPending_ = false; // the server was away when the roles were to be read: "Ok" reads them
};

extern TForm1* Form1;
