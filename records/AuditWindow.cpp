/*
 * AuditModel serves the audit trail to a table lazily. SetFilter counts the filter's entries and
 * pins the newest one. Each row asked for then pulls in its page of PageSize entries, kept in a
 * small cache that drops the page read longest ago. Each walks the same pinned range downward in
 * larger batches for the CSV and workbook exports. AuditWindow builds the filter from its widgets
 * and reapplies it through the model; it also writes an Exported entry in the same transaction
 * that commits an export file, and before 驗證 checks the whole trail it seals what was left
 * unsealed.
 */
#include "records/AuditWindow.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "operations/Csv.h"
#include "operations/OutputFile.h"
#include "records/FileChooser.h"
#include "records/ToolSupport.h"
#include "records/Wording.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <xlsxwriter.h>

AuditModel::AuditModel(Connection& connection, QObject* parent) : QAbstractTableModel(parent), connection_(connection)
{
}

void AuditModel::SetFilter(const Audit::Filter& given)
{
    // A copy, so the caller's filter stays as given; here dates are always taken as local days,
    // whatever the caller set.
    Audit::Filter filter = given;
    filter.localDays = true;
    // Counted before the reset begins, so a DatabaseError leaves the old rows and count in place
    // rather than a model stuck between begin and end of a reset.
    const Audit::Span span = Audit::Count(connection_, filter);
    beginResetModel();
    // Bounded by the newest entry counted: one written since does not shift the rows.
    filter.through = span.newest;
    filter_ = filter;
    count_ = span.count;
    head_ = span.newest;
    // Numbers without a gap (the whole trail, or a record's run of entries): a row's number is known without
    // counting the way to it.
    contiguous_ = span.count > 0 && span.newest - span.oldest + 1 == span.count;
    // The cached pages belong to the previous filter, and the read counter restarts as PagesRead
    // promises.
    pages_.clear();
    recent_.clear();
    pagesRead_ = 0;
    endResetModel();
}

const std::vector<Audit::Entry>& AuditModel::page(int number) const
{
    const auto found = pages_.find(number);
    if (found != pages_.end())
        return found->second;
    // Scrolling reads on from a page beside by its last number, which costs nothing of the rows before it; a
    // jump counts its way there from the nearer end.
    const int first = number * PageSize;
    // The last page can be short: 450 entries give pages 0 and 1 of 200 rows and page 2 of 50.
    const int rows = std::min(PageSize, count_ - first);
    const auto before = pages_.find(number - 1);
    const auto after = pages_.find(number + 1);
    Audit::Filter filter = filter_;
    filter.limit = rows;
    // Example: head 1000 and page 2 give first 400 and rows 200, so through is 600 and after is
    // 400; the bounds alone select the page, with no offset to skip over.
    if (contiguous_) {
        // One range of the key alone: a second upper bound would let the engine scan from the other.
        filter.through = head_ - first;
        filter.after = head_ - first - rows;
    } else if (before != pages_.end() && !before->second.empty()) {
        // The page before holds newer entries, so this one continues just below the lowest number
        // read there.
        filter.through = before->second.back().seq - 1;
    } else if (after != pages_.end() && !after->second.empty()) {
        // The page after holds older entries, so this one is read upward from that page's newest
        // number, limited to this page's rows.
        filter.after = after->second.front().seq;
        filter.oldestFirst = true;
    } else if (first + rows / 2 < count_ / 2) {
        filter.offset = first;
    } else {
        filter.offset = count_ - first - rows;
        filter.oldestFirst = true;
    }
    // A page with no rows costs no statement.
    std::vector<Audit::Entry> entries = rows > 0 ? Audit::List(connection_, filter) : std::vector<Audit::Entry>();
    ++pagesRead_;
    // Eviction follows the order pages were first read, not last used: a cache hit never touches
    // recent_. A page is dropped after eight later reads, and any pointer EntryAt gave into it
    // ends with it.
    if (int(recent_.size()) >= CachedPages) {
        pages_.erase(recent_.front());
        recent_.pop_front();
    }
    recent_.push_back(number);
    return pages_.emplace(number, std::move(entries)).first->second;
}

const Audit::Entry* AuditModel::EntryAt(int row) const
{
    if (row < 0 || row >= count_)
        return nullptr;
    // The row's page and its place there: row 450 is place 50 of page 2.
    const std::vector<Audit::Entry>& entries = page(row / PageSize);
    const size_t at = size_t(row % PageSize);
    // A page that came back with fewer entries than expected gives null for the missing rows
    // instead of reading past the vector.
    return at < entries.size() ? &entries[at] : nullptr;
}

