/*
 * Adds the 車證 menu to the form's menu bar and a one-line permit state for the current record,
 * placed in the bar's free space. Every menu command goes through addItem, which refuses while a
 * record is being edited and runs inside the error boundary. A command takes the record from
 * currentPermit, asks through one of the PermitDialog subclasses and a confirm, calls Permits on
 * the form's connection, then done() reloads the records and the state line. CurrentChanged only
 * restarts a single-shot timer, so ShowCurrent reads the permit once the current record stops
 * moving. text_ and detail_ hold the state; placeState fits it into the bar on every resize or
 * show.
 */
#include "records/PermitTools.h"
#include "records/ToolSupport.h"

#include "dataset/DatabaseError.h"
#include "dataset/Field.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "records/Unit2.h"
#include "records/Wording.h"
#include "schema/RecordReader.h"
#include "schema/Schema.h"
#include "ui_Form2.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The one source of the day that every permit command and the state line use.
QDate today()
{
    return QDate::currentDate();
}

// A small box of labelled rows over 確定 and 取消; each label is its control's buddy.
class PermitDialog : public QDialog
{
public:
    PermitDialog(const QString& title, QWidget* parent) : QDialog(parent)
    {
        setWindowTitle(title);
        auto* box = new QVBoxLayout(this);
        rows_ = new QFormLayout;
        box->addLayout(rows_);
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("確定"));
        buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
        box->addWidget(buttons_);
        connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }

protected:
    // The label is the control's buddy, so a mnemonic in the label moves focus to the control.
    template <class T> T* addRow(const QString& label, T* control)
    {
        auto* text = new QLabel(label, this);
        text->setBuddy(control);
        rows_->addRow(text, control);
        return control;
    }
    QDateEdit* addDate(const QString& label, const QDate& proposed)
    {
        auto* date = addRow(label, new QDateEdit(proposed, this));
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setCalendarPopup(true);
        return date;
    }
    QPushButton* okButton() const { return buttons_->button(QDialogButtonBox::Ok); }

private:
    QFormLayout* rows_;
    QDialogButtonBox* buttons_;
};

class ReasonDialog : public PermitDialog
{
public:
    ReasonDialog(const QString& number, QWidget* parent) : PermitDialog(QStringLiteral("註銷車證"), parent)
    {
        addRow(QStringLiteral("車證"), new QLabel(Operation::Shown(number), this));
        reasons_ = addRow(QStringLiteral("原因"), new QComboBox(this));
        for (Permits::Reason reason : Permits::ClerkReasons())
            reasons_->addItem(Permits::ReasonText(reason));
    }
    // A box with nothing chosen gives -1, which is read as the first reason.
    Permits::Reason Reason() const { return Permits::ClerkReasons().at(std::max(0, reasons_->currentIndex())); }

private:
    QComboBox* reasons_;
};

class UntilDialog : public PermitDialog
{
public:
    UntilDialog(const QString& number, const QDate& proposed, QWidget* parent)
        : PermitDialog(QStringLiteral("延長效期"), parent)
    {
        addRow(QStringLiteral("車證"), new QLabel(Operation::Shown(number), this));
        until_ = addDate(QStringLiteral("有效期限"), proposed);
    }
    QDate Until() const { return until_->date(); }

private:
    QDateEdit* until_;
};

// 部別, then 科系 and 班級 within it (全部: every one), as the register holds them, and how many records that is.
class BatchDialog : public PermitDialog
{
public:
    BatchDialog(std::vector<RecordReader::GroupCount> groups, const QDate& proposed, QWidget* parent)
        : PermitDialog(QStringLiteral("整批設定效期"), parent), groups_(std::move(groups))
    {
        division_ = addRow(QStringLiteral("部別"), new QComboBox(this));
        department_ = addRow(QStringLiteral("科系"), new QComboBox(this));
        klass_ = addRow(QStringLiteral("班級"), new QComboBox(this));
        until_ = addDate(QStringLiteral("有效期限"), proposed);
        count_ = addRow(QStringLiteral("筆數"), new QLabel(this));
        // A permit without a 部別 has no group to be set with.
        fill(
            division_, [](const RecordReader::GroupCount&) { return true; }, &RecordReader::GroupCount::division,
            false);
        // Each level refills the one below it: a new 部別 refills 科系, a new 科系 refills 班級, and a new
        // 班級 recounts.
        connect(division_, &QComboBox::currentIndexChanged, this, [this] {
            fill(
                department_, [this](const RecordReader::GroupCount& g) { return g.division == Division(); },
                &RecordReader::GroupCount::department, true);
        });
        connect(department_, &QComboBox::currentIndexChanged, this, [this] {
            fill(
                klass_,
                [this](const RecordReader::GroupCount& g) {
                    // An empty Department() is 全部, matching every department of the division.
                    return g.division == Division() && (Department().isEmpty() || g.department == Department());
                },
                &RecordReader::GroupCount::klass, true);
        });
        connect(klass_, &QComboBox::currentIndexChanged, this, [this] { count(); });
        // The first fill ran before these connections existed, so its signal reached no one.
        // Emitting once by hand fills 科系, 班級 and the count for the first 部別.
        Q_EMIT division_->currentIndexChanged(division_->currentIndex());
    }

