#include "dataset/Table.h"

#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/DatabaseError.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <map>
#include <numeric>
#include <optional>

namespace {

// "?, ?, ?" for a statement's bound values.
QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

QString kindName(FieldKind kind)
{
    return kind == FieldKind::Text ? QStringLiteral("WideString") : QStringLiteral("Blob");
}

} // namespace

// Prepared when first run: a server answers each preparation, and a grid-less window never reads photos.
struct Table::Statement
{
    const Connection& connection;
    QString sql;
    std::optional<QSqlQuery> prepared;

    Statement(const Connection& c, QString text) : connection(c), sql(std::move(text)) {}
    QSqlQuery& Query()
    {
        if (!prepared) {
            QSqlQuery query(connection.Database());
            query.setForwardOnly(connection.GetEngine().StreamsRows());
            if (!query.prepare(sql))
                throw DatabaseError(Connection::EngineText(query.lastError()));
            prepared = std::move(query);
        }
        return *prepared;
    }
};

Table::Table(QString componentName, Connection& connection, QString tableName)
    : componentName_(std::move(componentName)), connection_(connection), tableName_(std::move(tableName))
{
}

Table::~Table() { Close(); }

Field& Table::AddField(FieldDef def)
{
    fields_.emplace_back(*this, static_cast<int>(fields_.size()), std::move(def));
    return fields_.back();
}

void Table::raise(const QString& message) const { throw DatabaseError::Of(componentName_, message); }

void Table::requireActive() const
{
    if (state_ == DataSetState::Inactive)
        raise(QStringLiteral("Cannot perform this operation on a closed dataset"));
    ensureSnapshot(); // every operation works on the rows
}

void Table::ensureSnapshot() const
{
    if (snapshotPending_)
        const_cast<Table*>(this)->readSnapshot(); // a cache filled on demand; no Table is ever const itself
}

QString Table::quoted(const QString& identifier) const { return connection_.GetEngine().Quote(identifier); }

std::vector<QString> Table::textColumns() const
{
    std::vector<QString> columns;
    for (const Field& field : fields_) {
        if (field.Kind() == FieldKind::Text)
            columns.push_back(field.FieldName());
    }
    return columns;
}

void Table::notify(const Field* field)
{
    if (dataSource_)
        dataSource_->DataChanged(field);
}

// Every declared field must be a column of the table (a blob one of its side table) of the declared kind.
void Table::checkSchema()
{
    connection_.Exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 0").arg(quoted(tableName_)));
    std::map<QString, std::map<QString, QString>> columnsOf; // table -> column -> kind
    auto columns = [&](const QString& table) -> const std::map<QString, QString>& {
        auto it = columnsOf.find(table);
        if (it == columnsOf.end())
            it = columnsOf.emplace(table, connection_.GetEngine().ColumnKinds(connection_, table)).first;
        return it->second;
    };
    for (const Field& field : fields_) {
        const QString& table = field.Kind() == FieldKind::Blob ? field.Def().sideTable : tableName_;
        const auto& known = columns(table);
        const auto column = known.find(field.FieldName().toCaseFolded());
        if (column == known.end())
            raise(QStringLiteral("Field '%1' not found").arg(field.FieldName()));
        const QString& actual = column->second;
        if (actual != kindName(field.Kind()))
            raise(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                      .arg(field.FieldName(), kindName(field.Kind()), actual));
    }
}

