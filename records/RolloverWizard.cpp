/*
 * Builds the school-year roll-over dialog around one Rollover::Plan read from the connection for
 * the default year. The plan is shown in two tables, last grades per division and one row per
 * class; their itemChanged handlers write the clerk's edits back into plan_, with filling_ muting
 * them while the code refills the tables itself. typed_ records which rows' new names the clerk
 * typed, so that a fresh proposal from Rollover::Propose keeps them. On 確定, Accept checks the
 * plan, makes a backup when the register is on files, runs Rollover::Execute on a worker
 * connection, calls rolled_, and reports what was done.
 */
#include "records/RolloverWizard.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "operations/Backup.h"
#include "operations/OutputFile.h"
#include "records/FileChooser.h"
#include "records/Wording.h"
#include "schema/Store.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

namespace {

// Indices into classes_, in the same order as its header labels; BecomesColumn is the only column
// left editable.
enum Column { DivisionColumn, DepartmentColumn, ClassColumn, RecordsColumn, BecomesColumn };

// The folder of the last backup made here, offered again while the program runs.
QString& lastFolder()
{
    // Empty until a backup made by this dialog succeeds; kept for the rest of the process and put
    // back into the folder box each time the dialog opens.
    static QString folder;
    return folder;
}

// Turns a Rollover::Error into the clerk's message. For EmptyClass, values 0 to 2 are joined and
// simplified, so an empty part leaves no double space: "五專", "電機", "" gives "五專 電機". A fault not
// listed in the switch falls back to all values joined by spaces.
QString faultText(const Rollover::Error& e)
{
    const auto cls = [&] { return QStringLiteral("%1 %2 %3").arg(e.Value(0), e.Value(1), e.Value(2)).simplified(); };
    switch (e.What()) {
    case Rollover::Fault::EmptyClass:
        return QStringLiteral("請輸入 %1 的新班級").arg(cls());
    case Rollover::Fault::LongClass:
        return QStringLiteral("新班級「%1」超過 %2 個字").arg(e.Value(3), e.Value(4));
    case Rollover::Fault::Merged:
        return QStringLiteral("「%1」與「%2」都會變成「%3」，請更改其中一班").arg(e.Value(3), e.Value(4), e.Value(2));
    case Rollover::Fault::NoDate:
        return QStringLiteral("請輸入有效期限");
    }
    return e.Values().join(u' ');
}

// Read-only cell: the editable flag is cleared, and the table takes ownership once setItem is
// called.
QTableWidgetItem* fixed(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Calls busy(true) on construction and busy(false) on destruction, so the dialog leaves its busy
// state even when the operation throws.
class BusyScope
{
public:
    explicit BusyScope(std::function<void(bool)> busy) : busy_(std::move(busy)) { busy_(true); }
    ~BusyScope() { busy_(false); }

private:
    std::function<void(bool)> busy_;
};

} // namespace

// The connection is opened first because Rollover::Read queries it. typed_ starts all false, one
// entry per plan row, so every row still follows the proposal.
RolloverWizard::RolloverWizard(const ToolContext& context, std::function<void()> rolled, QWidget* parent)
    : ToolDialog(QStringLiteral("學年度更換"), context, parent), rolled_(std::move(rolled))
{
    context_.connection.Open();
    // The year derived from today's date also seeds the spin box below.
    const int year = Rollover::DefaultYear(QDate::currentDate());
    plan_ = Rollover::Read(context_.connection, year);
    typed_.assign(plan_.rows.size(), false);

    QGridLayout* grid = Grid();
    int row = 0;
    // Captures row by reference, so it must be called before the row++ of the widget it labels.
    const auto caption = [&](const QString& text, QWidget* buddy, Qt::Alignment align = Qt::AlignVCenter) {
        auto* label = new QLabel(text);
        label->setBuddy(buddy);
        grid->addWidget(label, row, 0, align);
    };
    year_ = new QSpinBox;
    year_->setObjectName(QStringLiteral("year"));
    year_->setRange(1, 999);
    year_->setValue(year);
    year_->setSuffix(QStringLiteral(" 學年度"));
    caption(QStringLiteral("新學年度"), year_);
    grid->addWidget(year_, row++, 1);
    // Starts from the date the plan was read with; only a later change of year replaces it with
    // Rollover::DefaultUntil.
    until_ = new QDateEdit(plan_.until);
    until_->setObjectName(QStringLiteral("until"));
    until_->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    until_->setCalendarPopup(true);
    caption(QStringLiteral("有效期限"), until_);
    grid->addWidget(until_, row++, 1);
    // The school year runs from 8/1 to 7/31: a new year moves the date with it.
    connect(year_, &QSpinBox::valueChanged, this, [this](int y) { until_->setDate(Rollover::DefaultUntil(y)); });

    lastGrades_ = new QTableWidget(0, 2);
    lastGrades_->setObjectName(QStringLiteral("lastGrades"));
    lastGrades_->setHorizontalHeaderLabels({QStringLiteral("部別"), QStringLiteral("最後年級")});
    lastGrades_->verticalHeader()->hide();
    lastGrades_->setMaximumHeight(120);
    lastGrades_->horizontalHeader()->setStretchLastSection(true);
    lastGrades_->setToolTip(QStringLiteral("這一年級的班級畢業。預設：五專為 5，其他部別為名冊中最高的年級"));
    caption(QStringLiteral("各部別畢業年級"), lastGrades_, Qt::AlignTop);
    grid->addWidget(lastGrades_, row++, 1, 1, 2);

    classes_ = new QTableWidget(0, 5);
    classes_->setObjectName(QStringLiteral("classes"));
    classes_->setHorizontalHeaderLabels({QStringLiteral("部別"), QStringLiteral("科系"), QStringLiteral("班級"),
                                         QStringLiteral("筆數"), QStringLiteral("新班級")});
    classes_->verticalHeader()->hide();
    classes_->horizontalHeader()->setStretchLastSection(true);
    classes_->setMinimumSize(560, 280);
    caption(QStringLiteral("班級"), classes_, Qt::AlignTop);
    grid->addWidget(classes_, row++, 1, 1, 2);
    counts_ = new QLabel;
    counts_->setObjectName(QStringLiteral("counts"));
    grid->addWidget(counts_, row++, 1, 1, 2);

    keep_ = new QRadioButton(QStringLiteral("保留資料，停車證註銷（畢業）"));
    keep_->setObjectName(QStringLiteral("keepGraduates"));
    remove_ = new QRadioButton(QStringLiteral("刪除資料與相片"));
    remove_->setObjectName(QStringLiteral("removeGraduates"));
    // The QButtonGroup keeps the two choices exclusive; planShown reads only remove_, so keep_
    // checked means graduates are kept.
    keep_->setChecked(true);
    auto* fates = new QButtonGroup(this);
    fates->addButton(keep_);
    fates->addButton(remove_);
    auto* fateRow = new QWidget;
    auto* fateLayout = new QHBoxLayout(fateRow);
    fateLayout->setContentsMargins(0, 0, 0, 0);
    fateLayout->addWidget(keep_);
    fateLayout->addWidget(remove_);
    fateLayout->addStretch();
    caption(QStringLiteral("畢業生"), keep_);
    grid->addWidget(fateRow, row++, 1, 1, 2);

    // On a server there is no folder row and folder_ stays null; Accept then skips both the folder
    // check and the backup.
    if (Store::OnServer()) {
        grid->addWidget(new QLabel(QStringLiteral("名冊在伺服器上：伺服器的備份請用 pg_dump，請先備份")), row++, 1, 1,
                        2);
    } else {
        const ToolSupport::PathRow path = ToolSupport::AddPathRow(grid, row++, QStringLiteral("先備份到"));
        folder_ = path.edit;
        folder_->setObjectName(QStringLiteral("backupFolder"));
        folder_->setText(lastFolder());
        // The chosen folder replaces the text only when the chooser returned a name; a cancelled
        // chooser leaves the box as it was.
        connect(path.browse, &QPushButton::clicked, this, Boundary::Guard(context_.dialogs, [this] {
                    const QString chosen =
                        context_.files.Folder(this, QStringLiteral("選擇資料夾"), folder_->text().trimmed());
                    if (!chosen.isEmpty())
                        folder_->setText(chosen);
                }));
    }

    // Both tables are filled before their itemChanged handlers are connected, so the first fill
    // never reaches them, and the rows keep the new names that Read produced.
    fillLastGrades();
    fillClasses();
    // Every row is re-read, not only the changed one. A value that is not a number from 1 to 7
    // leaves plan_ as it was, and the refill then shows the old grade again: typing "9" over 5
    // puts 5 back.
    connect(lastGrades_, &QTableWidget::itemChanged, this, Boundary::Guard(context_.dialogs, [this] {
                if (filling_)
                    return;
                // A grade that is no grade goes back to what it was.
                for (int r = 0; r < lastGrades_->rowCount(); ++r) {
                    const QString division = lastGrades_->item(r, 0)->data(Qt::UserRole).toString();
                    bool ok = false;
                    const int grade = lastGrades_->item(r, 1)->text().trimmed().toInt(&ok);
                    if (ok && grade >= 1 && grade <= 7)
                        plan_.lastGrades[division] = grade;
                }
                // fillLastGrades raises filling_, so the setItem calls it makes do not re-enter
                // this handler.
                fillLastGrades();
                propose();
            }));
    // Only the new-name column matters. Its trimmed text goes into the plan, and the row is marked
    // typed so that later proposals keep it. An empty name is accepted here; Rollover::Check
    // reports it on 確定.
    connect(classes_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != BecomesColumn)
            return;
        typed_[std::size_t(item->row())] = true;
        plan_.rows[std::size_t(item->row())].becomes = item->text().trimmed();
        showCounts();
    });
}