    QString Division() const { return division_->currentData().toString(); }
    QString Department() const { return department_->currentData().toString(); }
    QString Class() const { return klass_->currentData().toString(); }
    QDate Until() const { return until_->date(); }

private:
    // level names which column of a group to list. Values appear once each, in the order first met
    // in groups_. Empty values are skipped. With withAll, 全部 comes first with empty data, which
    // Department() and Class() read as every one.
    template <class Keep> void fill(QComboBox* box, Keep keep, QString RecordReader::GroupCount::*level, bool withAll)
    {
        {
            const QSignalBlocker quiet(box);
            box->clear();
            if (withAll)
                box->addItem(Group::AllText, QString());
            QStringList seen;
            for (const RecordReader::GroupCount& g : groups_) {
                const QString value = g.*level;
                if (keep(g) && !value.isEmpty() && !seen.contains(value)) {
                    seen << value;
                    box->addItem(value, value);
                }
            }
            // The first entry is always chosen, so with withAll a lower level starts at 全部.
            box->setCurrentIndex(box->count() > 0 ? 0 : -1);
        }
        // The levels below follow, whether or not the index moved.
        Q_EMIT box->currentIndexChanged(box->currentIndex());
    }
    // Sums the counts of every group under the chosen levels. Take groups (D, X, 1A, 30) and (D,
    // X, 1B, 28): with D, X and 全部 the label reads 58, and with 1B it reads 28.
    void count()
    {
        int records = 0;
        for (const RecordReader::GroupCount& g : groups_) {
            if (g.division == Division() && (Department().isEmpty() || g.department == Department()) &&
                (Class().isEmpty() || g.klass == Class()))
                records += g.count;
        }
        count_->setText(QStringLiteral("%1 筆資料").arg(records));
        // 確定 stays off only when the 部別 box is empty.
        okButton()->setEnabled(!Division().isEmpty());
    }

    std::vector<RecordReader::GroupCount> groups_;
    QComboBox* division_;
    QComboBox* department_;
    QComboBox* klass_;
    QDateEdit* until_;
    QLabel* count_;
};

} // namespace

PermitTools::PermitTools(TForm2& form, Dialogs& dialogs) : QObject(&form), form_(form), dialogs_(dialogs)
{
    Ui::Form2& ui = *form_.ui;
    menu_ = new QMenu(QStringLiteral("車證(&V)"), ui.MainMenu1);
    menu_->setObjectName(QStringLiteral("V1"));
    // The new menu goes just before the menu whose action is H1's.
    ui.MainMenu1->insertMenu(ui.H1->menuAction(), menu_);
    addItem("R2", QStringLiteral("補發車證(&R)…"), &PermitTools::reissue);
    addItem("X1", QStringLiteral("註銷車證(&X)…"), &PermitTools::revoke);
    menu_->addSeparator()->setObjectName(QStringLiteral("N10"));
    addItem("E2", QStringLiteral("延長效期(&E)…"), &PermitTools::extend);
    addItem("B2", QStringLiteral("整批設定效期(&B)…"), &PermitTools::setValidity);

    // In the free part of the menu bar, right-aligned: every control of the window stays where it was. Not a corner
    // widget, which the menu bar sizes once by its first text and then cuts.
    state_ = new QLabel(ui.MainMenu1);
    state_->setObjectName(QStringLiteral("PermitState"));
    state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar_ = ui.MainMenu1;
    ui.MainMenu1->installEventFilter(this);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    // Each CurrentChanged restarts this timer, so a quick run through records leads to a single
    // read SettleMs after the last move.
    settle_->setInterval(SettleMs);
    // Nobody asked for this read: a failure says so on the line, not in a box.
    connect(settle_, &QTimer::timeout, this, Boundary::Guard(dialogs_, [this] {
                try {
                    ShowCurrent();
                } catch (const DatabaseError& error) {
                    setState(QStringLiteral("車證狀態讀不到"), error.Text());
                }
            }));
}

