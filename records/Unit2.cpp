#include "records/Unit2.h"

#include "about/Unit3.h"
#include "controls/DBEdit.h"
#include "controls/DBGrid.h"
#include "controls/DBImage.h"
#include "controls/DeferredFont.h"
#include "dataset/DatabaseError.h"
#include "desktop/Application.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "desktop/Shell.h"
#include "print/PermitDocument.h"
#include "print/ReportDocument.h"
#include "records/ClerkTools.h"
#include "records/GroupView.h"
#include "records/PermitTools.h"
#include "records/PreviewWindow.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/PhotoFormat.h"
#include "schema/RecordLookup.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "ui_Form2.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

TForm2* Form2 = nullptr;

TForm2::TForm2(Dialogs& dialogs, QWidget* parent) : QMainWindow(parent), ui(new Ui::Form2), dialogs_(dialogs)
{
    ui->setupUi(this);
    // Editable only now that no item is current: an edit part lays out each item's text as the item is named.
    ui->ComboBox1->setLineEdit(new DeferredFontLineEdit(ui->ComboBox1));
    Schema::DeclareFields(ADOTable1);
    Field** fields[] = {&ADOTable1DSDesigner,  &ADOTable1DSDesigner2,  &ADOTable1DSDesigner3,  &ADOTable1DSDesigner4,
                        &ADOTable1DSDesigner5, &ADOTable1DSDesigner6,  &ADOTable1DSDesigner7,  &ADOTable1DSDesigner8,
                        &ADOTable1DSDesigner9, &ADOTable1DSDesigner10, &ADOTable1DSDesigner11, &ADOTable1DSDesigner12};
    for (int i = 0; i < 12; ++i)
        *fields[i] = &ADOTable1.FieldAt(i);
    DataSource1.SetOnDataChange([this](const Field* field) { DataSource1DataChange(&DataSource1, field); });
    bindControls();
    connectCommands();
    tools_ = new ClerkTools(*this, dialogs_);
    permits_ = new PermitTools(*this, dialogs_);
    qApp->installEventFilter(this);
    // The controls show the opened record when the window is first shown (or the record set first moves):
    // until then nobody can see them, so start-up reads no rows and lays out no grid.
    DataSource1.WithoutControls([this] { openDatabase(false); });
    // The page face last, once the controls are made and bound: a control made or bound in it would lay it out
    // at once, as would the tab bar when its first page is added. In the window's face, which the login window
    // has loaded already, that costs nothing; the page face is laid out when the window is first shown.
    QFont pageFont;
    pageFont.fromString(QStringLiteral("新細明體,-1,16,5,700,0,0,0,0,0,0,0,0,0,0,1"));
    ui->PageControl1->setFont(pageFont);
}

TForm2::~TForm2()
{
    qApp->removeEventFilter(this);
    // The previews read through this window's connection.
    for (const QPointer<PreviewWindow>& preview : previews_)
        delete preview.data();
}

void TForm2::SetFileChooser(FileChooser* files)
{
    tools_->SetFileChooser(files);
}

bool TForm2::TakeRestored()
{
    return tools_->TakeRestored();
}

void TForm2::ReleaseRegister()
{
    for (const QPointer<PreviewWindow>& preview : previews_)
        delete preview.data();
    previews_.clear();
    EditAllowed = false;
    ADOTable1.Close();
    ADOConnection1.Close();
}

void TForm2::ReopenRegister()
{
    DataSource1.WithoutControls([this] { openDatabase(true); });
}

// The controls refresh in this order: the grid, the photo box, then the edit boxes from the last to the first.
void TForm2::bindControls()
{
    ui->DBGrid1->Bind(DataSource1, dialogs_);
    ui->DBGrid1->SetPhotoDecoder(PhotoFormat::Decode);
    ui->DBImage1->Bind(DataSource1, dialogs_, PhotoFormat::Decode, PhotoFormat::Encode);
    DBEdit* const edits[] = {ui->DBEdit11, ui->DBEdit10, ui->DBEdit9, ui->DBEdit8, ui->DBEdit7, ui->DBEdit6,
                             ui->DBEdit5,  ui->DBEdit4,  ui->DBEdit3, ui->DBEdit2, ui->DBEdit1};
    for (DBEdit* edit : edits)
        edit->Bind(DataSource1, dialogs_);
}