// Rebuilds the whole table from plan_.lastGrades, in the container's order. The division key is
// kept in UserRole because the empty division is shown as "（無）", and that text cannot be used as
// the key.
void RolloverWizard::fillLastGrades()
{
    filling_ = true;
    lastGrades_->setRowCount(int(plan_.lastGrades.size()));
    int r = 0;
    for (const auto& [division, grade] : plan_.lastGrades) {
        QTableWidgetItem* name = fixed(division.isEmpty() ? QStringLiteral("（無）") : division);
        name->setData(Qt::UserRole, division);
        lastGrades_->setItem(r, 0, name);
        // The grade cell stays editable; its edits go through the handler connected in the
        // constructor.
        lastGrades_->setItem(r, 1, new QTableWidgetItem(QString::number(grade)));
        ++r;
    }
    filling_ = false;
}

// Rebuilds every row from plan_.rows, replacing the items already there. The rows of the two
// tables match plan_.rows and typed_ one for one.
void RolloverWizard::fillClasses()
{
    filling_ = true;
    classes_->setRowCount(int(plan_.rows.size()));
    for (int r = 0; r < int(plan_.rows.size()); ++r) {
        const Rollover::Row& row = plan_.rows[std::size_t(r)];
        classes_->setItem(r, DivisionColumn, fixed(row.division));
        classes_->setItem(r, DepartmentColumn, fixed(row.department));
        classes_->setItem(r, ClassColumn, fixed(row.klass));
        QTableWidgetItem* records = fixed(QString::number(row.records));
        records->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        classes_->setItem(r, RecordsColumn, records);
        auto* becomes = new QTableWidgetItem(row.becomes);
        // Only a flagged row the clerk has not typed over is highlighted, so typing a name removes
        // the highlight at the next refill.
        if (row.flagged && !typed_[std::size_t(r)]) {
            // No grade in the name: the clerk should look at it.
            becomes->setBackground(QColor(255, 240, 170));
            becomes->setToolTip(QStringLiteral("班級名稱中沒有年級，保留原名"));
        }
        classes_->setItem(r, BecomesColumn, becomes);
    }
    classes_->resizeColumnsToContents();
    filling_ = false;
    // Called after filling_ is cleared; the counts always follow the plan as it is now shown.
    showCounts();
}

