/*
 * ClerkTools wires the record window's 工具 menu to the windows that do the work. connectItem ties
 * each item to its handler, turning the click away while the form has an edit pending and passing
 * failures to the dialogs. Most handlers open the form's connection and show a window that shares
 * it and the chosen FileChooser, and those that change the register refresh the form's records
 * afterwards. A restore releases the register, swaps the files, reopens it and closes the form,
 * setting the flag TakeRestored reports once.
 */
#include "records/ClerkTools.h"
#include "records/ToolSupport.h"

#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "operations/Backup.h"
#include "records/AuditWindow.h"
#include "records/ImportWizard.h"
#include "records/RolloverWizard.h"
#include "records/ToolWindows.h"
#include "records/Unit2.h"
#include "records/Wording.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "ui_Form2.h"

#include <QAction>
#include <QFileInfo>

ClerkTools::ClerkTools(TForm2& form, Dialogs& dialogs) : QObject(&form), form_(form), dialogs_(dialogs)
{
    const Ui::Form2& ui = *form_.ui;
    connectItem(ui.O1, &ClerkTools::importRegister);
    connectItem(ui.W1, &ClerkTools::exportRegister);
    connectItem(ui.G1, &ClerkTools::importPhotos);
    connectItem(ui.J1, &ClerkTools::exportPhotos);
    connectItem(ui.B1, &ClerkTools::backup);
    connectItem(ui.K1, &ClerkTools::restore);
    connectItem(ui.U1, &ClerkTools::printSettings);
    // Not in the window's form, which keeps the original menu: added after it.
    ui.T1->addSeparator()->setObjectName(QStringLiteral("N11"));
    QAction* rollover = ui.T1->addAction(QStringLiteral("學年度更換(&Y)…"));
    rollover->setObjectName(QStringLiteral("Rollover1"));
    connectItem(rollover, &ClerkTools::rollover);
    ui.T1->addSeparator()->setObjectName(QStringLiteral("N12"));
    QAction* audit = ui.T1->addAction(QStringLiteral("稽核紀錄(&A)…"));
    audit->setObjectName(QStringLiteral("Audit1"));
    connectItem(audit, &ClerkTools::auditTrail);
    QAction* history = ui.T1->addAction(QStringLiteral("目前資料的歷史(&H)…"));
    history->setObjectName(QStringLiteral("History1"));
    connectItem(history, &ClerkTools::history);
}

void ClerkTools::connectItem(QAction* action, void (ClerkTools::*open)())
{
    // The handler is captured as a pointer to member, so one pattern serves every item; Guard
    // takes what the handler throws.
    connect(action, &QAction::triggered, this, Boundary::Guard(dialogs_, [this, open] {
                if (!ToolSupport::RefusedWhileEditing(form_, dialogs_))
                    (this->*open)();
            }));
}

bool ClerkTools::TakeRestored()
{
    // Reading the flag clears it, so a restore is acted on once.
    return std::exchange(restored_, false);
}

void ClerkTools::show(QWidget* window)
{
    // So the new window comes up in front and takes the focus.
    window->show();
    window->raise();
    window->activateWindow();
}

// The register as stored, as F5 shows it; the current record stays current while it exists.
void ClerkTools::refreshRecords()
{
    // Run keeps a failure to re-read the records inside the dialogs' handling.
    Boundary::Run(dialogs_, [this] { form_.RefreshRecords(); });
}

void ClerkTools::importRegister()
{
    form_.ADOConnection1.Open();
    auto* wizard = new ImportWizard(form_.ADOConnection1, dialogs_, *files_, &form_);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowModality(Qt::WindowModal);
    connect(wizard, &QDialog::finished, this, [this, wizard] {
        // Only a wizard that reports an import refreshes the records.
        if (wizard->Imported())
            refreshRecords();
    });
    show(wizard);
}