void TForm2::connectCommands()
{
    const auto onClick = [this](QPushButton* button, void (TForm2::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
                Boundary::Guard(dialogs_, [this, button, handler] { (this->*handler)(button); }));
    };
    const auto onMenu = [this](QAction* action, void (TForm2::*handler)(QObject*)) {
        connect(action, &QAction::triggered, this,
                Boundary::Guard(dialogs_, [this, action, handler] { (this->*handler)(action); }));
    };
    onClick(ui->BitBtn1, &TForm2::BitBtn1Click);
    onClick(ui->BitBtn2, &TForm2::BitBtn2Click);
    onClick(ui->BitBtn3, &TForm2::BitBtn3Click);
    onClick(ui->BitBtn4, &TForm2::BitBtn4Click);
    onClick(ui->BitBtn5, &TForm2::BitBtn5Click);
    onClick(ui->BitBtn6, &TForm2::BitBtn6Click);
    onClick(ui->BitBtn7, &TForm2::BitBtn7Click);
    onClick(ui->BitBtn8, &TForm2::BitBtn8Click);
    onClick(ui->BitBtn9, &TForm2::BitBtn9Click);
    onClick(ui->BitBtn10, &TForm2::BitBtn10Click);
    onMenu(ui->N1, &TForm2::N1Click);
    onMenu(ui->D1, &TForm2::D1Click);
    onMenu(ui->S1, &TForm2::S1Click);
    onMenu(ui->R1, &TForm2::R1Click);
    onMenu(ui->C1, &TForm2::C1Click);
    onMenu(ui->A1, &TForm2::A1Click);
    onMenu(ui->M1, &TForm2::M1Click);
    onMenu(ui->L1, &TForm2::L1Click);
    onMenu(ui->I1, &TForm2::I1Click);
    connect(ui->E1, &QAction::triggered, this, &QWidget::close);
}

// Each failure is shown in its own box; the window is created all the same, over a closed record set.
// A missing file is reported twice: by the connection, then by the table's own attempt to connect. A server that
// cannot be reached is not tried twice; at start-up the login window has said so already, and the window tries
// again when it is next shown.
void TForm2::openDatabase(bool sayServerAway)
{
    registerAway_ = false;
    Boundary::Run(dialogs_, [this, sayServerAway] {
        try {
            Store::UseRegister(ADOConnection1);
            // A server is reached when the window is first shown: the login window comes up without waiting for
            // a connection that a gate desk's viewer never uses.
            if (!sayServerAway && Store::OnServer()) {
                registerAway_ = true;
                return;
            }
            ADOConnection1.Open();
        } catch (const DatabaseError& error) {
            if (!error.ConnectionLost())
                throw;
            registerAway_ = true;
            if (sayServerAway)
                // Plain Chinese with libpq's reason alone: its socket path and hint, and a "." after its "?", are
                // no part of what a clerk reads.
                dialogs_.ShowError(Boundary::FormatErrorText(DatabaseError::Unreachable(error.Text()).Text()));
        }
    });
    if (!registerAway_)
        Boundary::Run(dialogs_, [this] { ADOTable1.Open(); });
}

// Every other visible window is disabled until this one closes; a window opened from here meanwhile, such as
// the About box, takes input alongside it.
void TForm2::ShowModal()
{
    if (modalLoop_)
        return;
    const QPointer<QWidget> activeBefore = QApplication::activeWindow();
    QList<QPointer<QWidget>> disabled;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible() && window->isEnabled()) {
            window->setEnabled(false);
            disabled.append(window);
        }
    }
    const bool opening = registerAway_;
    show(); // a register not open yet opens here
    addLookupIndexes();
    // Records other desks saved meanwhile show up; a pending change is kept as it was left.
    if (!opening && ADOTable1.Active() && !ADOTable1.Editing())
        Boundary::Run(dialogs_, [this] { ADOTable1.Refresh(); });
    raise();
    activateWindow();
    QEventLoop loop;
    modalLoop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
    for (const QPointer<QWidget>& window : disabled) {
        if (window)
            window->setEnabled(true);
    }
    if (activeBefore)
        activeBefore->activateWindow(); // back to the window it was shown from
}

// A register made before the gate desk's lookup gets its indexes here, at the desk that writes: the gate desk
// never writes, and looks up without them meanwhile, reading the whole table. Not at start-up, which every
// desk pays, nor with a box: a role that may not create them leaves the lookup slower, nothing more.
void TForm2::addLookupIndexes()
{
    if (lookupIndexesChecked_ || !ADOConnection1.Connected())
        return;
    lookupIndexesChecked_ = true;
    try {
        RecordLookup::CreateMissingIndexes(ADOConnection1);
    } catch (const DatabaseError& error) {
        qWarning("The lookup's indexes were not created: %s", qPrintable(error.Text()));
    }
    // The permits' and the trail's tables for a register made before them, and the plates' keys for plates written
    // since.
    try {
        Audit::PrepareRegister(ADOConnection1);
    } catch (const DatabaseError& error) {
        qWarning("The permits' tables were not brought up to date: %s", qPrintable(error.Text()));
    }
}