void Table::Open()
{
    if (Active())
        return;
    connection_.Open();
    checkSchema();
    readHighest();

    QStringList select{QStringLiteral("Id")};
    for (const QString& column : textColumns())
        select << quoted(column);
    const QString list = placeholders(ChunkSize);
    const QString rows = QStringLiteral("SELECT %1 FROM %2 WHERE Id ").arg(select.join(QStringLiteral(", ")), quoted(tableName_));
    rowsByList_ = std::make_unique<Statement>(connection_, rows + QStringLiteral("IN (%1)").arg(list));
    rowsByRange_ = std::make_unique<Statement>(connection_, rows + QStringLiteral("BETWEEN ? AND ?"));
    for (const Field& field : fields_) {
        if (field.Kind() != FieldKind::Blob)
            continue;
        const QString photos = QStringLiteral("SELECT Id FROM %1 WHERE Id ").arg(quoted(field.Def().sideTable));
        photosByList_ = std::make_unique<Statement>(connection_, photos + QStringLiteral("IN (%1)").arg(list));
        photosByRange_ = std::make_unique<Statement>(connection_, photos + QStringLiteral("BETWEEN ? AND ?"));
    }
    locates_.clear();
    locates_.resize(fields_.size() * 2);
    lastRowChunk_ = lastPhotoChunk_ = {-1, -1};

    ids_.clear();
    snapshotPending_ = true;
    cache_.Clear();
    blobId_ = -1;
    current_ = -1;
    bof_ = eof_ = true;
    buffer_.assign(fields_.size(), QVariant());
    state_ = DataSetState::Browse;
    notify(nullptr);
}

// The primary key answers this from its last page, whatever the table's size.
void Table::readHighest()
{
    QSqlQuery highest = connection_.Exec(QStringLiteral("SELECT max(Id) FROM %1").arg(quoted(tableName_)));
    if (!highest.next())
        throw DatabaseError(Connection::EngineText(highest.lastError()));
    hadRows_ = !highest.value(0).isNull();
    highestAtOpen_ = highest.value(0).toLongLong();
    highest.finish();
}

void Table::Refresh()
{
    requireActive();
    endPendingChange();
    const std::int64_t kept = current_ >= 0 ? ids_[static_cast<size_t>(current_)] : -1;
    const int at = current_;
    readHighest();
    readSnapshot();
    cache_.Clear();
    blobId_ = -1;
    lastRowChunk_ = lastPhotoChunk_ = {-1, -1};
    const int index = kept >= 0 ? indexOf(kept) : -1;
    // The current record when it still exists, else the one that now stands at its place.
    current_ = index >= 0 ? index : std::min(std::max(at, 0), RecordCount() - 1);
    setFlagsAfterChange();
    notify(nullptr);
}

// Reads the identities as the table had them at Open, positioned on the first row. A row that another program
// removed in between is left out (read at Open it would have shown empty); one it added lies above the highest
// identity at Open. On failure the read is tried again by the next operation.
void Table::readSnapshot()
{
    std::vector<std::int64_t> ids;
    if (!hadRows_ || !readDenseSnapshot(ids))
        readAllIdentities(ids);
    ids_ = std::move(ids);
    sorted_ = true;
    snapshotPending_ = false;
    current_ = ids_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = ids_.empty();
}

// A table whose identities have no gaps (one only ever added to) holds every identity from its lowest to its
// highest: counting them is then enough, which the engine does from its smallest index without decoding a row.
bool Table::readDenseSnapshot(std::vector<std::int64_t>& ids)
{
    // One statement, so that all three figures come from the same state of the table.
    QSqlQuery query = connection_.Exec(QStringLiteral("SELECT (SELECT min(Id) FROM %1), (SELECT max(Id) FROM %1), "
                                                      "(SELECT count(*) FROM %1)")
                                           .arg(quoted(tableName_)));
    if (!query.next())
        throw DatabaseError(Connection::EngineText(query.lastError()));
    const QVariant lowest = query.value(0);
    const QVariant highest = query.value(1);
    const std::int64_t count = query.value(2).toLongLong();
    query.finish();
    if (lowest.isNull())
        return true; // emptied since Open
    const std::int64_t first = lowest.toLongLong(), last = std::min<std::int64_t>(highest.toLongLong(), highestAtOpen_);
    if (count != highest.toLongLong() - first + 1)
        return false;
    if (last >= first) {
        ids.resize(static_cast<size_t>(last - first + 1));
        std::iota(ids.begin(), ids.end(), first);
    }
    return true;
}

