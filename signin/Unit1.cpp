#include "signin/Unit1.h"

#include "controls/RadioGroup.h"
#include "dataset/DatabaseError.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "lookup/LookupWindow.h"
#include "records/Unit2.h"
#include "schema/Audit.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "signin/AccountStore.h"
#include "ui_Form1.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <cstdint>

TForm1* Form1 = nullptr;

namespace {

// The number of the sign-in attempt about to be made.
std::int32_t LoginAttempt = 1;

} // namespace

TForm1::TForm1(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), ADOConnection1(QStringLiteral("ADOConnection1")),
      ADOQuery1(QStringLiteral("ADOQuery1"), ADOConnection1), dialogs_(dialogs), ui(new Ui::Form1)
{
    ui->setupUi(this);
    move(354, 188);

    // A .ui font has no pixel size; the face's fallbacks are the program's font substitutes.
    QFont face = font();
    face.setPixelSize(11);
    setFont(face);

    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    // Not connected yet: the first query opens the connection, and it stays open.
    Boundary::Run(dialogs_, [this] { Store::UseAccounts(ADOConnection1); });

    connect(ui->Button1, &QPushButton::clicked, this, Boundary::Guard(dialogs_, [this] { Button1Click(); }));
    connect(ui->Button2, &QPushButton::clicked, this, Boundary::Guard(dialogs_, [this] { Button2Click(); }));

    Boundary::Run(dialogs_, [this] { readRoles(); });
}

// A server that cannot be reached is said once, with no roles to pick: the roles of the window's definition are
// not the server's. "Ok" reads them once the server is back.
void TForm1::readRoles()
{
    try {
        FormCreate();
        rolesPending_ = false;
    } catch (const DatabaseError& error) {
        if (!error.ConnectionLost())
            throw;
        rolesPending_ = true;
        ui->RadioGroup1->ClearItems();
        // The engine's reason alone, in parentheses: no socket path, no hint meant for a server's administrator.
        dialogs_.ShowError(
            Boundary::FormatErrorText(QStringLiteral("連不上伺服器：伺服器恢復後按「Ok」即可再讀一次使用者權限。\n(%1)")
                                          .arg(DatabaseError::Unreachable(error.Text()).UnreachedReason())));
    }
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    LoginAttempt = 1;
    AccountStore::OpenRoles(ADOQuery1);
    ui->RadioGroup1->ClearItems();
    for (; !ADOQuery1.Eof(); ADOQuery1.Next())
        ui->RadioGroup1->AddItem(ADOQuery1.FieldByName(QStringLiteral("Name")).toString());
    ui->RadioGroup1->SetItemIndex(0);
}

void TForm1::Button1Click()
{
    if (rolesPending_) {
        readRoles();
        return;
    }
    if (ui->RadioGroup1->ItemIndex() < 0) {
        // An account database without accounts, or without a Name column, leaves the list empty.
        dialogs_.ShowMessage(QStringLiteral("沒有可選擇的使用者權限，請先用 kelvo-admin 建立帳號"));
        return;
    }
    const QString role = ui->RadioGroup1->ItemText(ui->RadioGroup1->ItemIndex());
    const bool matches = AccountStore::Matches(ADOQuery1, role, ui->Edit1->text(), ui->Edit2->text());
    // The account as typed, the role and the desk; never the password. A refused name writes nothing else: no
    // window opens for it.
    Audit::SetActor({ui->Edit1->text(), role, {}});
    Audit::Record(ADOConnection1, matches ? Audit::Kind::SignedIn : Audit::Kind::Refused);

    if (!matches) {
        if (LoginAttempt >= 3) {
            dialogs_.ShowMessage(QStringLiteral("使用者帳號和密碼輸入錯誤三次﹐程式將被中止"));
            Q_EMIT TerminateRequested();
            return;
        }
        dialogs_.ShowMessage(QStringLiteral("使用者帳號和密碼輸入錯誤第 ") + QString::number(LoginAttempt) +
                             QStringLiteral(" 次") + QStringLiteral("\n\r") + QStringLiteral("請重新輸入"));
        ++LoginAttempt;
        ui->Edit1->clear();
        ui->Edit1->setFocus();
        ui->Edit2->clear();
        ui->Edit2->setFocus();
        return;
    }

    dialogs_.ShowMessage(QStringLiteral("使用者帳號和密碼正確") + QStringLiteral("\n\r") +
                         QStringLiteral("使用者帳號是：") + ui->Edit1->text());
    LoginAttempt = 1;
    if (role == Schema::AdministratorRole) {
        Form2->ShowModal();
        // A restore replaced the accounts: the roles are read from the restored database.
        if (Form2->TakeRestored()) {
            ADOQuery1.Close();
            ADOConnection1.Close();
            ui->Edit1->clear();
            ui->Edit2->clear();
            FormCreate();
        }
    } else if (role == Schema::ViewerRole) {
        showLookup();
    }
}

// Made on the first viewer's sign-in: most desks never need it, and start-up loads nothing for it.
void TForm1::showLookup()
{
    if (!lookup_)
        lookup_ = std::make_unique<LookupWindow>(dialogs_);
    // As while the record window is shown: this window takes no input, its close box included.
    setEnabled(false);
    lookup_->exec();
    setEnabled(true);
    // The guard's password does not wait at an unattended desk for the next one to press Ok.
    ui->Edit2->clear();
    activateWindow();
}

void TForm1::Button2Click()
{
    if (dialogs_.Confirm(QStringLiteral("確定要關閉這個程式嗎？")))
        close();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    Boundary::Run(dialogs_, [&] {
        // A dialog closes on Esc; the login window has no Cancel and stays open.
        if (event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    Boundary::Run(dialogs_, [&] {
        // While the record or the lookup window is shown this window takes no input, its close box included.
        if (!isEnabled()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
        // Other top-level windows, such as the About box, must not keep the program alive.
        if (event->isAccepted())
            Q_EMIT TerminateRequested();
    });
}
