#pragma once

#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/Table.h"
#include "schema/Schema.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

class ClerkTools;
class Dialogs;
class FileChooser;
class Field;
class GroupView;
class PagedDocument;
class PermitTools;
class PreviewPrompts;
class PreviewWindow;
class QEventLoop;
struct Group;
struct Selection;

namespace Ui {
class Form2;
}

// The record window: the register's current record in labelled fields and a photo box, all records in the
// grid, the browse, edit and search commands, and the edit guard.
class TForm2 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm2(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm2() override;

    // Shows the window modally and returns when it is closed.
    void ShowModal();

    const std::unique_ptr<Ui::Form2> ui;

    Connection ADOConnection1{QStringLiteral("ADOConnection1")};
    Table ADOTable1{QStringLiteral("ADOTable1"), ADOConnection1, Schema::RecordTable};
    DataSource DataSource1{ADOTable1};
    Field* ADOTable1DSDesigner = nullptr;
    Field* ADOTable1DSDesigner2 = nullptr;
    Field* ADOTable1DSDesigner3 = nullptr;
    Field* ADOTable1DSDesigner4 = nullptr;
    Field* ADOTable1DSDesigner5 = nullptr;
    Field* ADOTable1DSDesigner6 = nullptr;
    Field* ADOTable1DSDesigner7 = nullptr;
    Field* ADOTable1DSDesigner8 = nullptr;
    Field* ADOTable1DSDesigner9 = nullptr;
    Field* ADOTable1DSDesigner10 = nullptr;
    Field* ADOTable1DSDesigner11 = nullptr;
    Field* ADOTable1DSDesigner12 = nullptr;

    // True once the user has started an addition or a modification, or saved, through the window's commands.
    bool EditAllowed = false;

    void BitBtn1Click(QObject* sender);
    void BitBtn2Click(QObject* sender);
    void BitBtn3Click(QObject* sender);
    void BitBtn4Click(QObject* sender);
    void BitBtn5Click(QObject* sender);
    void BitBtn6Click(QObject* sender);
    void BitBtn7Click(QObject* sender);
    void BitBtn8Click(QObject* sender);
    void BitBtn9Click(QObject* sender);
    void BitBtn10Click(QObject* sender);
    void N1Click(QObject* sender);
    void D1Click(QObject* sender);
    void S1Click(QObject* sender);
    void R1Click(QObject* sender);
    void C1Click(QObject* sender);
    void A1Click(QObject* sender);
    void M1Click(QObject* sender);
    void L1Click(QObject* sender);
    void I1Click(QObject* sender);
    void DataSource1DataChange(DataSource* sender, const Field* field);
    void RefreshRecords();
    // The card of one stored record, in its preview and straight to the printer's dialog: a reissued permit's.
    void PrintCard(std::int64_t record);

    // The menu 車證 and the line of the current record's permit.
    PermitTools* PermitCommands() const { return permits_; }

    // The register by group on the tab 群體; built when the tab is first shown.
    GroupView* GroupView1() const { return groupView_; }
    // The questions the previews ask before printing or saving; null: the platform's dialogs.
    void SetPreviewPrompts(PreviewPrompts* prompts) { previewPrompts_ = prompts; }
    // The file dialogs of the menu 工具's windows; null: Qt's own.
    void SetFileChooser(FileChooser* files);
    // True once a restore from the menu 工具 has replaced the register and the accounts; cleared by the call.
    bool TakeRestored();
    // For a restore: closes the previews, the record set and the connection; then opens them on the new files.
    void ReleaseRegister();
    void ReopenRegister();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindControls();
    void connectCommands();
    void openDatabase(bool sayServerAway);
    void addLookupIndexes();
    void addRecord();
    void deleteRecord();
    void saveRecord();
    void modifyRecord();
    void cancelRecord();
    bool isMenuShortcut(const QKeyEvent* event) const;
    bool pressesSearch(QObject* watched) const;
    bool ownedByThis(const QObject* object) const;
    void showGroupView();
    void watchForGroupRefresh();
    Group chosenGroup() const;
    PreviewWindow* openPreview(std::unique_ptr<PagedDocument> document, const QString& title, const QString& fileName);
    PreviewWindow* previewCards(const Selection& selection);

    Dialogs& dialogs_;
    QEventLoop* modalLoop_ = nullptr;
    GroupView* groupView_ = nullptr;
    bool groupRefreshPending_ = false;
    bool lookupIndexesChecked_ = false;
    // The register is not open: it is on a server, reached when the window is first shown, or the server could
    // not be reached; the next show tries again.
    bool registerAway_ = false;
    bool wasEditing_ = false;
    // The pending change holds a photo put into the photo box: only such a photo is held to the largest size, a
    // stored one stays as it is.
    bool photoWritten_ = false;
    int lastRecordCount_ = -1;
    PreviewPrompts* previewPrompts_ = nullptr;
    std::vector<QPointer<PreviewWindow>> previews_;
    ClerkTools* tools_ = nullptr;
    PermitTools* permits_ = nullptr;
};

extern TForm2* Form2;