void Table::readAllIdentities(std::vector<std::int64_t>& ids)
{
    // One text of all identities costs the driver one row instead of one per record.
    QSqlQuery snapshot = connection_.Exec(connection_.GetEngine().SnapshotSql(tableName_));
    if (!snapshot.next())
        throw DatabaseError(Connection::EngineText(snapshot.lastError()));
    ids.reserve(static_cast<size_t>(snapshot.value(0).toLongLong()));
    const QByteArray all = snapshot.value(1).toByteArray();
    snapshot.finish();
    std::int64_t id = 0;
    bool negative = false, inNumber = false;
    const auto take = [&] {
        const std::int64_t value = negative ? -id : id;
        if (hadRows_ && value <= highestAtOpen_)
            ids.push_back(value);
        id = 0;
        negative = inNumber = false;
    };
    for (const char c : all) {
        if (c >= '0' && c <= '9') {
            id = id * 10 + (c - '0');
            inNumber = true;
        } else if (c == '-') {
            negative = true;
        } else if (c == ',' && inNumber) {
            take();
        }
    }
    if (inNumber)
        take();
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
}

void Table::Close()
{
    rowsByList_.reset();
    rowsByRange_.reset();
    photosByList_.reset();
    photosByRange_.reset();
    locates_.clear();
    state_ = DataSetState::Inactive;
    ids_.clear();
    snapshotPending_ = false;
    cache_.Clear();
    blobId_ = -1;
    blobValue_.clear();
    current_ = -1;
    bof_ = eof_ = true;
}

std::pair<int, int> Table::chunkAround(int snapshotIndex, std::pair<int, int>& previous) const
{
    // A jump (a search, a click far away) reads just its row; reading on from there reads ahead.
    int size = JumpChunkSize;
    int first = snapshotIndex;
    const auto [before, after] = previous;
    if (after >= 0 && snapshotIndex >= after && snapshotIndex < after + NearbyRows) {
        size = ChunkSize;
        first = snapshotIndex;
    } else if (before >= 0 && snapshotIndex < before && snapshotIndex >= before - NearbyRows) {
        size = ChunkSize;
        first = snapshotIndex - size + 1;
    }
    first = std::max(0, std::min(first, RecordCount() - size));
    previous = {first, std::min(RecordCount(), first + size)};
    return previous;
}

// Rows whose identities ascend closely are read as one range of the table, others one by one.
QSqlQuery& Table::chunkQuery(Statement& byList, Statement& byRange, int first, int last)
{
    const auto begin = ids_.begin() + first, end = ids_.begin() + last;
    const bool range = std::is_sorted(begin, end) && *(end - 1) - *begin < 4 * ChunkSize;
    QSqlQuery& query = range ? byRange.Query() : byList.Query();
    if (range) {
        query.bindValue(0, QVariant::fromValue<qlonglong>(*begin));
        query.bindValue(1, QVariant::fromValue<qlonglong>(*(end - 1)));
    } else {
        for (int i = 0; i < ChunkSize; ++i)
            query.bindValue(i, QVariant::fromValue<qlonglong>(first + i < last ? ids_[static_cast<size_t>(first + i)] : -1));
    }
    if (!query.exec())
        throw DatabaseError(Connection::EngineText(query.lastError()));
    return query;
}

void Table::fetchAround(int snapshotIndex)
{
    const auto [first, last] = chunkAround(snapshotIndex, lastRowChunk_);
    QSqlQuery& query = chunkQuery(*rowsByList_, *rowsByRange_, first, last);
    while (query.next()) {
        Row fetched;
        fetched.values.resize(fields_.size());
        int column = 1;
        for (size_t f = 0; f < fields_.size(); ++f) {
            if (fields_[f].Kind() == FieldKind::Text)
                fetched.values[f] = query.value(column++);
        }
        cache_.Put(query.value(0).toLongLong(), std::move(fetched));
    }
    query.finish();
}

// Which rows around this one have a photo; only a grid asks, and never for the photo itself.
void Table::fetchPhotoPresence(int snapshotIndex)
{
    const auto [first, last] = chunkAround(snapshotIndex, lastPhotoChunk_);
    std::vector<std::int64_t> withPhoto;
    QSqlQuery& query = chunkQuery(*photosByList_, *photosByRange_, first, last);
    while (query.next())
        withPhoto.push_back(query.value(0).toLongLong());
    query.finish();
    std::sort(withPhoto.begin(), withPhoto.end());
    for (int i = first; i < last; ++i) {
        const std::int64_t id = ids_[static_cast<size_t>(i)];
        Row* cached = cache_.Find(id);
        if (!cached)
            continue;
        const bool has = std::binary_search(withPhoto.begin(), withPhoto.end(), id);
        for (size_t f = 0; f < fields_.size(); ++f) {
            if (fields_[f].Kind() == FieldKind::Blob)
                cached->values[f] = has;
        }
    }
}