void ClerkTools::exportRegister()
{
    form_.ADOConnection1.Open();
    show(ToolWindows::Export({form_.ADOConnection1, dialogs_, *files_}, &form_));
}

void ClerkTools::importPhotos()
{
    form_.ADOConnection1.Open();
    show(ToolWindows::PhotoImport(
        {form_.ADOConnection1, dialogs_, *files_}, [this] { refreshRecords(); }, &form_));
}

void ClerkTools::exportPhotos()
{
    form_.ADOConnection1.Open();
    show(ToolWindows::PhotoExport({form_.ADOConnection1, dialogs_, *files_}, &form_));
}

void ClerkTools::backup()
{
    // With the register on a server there is no local file to copy, so backup and restore are
    // refused with a pointer to pg_dump.
    if (Store::OnServer()) {
        dialogs_.ShowMessage(QStringLiteral("名冊在伺服器上：伺服器的備份請用 pg_dump"));
        return;
    }
    show(ToolWindows::Backup({form_.ADOConnection1, dialogs_, *files_}, &form_));
}

void ClerkTools::restore()
{
    if (Store::OnServer()) {
        dialogs_.ShowMessage(QStringLiteral("名冊在伺服器上：伺服器的備份請用 pg_dump"));
        return;
    }
    show(ToolWindows::Restore(
        {form_.ADOConnection1, dialogs_, *files_}, [this](const QString& folder) { restoreFrom(folder); }, &form_));
}

void ClerkTools::printSettings()
{
    form_.ADOConnection1.Open();
    show(ToolWindows::PrintSettings({form_.ADOConnection1, dialogs_, *files_}, &form_));
}

void ClerkTools::rollover()
{
    form_.ADOConnection1.Open();
    show(new RolloverWizard(
        {form_.ADOConnection1, dialogs_, *files_}, [this] { refreshRecords(); }, &form_));
}

void ClerkTools::auditTrail()
{
    form_.ADOConnection1.Open();
    show(new AuditWindow(form_.ADOConnection1, dialogs_, *files_, &form_));
}

// The trail's entries of the current record, whatever its plate was when each was written.
void ClerkTools::history()
{
    // -1 when the table is closed; any id that is not positive means there is no current record.
    const std::int64_t record = form_.ADOTable1.Active() ? form_.ADOTable1.CurrentRowId() : -1;
    if (record <= 0) {
        dialogs_.ShowMessage(QStringLiteral("沒有目前的資料"));
        return;
    }
    show(new AuditWindow(form_.ADOConnection1, dialogs_, *files_, &form_, record,
                         form_.ADOTable1.FieldByName(Schema::PlateField).AsString()));
}

// The window lets go of the register first, so that nothing of it is read or written while the files are
// swapped; then it goes back to the login window, since the accounts may have changed.
void ClerkTools::restoreFrom(const QString& folder)
{
    form_.ReleaseRegister();
    QStringList kept;
    try {
        kept = Backup::RestoreKeeping(folder);
    } catch (...) {
        // On failure the shared lock is taken again and the register reopened before the error
        // goes on, leaving the window as usable as before.
        DataFolder::Lock(DataFolder::LockMode::Shared);
        form_.ReopenRegister();
        throw;
    }
    DataFolder::Lock(DataFolder::LockMode::Shared);
    form_.ReopenRegister();
    // Set before the message and the close, so whoever handles the closed form can ask
    // TakeRestored and return to the login window.
    restored_ = true;
    // Each restore keeps what it replaced under names of its own; the clerk is told where.
    QStringList names;
    for (const QString& path : std::as_const(kept))
        names << QFileInfo(path).fileName();
    dialogs_.ShowMessage(names.isEmpty() ? QStringLiteral("已還原名冊與帳號，請重新登入")
                                         : QStringLiteral("已還原名冊與帳號；原來的檔案保留為 %1，請重新登入")
                                               .arg(names.join(QStringLiteral("、"))));
    form_.close();
}
