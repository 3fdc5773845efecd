#pragma once

#include "records/FileChooser.h"

#include <QObject>
#include <QPointer>

class Dialogs;
class QAction;
class QWidget;
class TForm2;

// The record window's menu 工具: bringing the register in and out, photos, backup, restore, the print settings and
// the school year's roll-over, the audit trail and the current record's history.
// Each item opens its own window over the record window's connection; none while a change is pending.
class ClerkTools : public QObject
{
public:
    ClerkTools(TForm2& form, Dialogs& dialogs);

    // Null: Qt's own file dialogs.
    void SetFileChooser(FileChooser* files) { files_ = files ? files : &qtFiles_; }
    // True once a restore has replaced the register and the accounts; cleared by the call.
    bool TakeRestored();

private:
    void connectItem(QAction* action, void (ClerkTools::*open)());
    void importRegister();
    void exportRegister();
    void importPhotos();
    void exportPhotos();
    void backup();
    void restore();
    void printSettings();
    void rollover();
    void auditTrail();
    void history();
    void show(QWidget* window);
    void refreshRecords();
    void restoreFrom(const QString& folder);

    TForm2& form_;
    Dialogs& dialogs_;
    QtFileChooser qtFiles_;
    FileChooser* files_ = &qtFiles_;
    bool restored_ = false;
};