int Table::indexOf(std::int64_t id) const
{
    if (sorted_) {
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
        return it != ids_.end() && *it == id ? static_cast<int>(it - ids_.begin()) : -1;
    }
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    return it != ids_.end() ? static_cast<int>(it - ids_.begin()) : -1;
}

const Table::Row& Table::row(int snapshotIndex)
{
    const std::int64_t id = ids_[static_cast<size_t>(snapshotIndex)];
    if (const Row* cached = cache_.Find(id))
        return *cached;
    fetchAround(snapshotIndex);
    if (const Row* cached = cache_.Find(id))
        return *cached;
    // Removed by another program since the snapshot: shown empty.
    Row gone;
    gone.values.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Kind() == FieldKind::Blob)
            gone.values[f] = false;
    }
    cache_.Put(id, std::move(gone));
    return *cache_.Find(id);
}

QVariant Table::readBlob(int fieldIndex, std::int64_t id)
{
    if (id == blobId_ && fieldIndex == blobField_)
        return blobValue_;
    const Field& field = fields_[static_cast<size_t>(fieldIndex)];
    QSqlQuery& query = connection_.ExecPrepared(
        QStringLiteral("SELECT %1 FROM %2 WHERE Id = ?").arg(quoted(field.FieldName()), quoted(field.Def().sideTable)),
        {QVariant::fromValue<qlonglong>(id)});
    ++blobReads_;
    blobValue_ = query.next() ? query.value(0) : QVariant();
    query.finish();
    if (!blobValue_.isNull() && blobValue_.toByteArray().isEmpty())
        blobValue_ = QVariant();
    blobId_ = id;
    blobField_ = fieldIndex;
    return blobValue_;
}

QVariant Table::CurrentValue(int fieldIndex)
{
    ensureSnapshot();
    const size_t f = static_cast<size_t>(fieldIndex);
    const bool blob = fields_.at(f).Kind() == FieldKind::Blob;
    if (Editing()) {
        if (!loaded_[f]) {
            buffer_[f] = readBlob(fieldIndex, ids_[static_cast<size_t>(current_)]);
            loaded_[f] = true;
        }
        return buffer_[f];
    }
    if (state_ == DataSetState::Inactive || current_ < 0)
        return QVariant();
    if (blob)
        return readBlob(fieldIndex, ids_[static_cast<size_t>(current_)]);
    return row(current_).values[f];
}

int Table::DisplayCurrentRow() const
{
    ensureSnapshot();
    return state_ == DataSetState::Insert ? insertAt_ : current_;
}

QVariant Table::DisplayValue(int displayRow, int fieldIndex)
{
    ensureSnapshot();
    const size_t f = static_cast<size_t>(fieldIndex);
    const bool blob = fields_.at(f).Kind() == FieldKind::Blob;
    int index = displayRow;
    if (state_ == DataSetState::Insert) {
        if (displayRow == insertAt_)
            return blob ? QVariant(!buffer_[f].isNull()) : buffer_[f];
        if (displayRow > insertAt_)
            --index;
    }
    if (index < 0 || index >= RecordCount())
        return QVariant();
    if (state_ == DataSetState::Edit && index == current_ && (!blob || loaded_[f]))
        return blob ? QVariant(!buffer_[f].isNull()) : buffer_[f];
    if (blob && row(index).values[f].isNull())
        fetchPhotoPresence(index);
    return row(index).values[f];
}

void Table::setFlagsAfterChange()
{
    bof_ = eof_ = ids_.empty();
}

void Table::endPendingChange()
{
    if (!Editing())
        return;
    if (dataSource_)
        dataSource_->UpdateRecord();
    if (!Editing())
        return;
    if (written_)
        Post();
    else
        Cancel();
}

void Table::First()
{
    requireActive();
    endPendingChange();
    current_ = ids_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = ids_.empty();
    notify(nullptr);
}