void TForm2::showEvent(QShowEvent* event)
{
    if (registerAway_)
        ReopenRegister();
    Boundary::Run(dialogs_, [this] { DataSource1.RefreshControls(); });
    QMainWindow::showEvent(event);
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window: the current row and a pending change stay as they are.
    event->accept();
    if (modalLoop_)
        modalLoop_->quit();
}

void TForm2::BitBtn1Click(QObject*)
{
    EditAllowed = false;
    ADOTable1.First();
}

void TForm2::BitBtn2Click(QObject*)
{
    EditAllowed = false;
    ADOTable1.Prior();
    if (ADOTable1.Bof())
        dialogs_.ShowMessage(QStringLiteral("已再資料庫的第一筆處了"));
}

void TForm2::BitBtn3Click(QObject*)
{
    EditAllowed = false;
    ADOTable1.Next();
    if (ADOTable1.Eof())
        dialogs_.ShowMessage(QStringLiteral("已再資料庫的最後一筆處了"));
}

void TForm2::BitBtn4Click(QObject*)
{
    EditAllowed = false;
    ADOTable1.Last();
}

void TForm2::addRecord()
{
    EditAllowed = true;
    ADOTable1.Insert();
}

void TForm2::deleteRecord()
{
    if (ADOTable1.Eof())
        return;
    if (dialogs_.Confirm(QStringLiteral("確定要刪除這筆資料嗎？"))) {
        try {
            ADOTable1.Delete();
        } catch (const DatabaseError&) {
            // Another desk deleted it first: the register as it is, as F5 shows it.
            if (!ADOTable1.CurrentRowRemoved())
                throw;
            ADOTable1.Refresh();
            dialogs_.ShowMessage(QStringLiteral("此筆資料已被其他人刪除"));
            return;
        }
    }
    if (ADOTable1.Eof())
        dialogs_.ShowMessage(QStringLiteral("沒有資料了"));
}

// EditAllowed is set before the post, so that the field writes the post makes pass the guard.
void TForm2::saveRecord()
{
    EditAllowed = true;
    if (ADOTable1.Editing()) {
        // The rule the import applies: a character that shows as nothing makes look-alike values, and a control
        // character (pasted, as a NUL or an ESC) drives whatever shows the value later. The change stays pending, to
        // be mended or cancelled. The boxes give their text to the fields first.
        DataSource1.UpdateRecord();
        for (const FieldDef& def : Schema::TextFields()) {
            if (!ADOTable1.Editing())
                break;
            if (const auto c = Schema::ForbiddenCharacter(ADOTable1.FieldByName(def.name).AsString())) {
                dialogs_.ShowError((Schema::IsControl(*c)
                                        ? QStringLiteral("「%1」含有控制字元（%2），請刪除後再儲存")
                                        : QStringLiteral("「%1」含有看不見的格式或分隔字元（%2），請刪除後再儲存"))
                                       .arg(def.name, Schema::CharacterCode(*c)));
                return;
            }
        }
        // A photo of hundreds of megabytes would make every lookup of its record read all of it.
        if (photoWritten_ && ADOTable1.Editing()) {
            const qsizetype bytes = ADOTable1.FieldByName(Schema::PhotoField).AsBytes().size();
            if (bytes > PhotoFormat::LargestPhoto) {
                dialogs_.ShowError(
                    QStringLiteral("相片有 %1 位元組，超過相片的上限 %2 位元組（16 MB），請換一張較小的相片再儲存")
                        .arg(bytes)
                        .arg(PhotoFormat::LargestPhoto));
                return;
            }
        }
        if (ADOTable1.Editing()) {
            ADOTable1.Post();
            // The gate finds the plate by its key at once (one statement: the plate is the one just stored); a key
            // left behind is healed by the next RefreshKeys.
            try {
                Permits::RefreshKey(ADOConnection1, ADOTable1.CurrentRowId(),
                                    ADOTable1.FieldByName(Schema::PlateField).AsString());
            } catch (const DatabaseError& error) {
                qWarning("The plate's key was not brought up to date: %s", qPrintable(error.Text()));
            }
        }
    }
    dialogs_.ShowMessage(QStringLiteral("資料已儲存"));
}