void AuditModel::Each(const std::function<void(const Audit::Entry&)>& take) const
{
    if (count_ == 0)
        return;
    // Batches of 1000 are read down from the filter's pinned newest entry, each starting just
    // below the last number of the batch before, so no offset grows with the trail.
    Audit::Filter filter = filter_;
    filter.limit = PageSize * 5;
    for (;;) {
        const std::vector<Audit::Entry> entries = Audit::List(connection_, filter);
        for (const Audit::Entry& e : entries)
            take(e);
        // An empty batch ends the walk, and so does reaching number 1, since the next upper bound
        // would be 0.
        if (entries.empty() || entries.back().seq <= 1)
            return;
        filter.through = entries.back().seq - 1;
    }
}

int AuditModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count_;
}

int AuditModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(Columns);
}

QString AuditModel::ColumnTitle(int column)
{
    static const char16_t* const titles[] = {u"時間", u"帳號", u"權限", u"電腦", u"種類", u"車牌號碼", u"內容"};
    return column >= 0 && column < int(Columns) ? QString::fromUtf16(titles[column]) : QString();
}

QString AuditModel::Text(const Audit::Entry& entry, int column)
{
    // The table and both export formats take their text from here, so all three agree; only Time
    // and Detail are reworded through Wording.
    switch (column) {
    case Time:
        return Wording::AuditTime(entry.at);
    case Account:
        return entry.account;
    case Role:
        return entry.role;
    case Desk:
        return entry.desk;
    case Kind:
        return entry.kind;
    case Plate:
        return entry.plate;
    case Detail:
        return Wording::AuditDetail(entry.detail);
    default:
        return {};
    }
}

QVariant AuditModel::data(const QModelIndex& index, int role) const
{
    // Only display text, plus a tooltip for the Detail column carrying the same text, which may be
    // wider than its cell.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    if (role == Qt::ToolTipRole && index.column() != Detail)
        return {};
    try {
        // May read the row's page from the database when it is not cached.
        const Audit::Entry* entry = EntryAt(index.row());
        return entry ? QVariant(Text(*entry, index.column())) : QVariant();
    } catch (const DatabaseError& error) {
        // Nothing may cross Qt's frames: the row stays blank, and 查詢 says why when pressed again.
        qWarning("The trail's entries were not read: %s", qPrintable(error.Text()));
        return {};
    }
}

QVariant AuditModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal)
        return ColumnTitle(section);
    // The entry's number, which 驗證 names.
    try {
        // Like data, a header may read the row's page; a failure leaves the number blank.
        const Audit::Entry* entry = EntryAt(section);
        return entry ? QVariant(QString::number(entry->seq)) : QVariant();
    } catch (const DatabaseError&) {
        return {};
    }
}

namespace {

// Writes UTF-8 with a byte order mark and CRLF line ends: the column titles, then one line per
// entry from Each. Only entry fields pass through Csv::Guarded; the fixed titles are appended as
// they are.
void writeCsv(const AuditModel& model, QIODevice& device, const QString& path)
{
    QString line;
    // Ends, encodes and writes one line; a short write throws with the device's error text and the
    // path.
    const auto flush = [&] {
        line += QStringLiteral("\r\n");
        const QByteArray bytes = line.toUtf8();
        if (device.write(bytes) != bytes.size())
            throw OutputFile::Error(OutputFile::Fault::System, {path, device.errorString()});
        line.clear();
    };
    if (device.write("\xEF\xBB\xBF") != 3)
        throw OutputFile::Error(OutputFile::Fault::System, {path, device.errorString()});
    for (int c = 0; c < AuditModel::Columns; ++c) {
        if (c)
            line += u',';
        Csv::AppendField(line, AuditModel::ColumnTitle(c));
    }
    flush();
    model.Each([&](const Audit::Entry& e) {
        for (int c = 0; c < AuditModel::Columns; ++c) {
            if (c)
                line += u',';
            Csv::AppendField(line, Csv::Guarded(AuditModel::Text(e, c)));
        }
        flush();
    });
}

// A workbook of text cells, made in a folder of this process's own and copied into the output.
void writeWorkbook(const AuditModel& model, QIODevice& device, const QString& path)
{
    // Every failure leaves by OutputFile::Error, and the QTemporaryDir's destructor then removes
    // the folder with whatever was made in it.
    const auto fail = [&](const QString& text) { throw OutputFile::Error(OutputFile::Fault::System, {path, text}); };
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(dir.errorString());
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("audit.xlsx")));
    lxw_workbook_options options = {};
    // In constant_memory mode libxlsxwriter flushes each row once a later one begins, so memory
    // stays flat for a long trail; rows must come in increasing order, which the single pass of
    // Each gives.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(name.constData(), &options);
    if (!workbook)
        fail(QStringLiteral("cannot make the workbook"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "稽核紀錄");
    lxw_format* bold = workbook_add_format(workbook);
    // Number format "@" marks cells as text, so values that look like numbers or dates are kept as
    // written.
    format_set_num_format(bold, "@");
    format_set_bold(bold);
    lxw_format* text = workbook_add_format(workbook);
    format_set_num_format(text, "@");
    // Widths in Excel's character units, one per column in Column order.
    const double widths[] = {20, 12, 10, 14, 10, 12, 80};
    for (int c = 0; c < AuditModel::Columns; ++c) {
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], text);
        worksheet_write_string(sheet, 0, lxw_col_t(c), AuditModel::ColumnTitle(c).toUtf8().constData(), bold);
    }
    // Keeps the title row in view while scrolling.
    worksheet_freeze_panes(sheet, 1, 0);
    lxw_row_t row = 0;
    try {
        model.Each([&](const Audit::Entry& e) {
            ++row;
            for (int c = 0; c < AuditModel::Columns; ++c) {
                const QByteArray value = AuditModel::Text(e, c).toUtf8();
                // An empty value is not written, leaving the cell blank.
                if (!value.isEmpty())
                    worksheet_write_string(sheet, row, lxw_col_t(c), value.constData(), text);
            }
        });
    } catch (...) {
        // Closing frees the workbook before the error goes on.
        workbook_close(workbook);
        throw;
    }
    const lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR)
        fail(QString::fromUtf8(lxw_strerror(error)));
    QFile made(QFile::decodeName(name));
    if (!made.open(QIODevice::ReadOnly))
        fail(made.errorString());
    // The finished workbook is copied into the output device in 1 MiB chunks, the same device the
    // CSV path writes to.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 read; (read = made.read(chunk.data(), chunk.size())) > 0;) {
        if (device.write(chunk.constData(), read) != read)
            fail(device.errorString());
    }
}

} // namespace

