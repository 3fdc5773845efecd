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
#include "schema/Permits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <xlsxwriter.h>

namespace {

const QString Selected = QStringLiteral("Seq, At, Account, Role, Desk, Kind, RecordId, Plate, Detail");

// The first instant of a local day, as the trail's UTC times are written.
QString startOf(const QDate& day)
{
    return QDateTime(day, QTime(0, 0)).toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

AuditModel::AuditModel(Connection& connection, QObject* parent) : QAbstractTableModel(parent), connection_(connection)
{
}

void AuditModel::SetFilter(const Audit::Filter& filter)
{
    QStringList where;
    std::vector<QVariant> values;
    if (filter.from.isValid()) {
        where << QStringLiteral("At >= ?");
        values.emplace_back(startOf(filter.from));
    }
    if (filter.to.isValid()) {
        where << QStringLiteral("At < ?");
        values.emplace_back(startOf(filter.to.addDays(1)));
    }
    if (!filter.account.isEmpty()) {
        where << QStringLiteral("Account = ?");
        values.emplace_back(filter.account);
    }
    if (!filter.kind.isEmpty()) {
        where << QStringLiteral("Kind = ?");
        values.emplace_back(filter.kind);
    }
    if (!filter.plate.isEmpty()) {
        where << QStringLiteral("PlateKey = ?");
        values.emplace_back(Permits::PlateKey(filter.plate));
    }
    if (filter.record) {
        where << QStringLiteral("RecordId = ?");
        values.emplace_back(qlonglong(filter.record));
    }
    // Each in the form its engine answers best, in one round trip: the count alone; the newest and oldest by the
    // key's order, which stops at the first match, unless a condition on an indexed column (the time, the plate,
    // the record) bounds the rows to look at, where the index gives them at once.
    const QString clause =
        where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    const bool indexed = filter.from.isValid() || filter.to.isValid() || !filter.plate.isEmpty() || filter.record;
    const QString ends = indexed ? QStringLiteral("(SELECT max(Seq) FROM %1%2), (SELECT min(Seq) FROM %1%2)")
                                 : QStringLiteral("(SELECT Seq FROM %1%2 ORDER BY Seq DESC LIMIT 1), (SELECT Seq FROM "
                                                  "%1%2 ORDER BY Seq LIMIT 1)");
    std::vector<QVariant> thrice = values;
    for (int i = 0; i < 2; ++i)
        thrice.insert(thrice.end(), values.begin(), values.end());
    QSqlQuery counted =
        connection_.Exec(QStringLiteral("SELECT (SELECT count(*) FROM %1%2), ").arg(Audit::Table, clause) +
                             ends.arg(Audit::Table, clause),
                         thrice);
    const bool any = counted.next();
    const int count = any ? counted.value(0).toInt() : 0;
    const qlonglong head = any ? counted.value(1).toLongLong() : 0;
    const qlonglong low = any ? counted.value(2).toLongLong() : 0;
    beginResetModel();
    // Bounded by the newest entry counted: one written since does not shift the rows.
    filterWhere_ = where.isEmpty() ? QString() : where.join(QStringLiteral(" AND ")) + QStringLiteral(" AND ");
    filterValues_ = values;
    where << QStringLiteral("Seq <= ?");
    values.emplace_back(head);
    where_ = where.join(QStringLiteral(" AND "));
    values_ = std::move(values);
    count_ = count;
    head_ = head;
    // Numbers without a gap (the whole trail, or a record's run of entries): a row's number is known without
    // counting the way to it.
    contiguous_ = count > 0 && head - low + 1 == count;
    pages_.clear();
    recent_.clear();
    pagesRead_ = 0;
    endResetModel();
}

std::vector<Audit::Entry> AuditModel::read(const QString& bound, const std::vector<QVariant>& values, int limit,
                                           int offset, bool oldestFirst) const
{
    std::vector<QVariant> bound_values = values;
    bound_values.emplace_back(limit);
    bound_values.emplace_back(offset);
    QSqlQuery query = connection_.Exec(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY Seq %4 LIMIT ? OFFSET ?")
            .arg(Selected, Audit::Table, bound, oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC")),
        bound_values);
    std::vector<Audit::Entry> entries;
    entries.reserve(size_t(limit));
    while (query.next()) {
        Audit::Entry e;
        e.seq = query.value(0).toLongLong();
        e.at = query.value(1).toString();
        e.account = query.value(2).toString();
        e.role = query.value(3).toString();
        e.desk = query.value(4).toString();
        e.kind = query.value(5).toString();
        e.record = query.value(6).toLongLong();
        e.plate = query.value(7).toString();
        e.detail = query.value(8).toString();
        entries.push_back(std::move(e));
    }
    if (oldestFirst)
        std::reverse(entries.begin(), entries.end());
    return entries;
}

const std::vector<Audit::Entry>& AuditModel::page(int number) const
{
    const auto found = pages_.find(number);
    if (found != pages_.end())
        return found->second;
    // Scrolling reads on from a page beside by its last number, which costs nothing of the rows before it; a
    // jump counts its way there from the nearer end.
    std::vector<Audit::Entry> entries;
    const int first = number * PageSize;
    const int rows = std::min(PageSize, count_ - first);
    const auto before = pages_.find(number - 1);
    const auto after = pages_.find(number + 1);
    if (contiguous_) {
        // One range of the key alone: a second upper bound would let the engine scan from the other.
        std::vector<QVariant> values = filterValues_;
        values.emplace_back(head_ - first);
        values.emplace_back(head_ - first - rows);
        entries = read(filterWhere_ + QStringLiteral("Seq <= ? AND Seq > ?"), values, rows, 0, false);
    } else if (before != pages_.end() && !before->second.empty()) {
        std::vector<QVariant> values = values_;
        values.emplace_back(qlonglong(before->second.back().seq));
        entries = read(where_ + QStringLiteral(" AND Seq < ?"), values, rows, 0, false);
    } else if (after != pages_.end() && !after->second.empty()) {
        std::vector<QVariant> values = values_;
        values.emplace_back(qlonglong(after->second.front().seq));
        entries = read(where_ + QStringLiteral(" AND Seq > ?"), values, rows, 0, true);
    } else if (first + rows / 2 < count_ / 2) {
        entries = read(where_, values_, rows, first, false);
    } else {
        entries = read(where_, values_, rows, count_ - first - rows, true);
    }
    ++pagesRead_;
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
    const std::vector<Audit::Entry>& entries = page(row / PageSize);
    const size_t at = size_t(row % PageSize);
    return at < entries.size() ? &entries[at] : nullptr;
}

void AuditModel::Each(const std::function<void(const Audit::Entry&)>& take) const
{
    std::vector<Audit::Entry> entries = read(where_, values_, PageSize * 5, 0, false);
    while (!entries.empty()) {
        for (const Audit::Entry& e : entries)
            take(e);
        std::vector<QVariant> values = values_;
        values.emplace_back(qlonglong(entries.back().seq));
        entries = read(where_ + QStringLiteral(" AND Seq < ?"), values, PageSize * 5, 0, false);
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
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    if (role == Qt::ToolTipRole && index.column() != Detail)
        return {};
    try {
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
        const Audit::Entry* entry = EntryAt(section);
        return entry ? QVariant(QString::number(entry->seq)) : QVariant();
    } catch (const DatabaseError&) {
        return {};
    }
}

namespace {

void writeCsv(const AuditModel& model, QIODevice& device, const QString& path)
{
    QString line;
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
    const auto fail = [&](const QString& text) { throw OutputFile::Error(OutputFile::Fault::System, {path, text}); };
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(dir.errorString());
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("audit.xlsx")));
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(name.constData(), &options);
    if (!workbook)
        fail(QStringLiteral("cannot make the workbook"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "稽核紀錄");
    lxw_format* bold = workbook_add_format(workbook);
    format_set_num_format(bold, "@");
    format_set_bold(bold);
    lxw_format* text = workbook_add_format(workbook);
    format_set_num_format(text, "@");
    const double widths[] = {20, 12, 10, 14, 10, 12, 80};
    for (int c = 0; c < AuditModel::Columns; ++c) {
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], text);
        worksheet_write_string(sheet, 0, lxw_col_t(c), AuditModel::ColumnTitle(c).toUtf8().constData(), bold);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    lxw_row_t row = 0;
    try {
        model.Each([&](const Audit::Entry& e) {
            ++row;
            for (int c = 0; c < AuditModel::Columns; ++c) {
                const QByteArray value = AuditModel::Text(e, c).toUtf8();
                if (!value.isEmpty())
                    worksheet_write_string(sheet, row, lxw_col_t(c), value.constData(), text);
            }
        });
    } catch (...) {
        workbook_close(workbook);
        throw;
    }
    const lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR)
        fail(QString::fromUtf8(lxw_strerror(error)));
    QFile made(QFile::decodeName(name));
    if (!made.open(QIODevice::ReadOnly))
        fail(made.errorString());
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
        button->setAutoDefault(false);
        bottom->addWidget(button);
    }
    layout->addLayout(bottom);
    resize(980, 560);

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
    if (record_)
        filter.record = record_;
    else
        filter.plate = plate_->text().trimmed();
    return filter;
}

void AuditWindow::apply()
{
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
    const std::optional<Audit::Finding> finding = Audit::Verify(connection_);
    if (finding) {
        dialogs_.ShowError(QStringLiteral("稽核紀錄不完整：%1").arg(Wording::AuditFinding(*finding)));
        return;
    }
    QSqlQuery counted = connection_.Exec(QStringLiteral("SELECT count(*) FROM %1").arg(Audit::Table));
    dialogs_.ShowMessage(QStringLiteral("稽核紀錄完整：%1 筆都沒有被修改或刪除")
                             .arg(counted.next() ? counted.value(0).toLongLong() : 0));
}