void TForm2::modifyRecord()
{
    EditAllowed = true;
    ADOTable1.Edit();
}

// EditAllowed is cleared only after the cancel: its notifications come in browse state.
void TForm2::cancelRecord()
{
    ADOTable1.Cancel();
    EditAllowed = false;
    // A save that failed because another desk removed the record leaves nothing to show: the register as it is.
    if (ADOTable1.CurrentRowRemoved()) {
        ADOTable1.Refresh();
        dialogs_.ShowMessage(QStringLiteral("此筆資料已被其他人刪除"));
    }
}

void TForm2::BitBtn5Click(QObject*)
{
    addRecord();
}
void TForm2::N1Click(QObject*)
{
    addRecord();
}
void TForm2::BitBtn6Click(QObject*)
{
    deleteRecord();
}
void TForm2::D1Click(QObject*)
{
    deleteRecord();
}
void TForm2::BitBtn7Click(QObject*)
{
    saveRecord();
}
void TForm2::S1Click(QObject*)
{
    saveRecord();
}
void TForm2::BitBtn8Click(QObject*)
{
    modifyRecord();
}
void TForm2::R1Click(QObject*)
{
    modifyRecord();
}
void TForm2::BitBtn9Click(QObject*)
{
    cancelRecord();
}
void TForm2::C1Click(QObject*)
{
    cancelRecord();
}

void TForm2::BitBtn10Click(QObject*)
{
    const QString value = ui->Edit1->text();
    const QString fieldName = ui->ComboBox1->currentText();
    // Without a search item there is nothing to search in; the engine would pick a row of its own.
    if (fieldName.isEmpty()) {
        dialogs_.ShowMessage(QStringLiteral("請先選擇或輸入搜尋項目"));
        return;
    }
    if (ADOTable1.Locate(fieldName, value)) {
        ui->DBGrid1->CenterCurrentRow();
        dialogs_.Beep();
    } else {
        dialogs_.ShowMessage(QStringLiteral("找不到資料，請重新輸入一次"));
    }
}

void TForm2::A1Click(QObject*)
{
    if (!AboutBox)
        return;
    AboutBox->show();
    AboutBox->raise();
    AboutBox->activateWindow();
}

void TForm2::M1Click(QObject*)
{
    Shell::Open(Application::HelpFile());
}

Group TForm2::chosenGroup() const
{
    if (groupView_ && ui->PageControl1->currentWidget() == ui->TabSheet2)
        return groupView_->Chosen();
    return {};
}

// The previews read the stored register with statements of their own: a pending change is neither posted
// nor dropped, and the record set stays where it was.
PreviewWindow* TForm2::openPreview(std::unique_ptr<PagedDocument> document, const QString& title,
                                   const QString& fileName)
{
    auto* preview = new PreviewWindow(std::move(document), title, fileName, dialogs_, previewPrompts_);
    previews_.erase(std::remove(previews_.begin(), previews_.end(), nullptr), previews_.end());
    previews_.emplace_back(preview);
    preview->show();
    preview->raise();
    preview->activateWindow();
    return preview;
}

void TForm2::L1Click(QObject*)
{
    ADOConnection1.Open();
    Selection selection;
    selection.group = chosenGroup();
    openPreview(std::make_unique<ReportDocument>(ADOConnection1, selection), QStringLiteral("報表預覽"),
                ReportDocument::TitleText + QStringLiteral(".pdf"));
}

// The current record's card on the tab 個別, the chosen group's cards on the tab 群體.
void TForm2::I1Click(QObject*)
{
    Selection selection;
    if (ui->PageControl1->currentWidget() == ui->TabSheet2) {
        selection.group = chosenGroup();
    } else {
        if (ADOTable1.IsEmpty() || ADOTable1.CurrentRowId() < 0) {
            dialogs_.ShowMessage(QStringLiteral("沒有資料了"));
            return;
        }
        selection.id = ADOTable1.CurrentRowId();
    }
    previewCards(selection);
}

// Null when the selection holds no card, which the clerk has been told.
PreviewWindow* TForm2::previewCards(const Selection& selection)
{
    ADOConnection1.Open();
    auto document = std::make_unique<PermitDocument>(ADOConnection1, selection);
    if (document->CardCount() == 0) {
        dialogs_.ShowMessage(QStringLiteral("沒有資料了"));
        return nullptr;
    }
    return openPreview(std::move(document), QStringLiteral("車證預覽"),
                       PermitDocument::CardTitle + QStringLiteral(".pdf"));
}