void Table::Last()
{
    requireActive();
    endPendingChange();
    current_ = RecordCount() - 1;
    eof_ = true;
    bof_ = ids_.empty();
    notify(nullptr);
}

void Table::Next()
{
    requireActive();
    endPendingChange();
    if (eof_)
        return;
    bof_ = false;
    if (current_ + 1 < RecordCount())
        ++current_;
    else
        eof_ = true;
    notify(nullptr);
}

void Table::Prior()
{
    requireActive();
    endPendingChange();
    if (bof_)
        return;
    eof_ = false;
    if (current_ > 0)
        --current_;
    else
        bof_ = true;
    notify(nullptr);
}

void Table::startChange(DataSetState state)
{
    buffer_.assign(fields_.size(), QVariant());
    loaded_.assign(fields_.size(), true);
    changed_.assign(fields_.size(), false);
    written_ = false;
    original_.assign(fields_.size(), QVariant());
    if (state == DataSetState::Edit) {
        const Row& current = row(current_);
        original_ = current.values;
        for (size_t f = 0; f < fields_.size(); ++f) {
            if (fields_[f].Kind() == FieldKind::Blob)
                loaded_[f] = false;
            else
                buffer_[f] = current.values[f];
        }
    }
    state_ = state;
    notify(nullptr);
}

void Table::Insert()
{
    requireActive();
    endPendingChange();
    currentBeforeInsert_ = current_;
    insertAt_ = std::max(current_, 0);
    startChange(DataSetState::Insert);
}

void Table::Append()
{
    requireActive();
    endPendingChange();
    currentBeforeInsert_ = current_;
    insertAt_ = RecordCount();
    eof_ = true;
    startChange(DataSetState::Insert);
}

void Table::Edit()
{
    requireActive();
    if (Editing())
        return;
    if (ids_.empty()) {
        Insert();
        return;
    }
    startChange(DataSetState::Edit);
}

void Table::WriteField(int fieldIndex, const QVariant& value)
{
    requireActive();
    if (!Editing())
        raise(QStringLiteral("Dataset not in edit or insert mode"));
    const size_t f = static_cast<size_t>(fieldIndex);
    const Field& field = fields_.at(f);
    QVariant stored;
    if (field.Kind() == FieldKind::Text) {
        const QString text = Field::CutToSize(value.toString(), field.Size());
        if (!text.isEmpty())
            stored = text;
    } else if (!value.toByteArray().isEmpty()) {
        stored = value.toByteArray();
    }
    buffer_[f] = stored;
    loaded_[f] = true;
    changed_[f] = true;
    written_ = true;
    notify(&field);
}

// Writes the pending change in one transaction; on failure nothing is written and the error is raised.
void Table::writeRow(std::int64_t& id, bool isNew)
{
    QStringList setColumns;
    std::vector<QVariant> values;
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Kind() == FieldKind::Text && (isNew || changed_[f])) {
            setColumns.push_back(quoted(fields_[f].FieldName()));
            values.push_back(buffer_[f]);
        }
    }
    connection_.Transaction();
    try {
        if (isNew) {
            id = connection_.Insert(
                setColumns.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(tableName_))
                                     : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                           .arg(quoted(tableName_), setColumns.join(QStringLiteral(", ")),
                                                placeholders(static_cast<int>(setColumns.size()))),
                values);
        } else if (written_) {
            // Only where every text still holds what was read: another desk may have changed or removed the row.
            QStringList assignments, unchanged;
            for (const QString& column : setColumns)
                assignments << column + QStringLiteral(" = ?");
            if (assignments.isEmpty())
                assignments << QStringLiteral("Id = Id"); // a photo alone: the row is still checked
            values.push_back(QVariant::fromValue<qlonglong>(id));
            const QString same = connection_.GetEngine().NullSafeEquals();
            for (size_t f = 0; f < fields_.size(); ++f) {
                if (fields_[f].Kind() == FieldKind::Text) {
                    unchanged << QStringLiteral("%1 %2 ?").arg(quoted(fields_[f].FieldName()), same);
                    values.push_back(original_[f]);
                }
            }
            QSqlQuery& update = connection_.ExecPrepared(
                QStringLiteral("UPDATE %1 SET %2 WHERE Id = ? AND %3")
                    .arg(quoted(tableName_), assignments.join(QStringLiteral(", ")), unchanged.join(QStringLiteral(" AND "))),
                values);
            const int updated = update.numRowsAffected();
            update.finish();
            if (updated == 0)
                raise(QLatin1String(RowChangedText));
        }
        for (size_t f = 0; f < fields_.size(); ++f) {
            const Field& field = fields_[f];
            if (field.Kind() != FieldKind::Blob || !changed_[f])
                continue;
            const QVariant key = QVariant::fromValue<qlonglong>(id);
            if (buffer_[f].isNull())
                connection_.ExecPrepared(QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(quoted(field.Def().sideTable)), {key});
            else
                connection_.ExecPrepared(connection_.GetEngine().UpsertSql(field.Def().sideTable, QStringLiteral("Id"),
                                                                   field.FieldName()),
                                 {key, buffer_[f]});
        }
        connection_.Commit();
    } catch (...) {
        connection_.Rollback();
        throw;
    }
}