bool PermitTools::eventFilter(QObject* watched, QEvent* event)
{
    // Only the bar's Resize and Show re-place the label; every event still goes on to the base
    // filter.
    if (watched == bar_.data() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeState();
    return QObject::eventFilter(watched, event);
}

// Between the last menu and the bar's right end; a text too long for it is cut with "…", whole in its tool tip.
void PermitTools::placeState()
{
    auto* bar = qobject_cast<QMenuBar*>(bar_.data());
    // bar_ reads as null once the bar is gone; then nothing is placed.
    if (!bar)
        return;
    int used = 0;
    // used ends as the rightmost edge of any menu title on the bar.
    for (QAction* action : bar->actions())
        used = std::max(used, bar->actionGeometry(action).right());
    const int left = used + 16;
    // Leaves a 16-pixel gap after the menus and 8 pixels at the right end. The width never goes
    // below 0.
    state_->setGeometry(left, 0, std::max(0, bar->width() - left - 8), bar->height());
    const QString shown = state_->fontMetrics().elidedText(text_, Qt::ElideMiddle, state_->width());
    state_->setText(shown);
    // When the text fits whole, the tool tip carries the detail; when it is cut, the tool tip
    // carries the whole text instead.
    state_->setToolTip(shown == text_ ? detail_ : text_);
}

void PermitTools::setState(const QString& text, const QString& detail)
{
    text_ = text;
    detail_ = detail;
    placeState();
}

void PermitTools::addItem(const char* name, const QString& text, void (PermitTools::*command)())
{
    QAction* action = menu_->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    // The boundary catches a command's failure, including one from done().
    connect(action, &QAction::triggered, this, Boundary::Guard(dialogs_, [this, command] {
                if (!ToolSupport::RefusedWhileEditing(form_, dialogs_))
                    (this->*command)();
            }));
}

// A day from August on ends at 31 July of the next year; a day up to July ends at 31 July of its
// own year. A day in August of year Y gives 31 July of Y+1, and a day in July of Y gives 31 July
// of Y.
QDate PermitTools::EndOfSchoolYear(const QDate& day)
{
    return QDate(day.month() >= 8 ? day.year() + 1 : day.year(), 7, 31);
}

void PermitTools::CurrentChanged()
{
    settle_->start();
}

void PermitTools::ShowCurrent()
{
    // Stopped so that a pending timeout does not read the same record again after a direct call.
    settle_->stop();
    Table& table = form_.ADOTable1;
    // A record being added has no permit yet.
    if (!table.Active() || table.State() == DataSetState::Insert || !form_.ADOConnection1.Connected() ||
        table.IsEmpty() || table.CurrentRowId() < 0) {
        setState({});
        return;
    }
    const std::int64_t record = table.CurrentRowId();
    // Counts each permit read actually made; the early return above does not count.
    ++reads_;
    Permits::Permit permit;
    try {
        permit = Permits::OfRecord(form_.ADOConnection1, record);
    } catch (const DatabaseError& error) {
        // A register whose permits' tables this desk could not create: every permit is valid with no date.
        bool tables = true;
        // If HasTables itself fails, tables stays true and the original read failure is shown.
        try {
            tables = Permits::HasTables(form_.ADOConnection1);
        } catch (const DatabaseError&) {
        }
        if (tables) {
            setState(QStringLiteral("車證狀態讀不到"), error.Text());
            return;
        }
        // Without the tables, the permit is built from the record's own number and otherwise
        // default values.
        permit.number = table.FieldByName(Schema::PermitField).AsString();
        permit.record = record;
    }
    setState(Wording::PermitState(permit, today()));
}

// The record the commands act on: the current one on the tab 個別, as 車證 prints it.
std::optional<PermitTools::Current> PermitTools::currentPermit()
{
    Table& table = form_.ADOTable1;
    // The commands need a current stored row; an empty or inactive table gets a message instead.
    if (!table.Active() || table.IsEmpty() || table.CurrentRowId() < 0) {
        dialogs_.ShowMessage(QStringLiteral("沒有資料了"));
        return std::nullopt;
    }
    // Opened before reading, since the commands also run when the state line found the connection
    // closed.
    form_.ADOConnection1.Open();
    const std::int64_t record = table.CurrentRowId();
    Permits::Permit permit = Permits::OfRecord(form_.ADOConnection1, record);
    // A blank or space-only number means there is no permit to reissue, revoke or extend.
    if (permit.number.trimmed().isEmpty()) {
        dialogs_.ShowMessage(QStringLiteral("此筆資料沒有停車證號"));
        return std::nullopt;
    }
    return Current{record, std::move(permit)};
}

// The register as stored, as F5 shows it, and the permit's line with it.
void PermitTools::done()
{
    // The reload runs in its own boundary, so a failed reload still lets the state line be read
    // again right away.
    Boundary::Run(dialogs_, [this] { form_.RefreshRecords(); });
    ShowCurrent();
}

void PermitTools::reissue()
{
    const std::optional<Current> current = currentPermit();
    if (!current)
        return;
    const std::int64_t record = current->record;
    const Permits::Permit& old = current->permit;
    // Kept in shown form, since after Reissue the record carries the new number.
    const QString oldNumber = Operation::Shown(old.number);
    if (!dialogs_.Confirm(
            QStringLiteral("確定要補發車證嗎？\n車證 %1 會註銷（遺失補發），並發給新的證號").arg(oldNumber)))
        return;
    const QString number = Permits::Reissue(form_.ADOConnection1, record, today());
    done();
    dialogs_.ShowMessage(
        QStringLiteral("已補發車證 %1，車證 %2 已註銷；接著列印新的車證").arg(Operation::Shown(number), oldNumber));
    // Printing comes after the message, for the record that now holds the new number.
    form_.PrintCard(record);
}

void PermitTools::revoke()
{
    const std::optional<Current> current = currentPermit();
    if (!current)
        return;
    const std::int64_t record = current->record;
    const Permits::Permit& permit = current->permit;
    // An already revoked permit is refused before any dialog opens.
    if (permit.revoked) {
        dialogs_.ShowMessage(QStringLiteral("車證 %1 已經註銷了").arg(Operation::Shown(permit.number)));
        return;
    }
    ReasonDialog ask(permit.number, &form_);
    if (ask.exec() != QDialog::Accepted)
        return;
    const Permits::Reason reason = ask.Reason();
    if (!dialogs_.Confirm(QStringLiteral("確定要註銷車證 %1（%2）嗎？")
                              .arg(Operation::Shown(permit.number), Permits::ReasonText(reason))))
        return;
    Permits::Revoke(form_.ADOConnection1, record, reason, today());
    done();
}

void PermitTools::extend()
{
    const std::optional<Current> current = currentPermit();
    if (!current)
        return;
    const std::int64_t record = current->record;
    const Permits::Permit& permit = current->permit;
    // The dialog proposes the permit's current end date when it has one, else the end of this
    // school year.
    UntilDialog ask(permit.number, permit.validUntil.isValid() ? permit.validUntil : EndOfSchoolYear(today()), &form_);
    if (ask.exec() != QDialog::Accepted)
        return;
    // A revoked card comes back to life with a date: said before, since its holder may have lost it.
    if (permit.revoked &&
        !dialogs_.Confirm(
            QStringLiteral("車證 %1 已註銷，設定效期會讓它恢復有效，確定嗎？").arg(Operation::Shown(permit.number))))
        return;
    Permits::Extend(form_.ADOConnection1, record, ask.Until());
    done();
}

void PermitTools::setValidity()
{
    form_.ADOConnection1.Open();
    std::vector<RecordReader::GroupCount> groups = RecordReader::GroupCounts(form_.ADOConnection1);
    // When no group has a 部別, the batch dialog would have nothing to choose, so it is not opened.
    if (std::none_of(groups.begin(), groups.end(), [](const auto& g) { return !g.division.isEmpty(); })) {
        dialogs_.ShowMessage(QStringLiteral("名冊中沒有填寫部別的資料"));
        return;
    }
    BatchDialog ask(std::move(groups), EndOfSchoolYear(today()), &form_);
    if (ask.exec() != QDialog::Accepted)
        return;
    // Empty Department() or Class() means 全部 at that level; the returned count is what the message
    // reports.
    const int permits =
        Permits::SetValidity(form_.ADOConnection1, ask.Division(), ask.Department(), ask.Class(), ask.Until());
    done();
    dialogs_.ShowMessage(
        QStringLiteral("已將 %1 張車證的效期設為 %2").arg(permits).arg(Permits::DateText(ask.Until())));
}