// Saves every row's current name, lets Rollover::Propose rewrite the plan, then puts back the
// names of typed rows. For example, if the clerk typed "電機三甲" on one row and then changes a last
// grade, that row keeps "電機三甲" and every other row takes the new proposal.
void RolloverWizard::propose()
{
    std::vector<QString> typed;
    for (const Rollover::Row& row : plan_.rows)
        typed.push_back(row.becomes);
    Rollover::Propose(plan_);
    for (std::size_t i = 0; i < plan_.rows.size(); ++i) {
        if (typed_[i])
            plan_.rows[i].becomes = typed[i];
    }
    fillClasses();
}

void RolloverWizard::showCounts()
{
    // Computed from plan_, which the table handlers keep current, so the label changes with every
    // edit.
    const Rollover::Counts counts = Rollover::Count(plan_);
    counts_->setText(QStringLiteral("升級 %1 筆，畢業 %2 筆，不變 %3 筆（新班級填「%4」即畢業）")
                         .arg(counts.promoted)
                         .arg(counts.graduated)
                         .arg(counts.unchanged)
                         .arg(Rollover::GraduateText));
}

// plan_ does not follow the year, the date or the graduates' fate; they are read from the widgets
// into a copy here, so Check, Count and Execute see what is on screen.
Rollover::Plan RolloverWizard::planShown() const
{
    Rollover::Plan plan = plan_;
    plan.year = year_->value();
    plan.until = until_->date();
    plan.removeGraduates = remove_->isChecked();
    return plan;
}