void Table::Post()
{
    if (!Editing())
        raise(QStringLiteral("Dataset not in edit or insert mode"));
    if (dataSource_)
        dataSource_->UpdateRecord();
    if (!Editing())
        return;
    const bool isNew = state_ == DataSetState::Insert;
    std::int64_t id = isNew ? 0 : ids_[static_cast<size_t>(current_)];
    try {
        writeRow(id, isNew);
    } catch (...) {
        // What was read may be stale: a Cancel then shows the row as it is stored now.
        if (!isNew)
            forgetRow(id);
        throw;
    }

    if (isNew) {
        ids_.insert(ids_.begin() + insertAt_, id);
        current_ = insertAt_;
        const size_t at = static_cast<size_t>(insertAt_);
        sorted_ = sorted_ && (at == 0 || ids_[at - 1] < id) && (at + 1 == ids_.size() || id < ids_[at + 1]);
    }
    Row posted;
    posted.values.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Kind() == FieldKind::Text)
            posted.values[f] = buffer_[f];
        else
            posted.values[f] = loaded_[f] ? QVariant(!buffer_[f].isNull()) : row(current_).values[f];
    }
    cache_.Put(id, std::move(posted));
    if (id == blobId_)
        blobId_ = -1;
    state_ = DataSetState::Browse;
    setFlagsAfterChange();
    notify(nullptr);
}

void Table::forgetRow(std::int64_t id)
{
    cache_.Remove(id);
    if (id == blobId_)
        blobId_ = -1;
}

void Table::Cancel()
{
    if (!Editing())
        return;
    if (state_ == DataSetState::Insert)
        current_ = currentBeforeInsert_;
    state_ = DataSetState::Browse;
    setFlagsAfterChange();
    notify(nullptr);
}