AuditWindow::AuditWindow(Connection& connection, Dialogs& dialogs, FileChooser& files, QWidget* parent,
                         std::int64_t record, const QString& plate)
    : QDialog(parent), connection_(connection), dialogs_(dialogs), files_(files), record_(record),
      model_(connection, this)
{
    setWindowTitle(record ? QStringLiteral("歷史：%1").arg(plate) : QStringLiteral("稽核紀錄"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    // Each date filter is a check box plus a date edit that is enabled only while the box is
    // ticked; filter() reads the date only then.
    const auto date = [&](const QString& caption, QCheckBox*& on, QDateEdit*& edit) {
        on = new QCheckBox(caption);
        edit = new QDateEdit(QDate::currentDate());
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000/00/00")) + 48);
        edit->setEnabled(false);
        connect(on, &QCheckBox::toggled, edit, &QWidget::setEnabled);
        filters->addWidget(on);
        filters->addWidget(edit);
    };
    date(QStringLiteral("自"), fromOn_, from_);
    date(QStringLiteral("至"), toOn_, to_);
    const auto labelled = [&](const QString& caption, QWidget* box) {
        auto* label = new QLabel(caption);
        label->setBuddy(box);
        filters->addWidget(label);
        filters->addWidget(box);
    };
    account_ = new QLineEdit;
    labelled(QStringLiteral("帳號"), account_);
    kind_ = new QComboBox;
    // Item 0 stands for every kind, and item k + 1 for kind k; filter() passes the item's text,
    // not its index.
    kind_->addItem(QStringLiteral("（全部）"));
    for (int k = 0; k <= int(Audit::Kind::Purged); ++k)
        kind_->addItem(Audit::KindText(Audit::Kind(k)));
    labelled(QStringLiteral("種類"), kind_);
    plate_ = new QLineEdit;
    labelled(QStringLiteral("車牌號碼"), plate_);
    if (record_) {
        plate_->setText(plate);
        plate_->setEnabled(false); // the record's, whatever its plate was then
    }
    auto* search = new QPushButton(QStringLiteral("查詢"));
    search->setDefault(true);
    filters->addWidget(search);
    layout->addLayout(filters);

    table_ = new QTableView;
    table_->setModel(&model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    // Fixed widths and heights: a header sized to its contents would read every row.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths for the first six columns only; Detail, the last, stretches to fill the rest.
    const int widths[] = {150, 90, 80, 110, 80, 90};
    for (int c = 0; c < int(std::size(widths)); ++c)
        table_->setColumnWidth(c, widths[c]);
    layout->addWidget(table_);

    auto* bottom = new QHBoxLayout;
    count_ = new QLabel;
    bottom->addWidget(count_, 1);
    auto* exporting = new QPushButton(QStringLiteral("匯出…"));
    auto* verifying = new QPushButton(QStringLiteral("驗證"));
    auto* closing = new QPushButton(QStringLiteral("關閉"));
    for (QPushButton* button : {exporting, verifying, closing}) {
        // With auto-default off, Enter goes to 查詢, the only default button.
        button->setAutoDefault(false);
        bottom->addWidget(button);
    }
    layout->addLayout(bottom);
    resize(980, 560);

    // Each handler runs inside Boundary::Guard, and the first apply runs at once, so the window
    // opens already listing entries with no filter beyond the record's.
    connect(search, &QPushButton::clicked, this, Boundary::Guard(dialogs_, [this] { apply(); }));
    connect(exporting, &QPushButton::clicked, this, Boundary::Guard(dialogs_, [this] { exportEntries(); }));
    connect(verifying, &QPushButton::clicked, this, Boundary::Guard(dialogs_, [this] { verify(); }));
    connect(closing, &QPushButton::clicked, this, &QDialog::reject);
    Boundary::Run(dialogs_, [this] { apply(); });
}

Audit::Filter AuditWindow::filter() const
{
    Audit::Filter filter;
    if (fromOn_->isChecked())
        filter.from = from_->date();
    if (toOn_->isChecked())
        filter.to = to_->date();
    filter.account = account_->text().trimmed();
    if (kind_->currentIndex() > 0)
        filter.kind = kind_->currentText();
    // A record's window filters by its id and ignores the plate field, so entries written under an
    // earlier plate still match.
    if (record_)
        filter.record = record_;
    else
        filter.plate = plate_->text().trimmed();
    return filter;
}

void AuditWindow::apply()
{
    // The connection is opened before counting, so a closed one is reopened first.
    connection_.Open();
    model_.SetFilter(filter());
    count_->setText(QStringLiteral("共 %1 筆").arg(model_.Count()));
}

void AuditWindow::exportEntries()
{
    const QString path =
        files_.SaveFile(this, QStringLiteral("匯出稽核紀錄"),
                        QDir::home().filePath(ToolSupport::Dated(QStringLiteral("稽核紀錄"), QStringLiteral(".xlsx"))),
                        QStringLiteral("Excel 活頁簿 (*.xlsx);;CSV 檔 (*.csv)"));
    if (path.isEmpty())
        return;
    // Any name not ending in .csv, whatever its extension, gets a workbook.
    const bool csv = path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
    try {
        OutputFile::File file(path);
        if (csv)
            writeCsv(model_, file.Device(), path);
        else
            writeWorkbook(model_, file.Device(), path);
        // Taking the trail out is itself an entry: the file is in place only once the entry is written with it.
        connection_.Transaction();
        try {
            Audit::Append(connection_, Audit::Kind::Exported, 0, {},
                          {{QStringLiteral("what"), QStringLiteral("稽核紀錄")},
                           {QStringLiteral("count"), model_.Count()},
                           {QStringLiteral("file"), path}});
            // The file is committed only after its entry is appended; a throw from either rolls
            // the transaction back and reaches the outer handlers.
            file.Commit();
            connection_.Commit();
        } catch (...) {
            connection_.Rollback();
            throw;
        }
    } catch (const OutputFile::Error& e) {
        dialogs_.ShowError(Wording::OutputFailure(e));
        return;
    } catch (const DatabaseError& e) {
        dialogs_.ShowError(QStringLiteral("無法讀取稽核紀錄：%1").arg(e.Text()));
        return;
    }
    dialogs_.ShowMessage(QStringLiteral("已匯出 %1 筆到 %2").arg(model_.Count()).arg(path));
    // Reapplying takes in the Exported entry just written, which the pinned upper bound had kept
    // out, and updates the count.
    apply();
}

void AuditWindow::verify()
{
    connection_.Open();
    // What another program's change left unsealed becomes part of the trail first.
    connection_.Transaction();
    try {
        Audit::Seal(connection_);
        connection_.Commit();
    } catch (...) {
        connection_.Rollback();
        throw;
    }
    // Runs after the seal is committed. A finding is shown through Wording; a clean result reports
    // the count of the whole trail, since the filter is empty, not of the current filter.
    const std::optional<Audit::Finding> finding = Audit::Verify(connection_);
    if (finding) {
        dialogs_.ShowError(QStringLiteral("稽核紀錄不完整：%1").arg(Wording::AuditFinding(*finding)));
        return;
    }
    dialogs_.ShowMessage(
        QStringLiteral("稽核紀錄完整：%1 筆都沒有被修改或刪除").arg(Audit::Count(connection_, {}).count));
}