// Steps run in a fixed order: check the plan, check the folder, confirm, back up, roll over,
// report. Any refusal before the confirmation returns with nothing written.
void RolloverWizard::Accept()
{
    const Rollover::Plan plan = planShown();
    try {
        Rollover::Check(plan);
    } catch (const Rollover::Error& e) {
        context_.dialogs.ShowMessage(faultText(e));
        return;
    }
    // On a server folder_ is null: the folder stays empty and is not required.
    const QString folder = folder_ ? folder_->text().trimmed() : QString();
    if (folder_ && folder.isEmpty()) {
        context_.dialogs.ShowMessage(QStringLiteral("請輸入備份資料夾"));
        return;
    }
    // These are the counts the plan predicts, shown for confirmation; the summary below uses the
    // counts Execute returned instead.
    const Rollover::Counts counts = Rollover::Count(plan);
    const QString fate = plan.removeGraduates ? QStringLiteral("刪除（連同相片）") : QStringLiteral("註銷停車證");
    if (!context_.dialogs.Confirm(QStringLiteral("更換為 %1 學年度：升級 %2 筆，畢業 %3 筆將%4。確定要執行嗎？")
                                      .arg(plan.year)
                                      .arg(counts.promoted)
                                      .arg(counts.graduated)
                                      .arg(fate)))
        return;
    QString made, failure;
    Rollover::Result result;
    bool stopped = false;
    {
        // The scope ends at the closing brace, before any message box, so the dialog is no longer
        // busy while the clerk reads the outcome.
        const BusyScope busy([this](bool on) { Busy(on); });
        try {
            if (folder_) {
                // The backup runs before the roll-over, so a backup failure throws before Execute
                // starts; this is why those messages say neither was done. lastFolder changes only
                // after a backup succeeded.
                made = Backup::Make(folder, Progress());
                lastFolder() = folder;
            }
            // On a connection of its own: the statements over a large register would stall the window.
            ToolSupport::RunOnWorker(
                [&](Connection& connection, const Operation::Progress& progress) {
                    // Assigned on the worker thread; it is read only after RunOnWorker has joined
                    // that thread.
                    result = Rollover::Execute(connection, plan, QDate::currentDate(), progress);
                },
                Progress());
        } catch (const Operation::Stopped&) {
            // A stop can come from the backup or from the roll-over; made is non-empty when the
            // backup had already finished.
            stopped = true;
        } catch (const Backup::Error& e) {
            failure = Wording::BackupFailure(e) + QStringLiteral("，沒有備份，也沒有更換學年度");
        } catch (const OutputFile::Error& e) {
            failure = Wording::OutputFailure(e) + QStringLiteral("，沒有備份，也沒有更換學年度");
        } catch (const Rollover::Error& e) {
            failure = faultText(e);
        } catch (const DatabaseError& e) {
            failure = QStringLiteral("無法更換學年度：%1；名冊沒有變動").arg(e.Text());
        }
    }
    // A failure is reported before a stop and keeps the dialog open for another try.
    if (!failure.isEmpty()) {
        context_.dialogs.ShowError(failure);
        return;
    }
    if (stopped) {
        context_.dialogs.ShowMessage(made.isEmpty() ? QStringLiteral("已取消，名冊沒有變動")
                                                    : QStringLiteral("已取消，名冊沒有變動（已備份到 %1）").arg(made));
        return;
    }
    // Called only when the roll-over finished, so the record window shows the register as stored
    // before the summary appears.
    rolled_();
    QString summary = QStringLiteral("已更換為 %1 學年度：升級 %2 筆，畢業 %3 筆（%4），有效期限設為 %5（%6 張停車證）")
                          .arg(plan.year)
                          .arg(result.counts.promoted)
                          .arg(result.counts.graduated)
                          .arg(plan.removeGraduates ? QStringLiteral("已刪除") : QStringLiteral("停車證已註銷"))
                          .arg(plan.until.toString(QStringLiteral("yyyy/MM/dd")))
                          .arg(result.validity);
    if (!made.isEmpty())
        summary += QStringLiteral("\n已先備份到 %1").arg(made);
    context_.dialogs.ShowMessage(summary);
    accept();
}