void Table::Delete()
{
    requireActive();
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (ids_.empty())
        raise(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const std::int64_t id = ids_[static_cast<size_t>(current_)];
    connection_.Transaction();
    try {
        const QVariant key = QVariant::fromValue<qlonglong>(id);
        for (const Field& field : fields_) {
            if (field.Kind() == FieldKind::Blob)
                connection_.ExecPrepared(QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(quoted(field.Def().sideTable)),
                                         {key});
        }
        if (connection_.ExecPrepared(QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(quoted(tableName_)), {key})
                .numRowsAffected() == 0)
            raise(QLatin1String(RowChangedText)); // another desk removed it
        connection_.Commit();
    } catch (...) {
        connection_.Rollback();
        throw;
    }
    state_ = DataSetState::Browse;
    ids_.erase(ids_.begin() + current_);
    cache_.Remove(id);
    if (id == blobId_)
        blobId_ = -1;
    current_ = std::min(current_, RecordCount() - 1);
    setFlagsAfterChange();
    notify(nullptr);
}

Field* Table::FindField(const QString& name)
{
    for (Field& field : fields_) {
        if (field.FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return &field;
    }
    return nullptr;
}

Field& Table::FieldByName(const QString& name)
{
    if (Field* field = FindField(name))
        return *field;
    raise(QStringLiteral("Field '%1' not found").arg(name));
}

bool Table::Locate(const QString& fieldName, const QVariant& value)
{
    requireActive();
    endPendingChange();
    const Field& field = FieldByName(fieldName);
    const bool empty = value.toString().isEmpty() && value.toByteArray().isEmpty();
    std::unique_ptr<Statement>& statement = locates_[static_cast<size_t>(field.Index()) * 2 + (empty ? 1 : 0)];
    if (!statement) {
        // The column comes from our own declared field, never from the caller's text.
        const QString column = quoted(field.FieldName());
        const QString table = quoted(tableName_);
        QString sql;
        if (field.Kind() == FieldKind::Text) {
            // The row comes with it: a server would otherwise be asked a second time, for the row itself.
            QStringList select{QStringLiteral("Id")};
            for (const QString& text : textColumns())
                select << quoted(text);
            sql = empty ? QStringLiteral("SELECT %3 FROM %1 WHERE %2 IS NULL OR %2 = '' ORDER BY Id LIMIT 1") // empty is null
                        : QStringLiteral("SELECT %3 FROM %1 WHERE %2 = ? ORDER BY Id LIMIT 1");
            sql = sql.arg(table, column, select.join(QStringLiteral(", ")));
        } else {
            const QString side = quoted(field.Def().sideTable);
            sql = empty ? QStringLiteral("SELECT Id FROM %1 k WHERE NOT EXISTS (SELECT 1 FROM %2 p WHERE p.Id = k.Id) "
                                         "ORDER BY Id LIMIT 1").arg(table, side)
                        : QStringLiteral("SELECT Id FROM %1 WHERE %2 = ? ORDER BY Id LIMIT 1").arg(side, column);
        }
        statement = std::make_unique<Statement>(connection_, sql);
    }
    QSqlQuery& found = statement->Query();
    if (!empty)
        found.bindValue(0, field.Kind() == FieldKind::Text ? QVariant(value.toString()) : QVariant(value.toByteArray()));
    if (!found.exec())
        throw DatabaseError(Connection::EngineText(found.lastError()));
    if (!found.next()) {
        found.finish();
        return false;
    }
    const std::int64_t id = found.value(0).toLongLong();
    if (field.Kind() == FieldKind::Text && !cache_.Find(id)) {
        Row fetched;
        fetched.values.resize(fields_.size());
        int column = 1;
        for (size_t f = 0; f < fields_.size(); ++f) {
            if (fields_[f].Kind() == FieldKind::Text)
                fetched.values[f] = found.value(column++);
        }
        cache_.Put(id, std::move(fetched));
    }
    found.finish();
    int index = indexOf(id);
    if (index < 0) {
        // Saved by another desk or program since the snapshot: the row joins it.
        index = static_cast<int>(sorted_ ? std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin()
                                         : static_cast<std::ptrdiff_t>(ids_.size()));
        ids_.insert(ids_.begin() + index, id);
        lastRowChunk_ = lastPhotoChunk_ = {-1, -1};
    }
    current_ = index;
    bof_ = eof_ = false;
    notify(nullptr);
    return true;
}

void Table::MoveToDisplayRow(int displayRow)
{
    requireActive();
    if (displayRow == DisplayCurrentRow() || displayRow < 0 || displayRow >= DisplayRowCount())
        return;
    int index = displayRow;
    if (state_ == DataSetState::Insert && displayRow > insertAt_)
        --index;
    const std::int64_t target = ids_[static_cast<size_t>(index)];
    endPendingChange();
    // Ending the change may have added or dropped a row before the target.
    int found = -1;
    for (int candidate : {index, index + 1, index - 1}) {
        if (candidate >= 0 && candidate < RecordCount() && ids_[static_cast<size_t>(candidate)] == target)
            found = candidate;
    }
    if (found < 0)
        return;
    current_ = found;
    bof_ = eof_ = false;
    notify(nullptr);
}

std::int64_t Table::CurrentRowId() const
{
    const int count = RecordCount(); // reads the snapshot first when it is still to be read
    return current_ >= 0 && current_ < count ? ids_[static_cast<size_t>(current_)] : -1;
}