void TForm2::PrintCard(std::int64_t record)
{
    Selection selection;
    selection.id = record;
    if (PreviewWindow* preview = previewCards(selection))
        preview->Print();
}

// Built on the tab's first show, so that opening the window reads nothing for it; read again at every show.
void TForm2::showGroupView()
{
    if (!groupView_) {
        groupView_ = new GroupView(ADOConnection1, ui->TabSheet2);
        // The grid lies over the upper part of the page: the view takes the rest.
        const QRect grid = ui->DBGrid1->geometry();
        const QPoint below = ui->TabSheet2->mapFrom(centralWidget(), QPoint(grid.left(), grid.bottom() + 1));
        const int top = below.y() + 8;
        groupView_->setGeometry(below.x(), top, grid.width(), ui->TabSheet2->height() - top - 8);
        groupView_->show();
        setTabOrder(ui->DBGrid1, groupView_->Tree());
    }
    groupView_->Refresh();
    wasEditing_ = ADOTable1.Editing();
    lastRecordCount_ = ADOTable1.RecordCount();
}

// After a post or a delete while the tab 群體 is shown, the counts are read again once the command is done.
void TForm2::watchForGroupRefresh()
{
    // Nothing to watch while the view is hidden (its show reads it anew); and no count asked for, which would
    // read the record set's snapshot before it is needed.
    if (!groupView_ || !groupView_->isVisible())
        return;
    const bool editing = ADOTable1.Editing();
    const int count = ADOTable1.RecordCount();
    const bool changed = (wasEditing_ && !editing) || count != lastRecordCount_;
    wasEditing_ = editing;
    lastRecordCount_ = count;
    if (!changed || groupRefreshPending_)
        return;
    groupRefreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        groupRefreshPending_ = false;
        if (groupView_ && groupView_->isVisible())
            Boundary::Run(dialogs_, [this] { groupView_->Refresh(); });
    });
}

// The edit guard: an edit or insertion that the window's own commands did not allow is cancelled at once.
void TForm2::DataSource1DataChange(DataSource*, const Field* field)
{
    if (!EditAllowed && ADOTable1.Editing())
        ADOTable1.Cancel();
    if (!ADOTable1.Editing())
        photoWritten_ = false;
    else if (field && field->FieldName() == Schema::PhotoField)
        photoWritten_ = true;
    watchForGroupRefresh();
    if (permits_)
        permits_->CurrentChanged();
}

// F5: the register as stored now, what other desks saved or removed included. Like a browse command it ends a
// pending change first.
void TForm2::RefreshRecords()
{
    EditAllowed = false;
    ADOTable1.Refresh();
}

bool TForm2::isMenuShortcut(const QKeyEvent* event) const
{
    const QKeySequence pressed(event->keyCombination());
    for (const QAction* action : findChildren<QAction*>()) {
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed)
            return true;
    }
    return false;
}

// Enter in an edit box, the photo box or the closed combo box of the tab "個別" runs the search.
bool TForm2::pressesSearch(QObject* watched) const
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !ui->TabSheet1->isAncestorOf(widget))
        return false;
    // An editable combo box hands its keys to its own line edit.
    return qobject_cast<DBEdit*>(widget) || qobject_cast<DBImage*>(widget) || widget == ui->Edit1 ||
           widget == ui->ComboBox1 || widget->parentWidget() == ui->ComboBox1;
}

bool TForm2::ownedByThis(const QObject* object) const
{
    for (const QObject* owner = object; owner; owner = owner->parent()) {
        if (owner == this)
            return true;
    }
    return false;
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->TabSheet2 && event->type() == QEvent::Show)
        Boundary::Run(dialogs_, [this] { showGroupView(); });
    // F1 while one of our menus is open opens the help file.
    if (auto* menu = qobject_cast<QMenu*>(watched); menu && event->type() == QEvent::KeyPress &&
                                                    static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
                                                    ownedByThis(menu)) {
        Boundary::Run(dialogs_, [] { Shell::Open(Application::HelpFile()); });
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // The menu's shortcuts come before the focused control's own keys: Ctrl+C cancels, never copies.
        if (isMenuShortcut(static_cast<QKeyEvent*>(event))) {
            event->ignore();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier) {
            Boundary::Run(dialogs_, [this] { RefreshRecords(); });
            return true;
        }
        if (enter) {
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                button->click();
                return true;
            }
            if (pressesSearch(watched)) {
                Boundary::Run(dialogs_, [this] { BitBtn10Click(ui->BitBtn10); });
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
