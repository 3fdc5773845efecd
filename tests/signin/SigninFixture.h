#pragma once

// What the sign-in tests share: the login window driven as a user drives it, with the record window and the
// lookup window closed by timers whenever they are up.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "controls/RadioGroup.h"
#include "lookup/LookupWindow.h"
#include "records/Unit2.h"
#include "signin/Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

const QString Rejected1 = QStringLiteral("message: 使用者帳號和密碼輸入錯誤第 1 次\n\r請重新輸入");
const QString Rejected2 = QStringLiteral("message: 使用者帳號和密碼輸入錯誤第 2 次\n\r請重新輸入");
const QString Ended = QStringLiteral("message: 使用者帳號和密碼輸入錯誤三次﹐程式將被中止");
const QString NoRole = QStringLiteral("message: 沒有可選擇的使用者權限，請先用 kelvo-admin 建立帳號");

QString accepted(const QString& account)
{
    return QStringLiteral("message: 使用者帳號和密碼正確\n\r使用者帳號是：") + account;
}

// Roles 0 and 1 of the list this gives are 管理者 and 瀏覽者.
void makeAccounts()
{
    TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}, {"瀏覽者", "viewer", "pw2"}, {"瀏覽者", "guest", ""}});
}

// A real record window behind the global Form2. A timer closes it whenever it is up, after running the probe,
// so a wrong ShowModal shows in the count instead of hanging the test.
struct RecordWindow
{
    explicit RecordWindow(Dialogs& dialogs) : window(dialogs)
    {
        Form2 = &window;
        QObject::connect(&closer, &QTimer::timeout, [this] {
            if (window.isVisible()) {
                ++shown;
                if (probe)
                    probe();
                window.close();
            }
        });
        closer.start(10);
    }
    ~RecordWindow() { Form2 = nullptr; }

    // The record window opens its database as it is created.
    struct Database
    {
        Database() { TestData::MakeRecordDatabase(); }
    } database;
    TForm2 window;
    QTimer closer;
    std::function<void()> probe;
    int shown = 0;
};

// A timer closes the viewer's lookup window whenever it is up, after running the probe, as RecordWindow does.
struct LoginWindow
{
    explicit LoginWindow(Dialogs& dialogs)
        : form(dialogs), terminate(&form, &TForm1::TerminateRequested),
          roles(form.findChild<RadioGroup*>("RadioGroup1")), edit1(form.findChild<QLineEdit*>("Edit1")),
          edit2(form.findChild<QLineEdit*>("Edit2")), button1(form.findChild<QPushButton*>("Button1")),
          button2(form.findChild<QPushButton*>("Button2"))
    {
        form.show();
        QObject::connect(&lookupCloser, &QTimer::timeout, [this] {
            if (form.Lookup() && form.Lookup()->isVisible()) {
                ++lookupsShown;
                if (lookupProbe)
                    lookupProbe();
                form.Lookup()->close();
            }
        });
        lookupCloser.start(10);
    }

    void SignIn(const QString& account, const QString& password, int role = 0)
    {
        roles->SetItemIndex(role);
        edit1->setText(account);
        edit2->setText(password);
        QTest::mouseClick(button1, Qt::LeftButton);
    }

    bool Activate()
    {
        QApplication::setActiveWindow(&form);
        return QTest::qWaitForWindowActive(&form);
    }

    TForm1 form;
    QSignalSpy terminate;
    RadioGroup* roles;
    QLineEdit* edit1;
    QLineEdit* edit2;
    QPushButton* button1;
    QPushButton* button2;
    QTimer lookupCloser;
    std::function<void()> lookupProbe;
    int lookupsShown = 0;
};

} // namespace
