/*
 * Runs a five-page wizard that reads a CSV file or an .xlsx workbook into source_, previews it,
 * checks every row against the register, writes the rows, and reports the counts. Each page is a
 * WizardPage whose onInit, complete and validate callbacks the build*Page methods set, so all page
 * logic works on this wizard's shared members. source_ is filled by readFile and re-read on the
 * read page when the encoding changes; check and runImport then consume it. The check's counts
 * feed the summary, the warning question before the write and the result page. reject is
 * overridden so that 取消 during a running read or import cancels it instead of closing at once.
 */
#include "records/ImportWizard.h"

#include "dataset/DatabaseError.h"
#include "dataset/Field.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "operations/Csv.h"
#include "operations/ImportFile.h"
#include "operations/XlsxImport.h"
#include "records/FileChooser.h"
#include "records/Wording.h"
#include "schema/Schema.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringDecoder>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <iterator>

// A page whose steps the wizard gives it; each entry from Qt runs through the error boundary.
class WizardPage : public QWizardPage
{
public:
    explicit WizardPage(Dialogs& dialogs) : dialogs_(dialogs) {}

    // Runs through the boundary each time Qt enters the page; left unset, entering does nothing
    // extra.
    std::function<void()> onInit;
    // Called directly, not through the boundary; left unset, the page always counts as complete.
    std::function<bool()> complete;
    // Left unset, Next always leaves the page.
    std::function<bool()> validate;

    void initializePage() override
    {
        if (onInit)
            Boundary::Run(dialogs_, onInit);
    }
    bool isComplete() const override { return complete ? complete() : true; }
    bool validatePage() override
    {
        // Stays false when validate throws and the boundary handles it, so a failing validate
        // keeps the wizard on the page.
        bool ok = false;
        Boundary::Run(dialogs_, [&] { ok = !validate || validate(); });
        return ok;
    }
    // Makes Qt ask isComplete again, which enables or disables Next (or Commit) to match.
    void Changed() { Q_EMIT completeChanged(); }

private:
    Dialogs& dialogs_;
};

namespace {

// The preview shows at most this many data rows under the header row.
constexpr int PreviewRows = 10;

// The separators a CSV file may have, in the order of the wizard's choice.
constexpr char Separators[] = {',', ';', '\t'};

} // namespace

ImportWizard::ImportWizard(Connection& connection, Dialogs& dialogs, FileChooser& files, QWidget* parent)
    : QWizard(parent), connection_(connection), dialogs_(dialogs), files_(files)
{
    setWindowTitle(QStringLiteral("匯入名冊"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoCancelButtonOnLastPage); // the rows are stored by then: nothing is left to cancel
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonText(QWizard::BackButton, QStringLiteral("上一步"));
    setButtonText(QWizard::NextButton, QStringLiteral("下一步"));
    // The check page is a commit page, so its button reads the same as Next.
    setButtonText(QWizard::CommitButton, QStringLiteral("下一步"));
    setButtonText(QWizard::FinishButton, QStringLiteral("完成"));
    setButtonText(QWizard::CancelButton, QStringLiteral("取消"));
    // The pages exist before the builders run, since each builder fills its own entry of pages_.
    // setPage then gives them ids 0 to 4, the PageId values, so the wizard walks them in the
    // enum's order.
    for (int i = 0; i < 5; ++i)
        pages_[i] = new WizardPage(dialogs_);
    buildFilePage();
    buildReadPage();
    buildCheckPage();
    buildImportPage();
    buildResultPage();
    for (int i = 0; i < 5; ++i)
        setPage(i, pages_[i]);
}

ImportWizard::~ImportWizard() = default;

void ImportWizard::buildFilePage()
{
    WizardPage* page = pages_[FilePage];
    page->setTitle(QStringLiteral("選擇檔案"));
    page->setSubTitle(
        QStringLiteral("CSV 檔或 Excel 活頁簿 (.xlsx) 的第一列是名冊的欄位名稱，其中要有%1。").arg(Schema::PlateField));
    auto* grid = new QGridLayout(page);
    const ToolSupport::PathRow row = ToolSupport::AddPathRow(grid, 0, QStringLiteral("檔案"));
    path_ = row.edit;
    // Next follows whether the path is blank.
    connect(path_, &QLineEdit::textChanged, page, [page] { page->Changed(); });
    connect(row.browse, &QPushButton::clicked, this, Boundary::Guard(dialogs_, [this] {
                const QString chosen = files_.OpenFile(
                    this, QStringLiteral("選擇要匯入的檔案"),
                    QStringLiteral("名冊 (*.csv *.xlsx);;CSV 檔 (*.csv);;Excel 活頁簿 (*.xlsx);;所有檔案 (*)"));
                // An empty answer from the chooser leaves the typed path as it was.
                if (!chosen.isEmpty())
                    path_->setText(chosen);
            }));
    // A large workbook takes seconds to read through: its progress, which 取消 stops.
    readBar_ = new QProgressBar;
    readBar_->setVisible(false);
    grid->addWidget(readBar_, 1, 0, 1, 3);
    grid->setRowStretch(2, 1);
    readPump_ = ProgressPump(readBar_);
    page->complete = [this] { return !path_->text().trimmed().isEmpty(); };
    // The file is read when Next is pressed on this page. A failure shows its message and keeps
    // the clerk here, with the previous source_ untouched.
    page->validate = [this] { return readFile(); };
}

bool ImportWizard::readFile()
{
    const QString path = path_->text().trimmed();
    const ImportFile::Kind kind = ImportFile::OfFile(path);
    // Old .xls and OpenDocument files are refused before any reading, with the wording that says
    // how to save them instead.
    if (kind == ImportFile::Kind::OldExcel || kind == ImportFile::Kind::OpenDocument) {
        dialogs_.ShowError(Wording::SpreadsheetToSave(kind, path));
        return false;
    }
    // workbook_ picks the reader here, and on the read page it locks the encoding and separator
    // boxes.
    workbook_ = kind == ImportFile::Kind::Workbook;
    QString failure;
    bool stopped = false;
    {
        // On a thread of its own, as the check: the window answers and 取消 stops the reading. Only 取消 is live.
        pages_[FilePage]->setEnabled(false);
        button(QWizard::NextButton)->setEnabled(false);
        readBar_->setVisible(true);
        // While running lives, readPump_ reports Running, so reject cancels the read instead of
        // closing the wizard.
        const ProgressPump::Run running(readPump_);
        const Operation::Progress pumping = readPump_.Callback();
        try {
            CsvImport::Source read;
            ToolSupport::RunOffThread(
                [&](const Operation::Progress& progress) {
                    // A CSV is read with no encoding given. The encoding found lands in
                    // source_.encoding and is what the read page shows first.
                    read = workbook_ ? XlsxImport::Read(path, progress) : CsvImport::Read(path, std::nullopt, progress);
                },
                pumping);
            // source_ is replaced only after a complete read, so a stopped or failed read leaves
            // the previous one in place.
            source_ = std::move(read);
        } catch (const Operation::Stopped&) {
            stopped = true;
        } catch (const CsvImport::Error& e) {
            failure = Wording::ImportFault(e);
        } catch (const XlsxImport::Error& e) {
            failure = Wording::WorkbookFault(e);
        }
        readBar_->setVisible(false);
        pages_[FilePage]->setEnabled(true);
        button(QWizard::NextButton)->setEnabled(true);
    }
    if (stopped) {
        // The close is posted so that it happens after validatePage has returned false. It goes to
        // the base reject, since the pump has stopped running by then.
        QTimer::singleShot(0, this, [this] { QWizard::reject(); });
        return false;
    }
    if (!failure.isEmpty()) {
        dialogs_.ShowError(failure);
        return false;
    }
    return true;
}

void ImportWizard::buildReadPage()
{
    WizardPage* page = pages_[ReadPage];
    page->setTitle(QStringLiteral("讀到的內容"));
    page->setSubTitle(QStringLiteral("檔案的前幾列；欄位標題是檔案標題列所指的名冊欄位。"));
    auto* grid = new QGridLayout(page);
    const auto addChoice = [grid](int row, const QString& caption, const QStringList& items) {
        auto* label = new QLabel(caption);
        auto* box = new QComboBox;
        box->addItems(items);
        label->setBuddy(box);
        grid->addWidget(label, row, 0);
        grid->addWidget(box, row, 1);
        return box;
    };
    // The index is cast to and from Csv::Encoding, so these items must stay in that enum's order.
    encoding_ = addChoice(0, QStringLiteral("編碼"),
                          {QStringLiteral("UTF-8"), QStringLiteral("Big5"), QStringLiteral("Big5-HKSCS")});
    // The items' order must match Separators, which the index selects from.
    separator_ =
        addChoice(1, QStringLiteral("分隔字元"),
                  {QStringLiteral("逗號 ( , )"), QStringLiteral("分號 ( ; )"), QStringLiteral("定位字元 (Tab)")});
    grid->setColumnStretch(1, 1);
    preview_ = new QTableWidget;
    preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->addWidget(preview_, 2, 0, 1, 2);
    // Read by both check and runImport, so the check always judges the rows in the same mode the
    // write will use.
    update_ = new QCheckBox(QStringLiteral("更新已登記的車牌"));
    grid->addWidget(update_, 3, 0, 1, 2);
    // What was found in the file; a workbook says its own of both.
    const auto showFound = [this] {
        // The blockers keep these settings from firing the handlers below, which would re-read the
        // file or overwrite source_.separator.
        const QSignalBlocker quietEncoding(encoding_), quietSeparator(separator_);
        encoding_->setCurrentIndex(static_cast<int>(source_.encoding));
        encoding_->setEnabled(!workbook_);
        const auto found = std::find(std::begin(Separators), std::end(Separators), source_.separator);
        separator_->setCurrentIndex(workbook_ ? -1 : int(found - std::begin(Separators)));
        separator_->setEnabled(!workbook_);
    };
    // Every entry into the page shows source_ afresh, which readFile may have replaced after a
    // Back.
    page->onInit = [this, showFound] {
        showFound();
        showPreview();
    };
    connect(separator_, &QComboBox::currentIndexChanged, this, Boundary::Guard(dialogs_, [this] {
                source_.separator = Separators[separator_->currentIndex()];
                showPreview();
            }));
    connect(encoding_, &QComboBox::currentIndexChanged, this, Boundary::Guard(dialogs_, [this] {
                // Only a CSV reaches this handler, since the box is disabled for a workbook. The
                // file is read again on this thread in the chosen encoding. The separator is
                // carried over because a fresh read would detect its own. On an error, source_
                // keeps the previous read and the preview shows that.
                const auto chosen = static_cast<Csv::Encoding>(encoding_->currentIndex());
                try {
                    const char separator = source_.separator; // as chosen, or as found
                    source_ = CsvImport::Read(source_.path, chosen);
                    source_.separator = separator;
                } catch (const CsvImport::Error& e) {
                    dialogs_.ShowError(Wording::ImportFault(e));
                }
                showPreview();
            }));
}

void ImportWizard::showPreview()
{
    preview_->clear();
    preview_->setRowCount(0);
    preview_->setColumnCount(0);
    // Header and cells are decoded with the source's encoding, so the preview shows what the
    // current encoding choice gives.
    QStringDecoder decoder(Csv::EncodingName(source_.encoding).toLatin1().constData());
    Csv::Row row;
    QStringList names;
    try {
        // Each call opens a fresh reader, so the preview always starts at the header row.
        const std::unique_ptr<CsvImport::RowReader> reader = source_.Open();
        // An empty file leaves the table with no columns at all.
        if (!reader->Next(row))
            return;
        for (const QByteArray& name : std::as_const(row.fields))
            names.append(QString(decoder.decode(name)));
        preview_->setColumnCount(int(names.size()));
        // Each column under the register's field its header means, as the check reads it.
        QList<const FieldDef*> fields;
        // fields gets one entry per column, nullptr for an unknown header, so each column is
        // compared only with those before it. If two headers map to the same field, the second
        // shows as "name（重複）" in red and the first stays plain.
        for (int c = 0; c < names.size(); ++c) {
            const QString& name = names.at(c);
            const FieldDef* field = CsvImport::HeaderField(name);
            QString shown;
            if (!field)
                shown = QStringLiteral("%1（名冊沒有這個欄位）").arg(name);
            else if (fields.contains(field))
                shown = QStringLiteral("%1（重複）").arg(field->name);
            auto* header = new QTableWidgetItem(shown.isEmpty() ? field->name : shown);
            if (!shown.isEmpty())
                header->setForeground(Qt::red);
            // A header that names the field by another spelling keeps that spelling in the tool
            // tip.
            if (field && field->name != name)
                header->setToolTip(QStringLiteral("檔案中寫作「%1」").arg(name));
            preview_->setHorizontalHeaderItem(c, header);
            fields.append(field);
        }
        while (preview_->rowCount() < PreviewRows && reader->Next(row)) {
            const int r = preview_->rowCount();
            preview_->insertRow(r);
            preview_->setVerticalHeaderItem(r, new QTableWidgetItem(QStringLiteral("第 %1 行").arg(row.line)));
            // Cells past the header's width are dropped; a short row leaves its last cells blank.
            for (int c = 0; c < row.fields.size() && c < names.size(); ++c)
                preview_->setItem(r, c, new QTableWidgetItem(QString(decoder.decode(row.fields.at(c)))));
        }
    } catch (const Csv::Error&) {
        // The check names the line; the preview shows what came before it.
    } catch (const CsvImport::Error&) {
        // The file gone since it was read: the check says so.
    } catch (const XlsxImport::Error&) {
    }
    preview_->resizeColumnsToContents();
}

void ImportWizard::buildCheckPage()
{
    WizardPage* page = pages_[CheckPage];
    page->setTitle(QStringLiteral("檢查"));
    page->setSubTitle(QStringLiteral("檢查每一行的每個欄位；有任何問題時不會匯入。"));
    // Being a commit page, once Next is pressed here the wizard does not offer Back to this page
    // or earlier ones.
    page->setCommitPage(true);
    auto* layout = new QVBoxLayout(page);
    summary_ = new QLabel;
    summary_->setWordWrap(true);
    auto* label = new QLabel(QStringLiteral("問題"));
    problemList_ = new QPlainTextEdit;
    problemList_->setReadOnly(true);
    problemList_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setBuddy(problemList_);
    layout->addWidget(summary_);
    layout->addWidget(label);
    layout->addWidget(problemList_);
    // The check runs again each time the page is entered going forward.
    page->onInit = [this] { check(); };
    // Warnings do not block Next: only an unfinished check or a problem does.
    page->complete = [this] { return checked_ && problems_.isEmpty(); };
}

void ImportWizard::check()
{
    // Everything from an earlier check is cleared first. A check that throws then shows only its
    // error, with checked_ false and Next off.
    checked_ = false;
    problems_.clear();
    warnings_.clear();
    problemCount_ = warningCount_ = 0;
    problemList_->clear();
    summary_->clear();
    const bool update = update_->isChecked();
    // On a thread of its own, like the import; the wizard takes no input meanwhile.
    setEnabled(false);
    const ProgressPump::Run running(pump_);
    const Operation::Progress pumping = pump_.Callback();
    try {
        ToolSupport::RunOnWorker(
            [&](Connection& connection, const Operation::Progress&) {
                CsvImport::Import import(connection, update, false);
                problems_ = import.Check(source_);
                problemCount_ = import.ProblemCount();
                warnings_ = import.Warnings();
                warningCount_ = import.WarningCount();
                rows_ = import.Rows();
                updates_ = import.Updates();
                checked_ = true;
            },
            [&](qint64 done, qint64 total) {
                // Always true, so the check always runs to its end.
                pumping(done, total); // the check cannot stop
                return true;
            });
    } catch (const CsvImport::Error& e) {
        summary_->setText(Wording::ImportFault(e));
    } catch (const XlsxImport::Error& e) {
        summary_->setText(Wording::WorkbookFault(e));
    } catch (const DatabaseError& e) {
        summary_->setText(QStringLiteral("無法讀取名冊：%1").arg(e.Text()));
    }
    setEnabled(true);
    // Problems and what to note, in the order of the file's lines, as the clerk goes through the file.
    QList<CsvImport::Problem> all = problems_ + warnings_;
    std::stable_sort(all.begin(), all.end(),
                     [](const CsvImport::Problem& a, const CsvImport::Problem& b) { return a.line < b.line; });
    QStringList lines;
    for (const CsvImport::Problem& problem : std::as_const(all))
        lines.append((problem.IsWarning() ? QStringLiteral("注意：") : QString()) + Wording::Problem(problem));
    // The lists hold only the first problems and warnings, while the counts cover all. With
    // problemCount_ 120 and 100 listed, the tail reads "……還有 20 個問題".
    if (problemCount_ > problems_.size())
        lines.append(QStringLiteral("……還有 %1 個問題").arg(problemCount_ - problems_.size()));
    if (warningCount_ > warnings_.size())
        lines.append(QStringLiteral("注意：……還有 %1 個值").arg(warningCount_ - warnings_.size()));
    problemList_->setPlainText(lines.join(u'\n'));
    if (checked_) {
        if (!problems_.isEmpty())
            summary_->setText(
                QStringLiteral("有 %1 個問題，請修正檔案後再匯入；沒有寫入任何資料。").arg(problemCount_));
        else if (warningCount_)
            summary_->setText(
                QStringLiteral("可以匯入 %1 筆（其中更新 %2 筆），但有 %3 個注意事項，請先看過下面「注意」的各行。")
                    .arg(rows_)
                    .arg(updates_)
                    .arg(warningCount_));
        else
            summary_->setText(QStringLiteral("沒有問題：可以匯入 %1 筆（其中更新 %2 筆）。").arg(rows_).arg(updates_));
    }
    // Next is re-evaluated against the fresh checked_ and problems_.
    pages_[CheckPage]->Changed();
}

void ImportWizard::buildImportPage()
{
    WizardPage* page = pages_[ImportPage];
    page->setTitle(QStringLiteral("匯入中"));
    page->setSubTitle(QStringLiteral("按「取消」停止匯入，名冊不會有任何變動。"));
    auto* layout = new QVBoxLayout(page);
    bar_ = new QProgressBar;
    layout->addWidget(bar_);
    layout->addStretch();
    pump_ = ProgressPump(bar_);
    page->onInit = [this] {
        bar_->setValue(0);
        // Posted rather than called, so initializePage returns and the page is shown before the
        // long write starts.
        QTimer::singleShot(0, this, Boundary::Guard(dialogs_, [this] { runImport(); }));
    };
    page->complete = [this] { return imported_; };
}

void ImportWizard::runImport()
{
    // A lost character or a number cell does not stop the import, but the clerk decides.
    if (warningCount_ &&
        !dialogs_.Confirm(QStringLiteral("有 %1 個值可能不是原本的內容（見檢查的清單中「注意」的各行），仍要匯入嗎？")
                              .arg(warningCount_))) {
        // Declining the warnings goes back to the previous page without writing.
        back();
        return;
    }
    bool stopped = false;
    QString failure;
    {
        const ProgressPump::Run running(pump_);
        const Operation::Progress pumping = pump_.Callback();
        // Forwards each step to the bar and to Pumped. It returns false once 取消 has cancelled
        // pump_, which stops the write.
        const Operation::Progress progress = [this, pumping](qint64 done, qint64 total) {
            const bool go = pumping(done, total);
            Q_EMIT Pumped(done, total);
            return go && !pump_.Cancelled();
        };
        const bool update = update_->isChecked();
        try {
            // On a thread and a connection of its own, so that neither the check nor the writes stall the window.
            // Checked again in the transaction that writes, so that nothing stored since slips in between.
            ToolSupport::RunOnWorker(
                [&](Connection& connection, const Operation::Progress& report) {
                    // The true argument here differs from the check's false: this Import is the
                    // one that writes.
                    CsvImport::Import import(connection, update, true);
                    const QList<CsvImport::Problem>& problems = import.Check(source_);
                    if (!problems.isEmpty()) {
                        failure = QStringLiteral("名冊在檢查後有了變動：%1；沒有匯入任何資料")
                                      .arg(Wording::Problem(problems.first()));
                        return;
                    }
                    import.Write(report);
                    // rows_ and updates_ are replaced by what was actually written, which the
                    // result page shows.
                    rows_ = import.Rows();
                    updates_ = import.Updates();
                    imported_ = true;
                },
                progress);
        } catch (const Operation::Stopped&) {
            stopped = true;
        } catch (const CsvImport::Error& e) {
            failure = Wording::ImportFault(e);
        } catch (const XlsxImport::Error& e) {
            failure = Wording::WorkbookFault(e);
        } catch (const DatabaseError& e) {
            failure = QStringLiteral("無法寫入名冊：%1；沒有匯入任何資料").arg(e.Text());
        }
    }
    // On success, the bar is filled, Next is enabled and the wizard moves to the result page
    // without a click.
    if (imported_) {
        bar_->setValue(bar_->maximum());
        pages_[ImportPage]->Changed();
        next();
        return;
    }
    // A stopped or failed import shows its message and closes the wizard; nothing was stored.
    dialogs_.ShowMessage(stopped ? QStringLiteral("已取消匯入，沒有寫入任何資料") : failure);
    QWizard::reject();
}

void ImportWizard::buildResultPage()
{
    WizardPage* page = pages_[ResultPage];
    page->setTitle(QStringLiteral("完成"));
    page->setSubTitle(QStringLiteral("名冊已更新，記錄視窗顯示儲存後的名冊。"));
    auto* layout = new QVBoxLayout(page);
    result_ = new QLabel;
    layout->addWidget(result_);
    layout->addStretch();
    // Filled on entry, after runImport has set the written counts.
    page->onInit = [this] {
        result_->setText(QStringLiteral("已匯入 %1 筆（其中更新 %2 筆）").arg(rows_).arg(updates_));
    };
}

// 取消 while the rows are written stops the import, which then writes nothing; the wizard closes once it has.
void ImportWizard::reject()
{
    // At most one of the two runs at a time, so both are cancelled. Returning keeps the wizard
    // open; readFile then posts the close itself, and runImport closes it after its message.
    if (pump_.Running() || readPump_.Running()) {
        pump_.Cancel();
        readPump_.Cancel();
        return;
    }
    QWizard::reject();
}
