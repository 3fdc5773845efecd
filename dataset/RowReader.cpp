#include "dataset/RowReader.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/IdentitySnapshot.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>

// Prepared when first run, and again over a new connection: a grid-less window never reads photos.
struct RowReader::Statement
{
    const Connection& connection;
    QString sql;
    std::optional<QSqlQuery> prepared;
    int generation = -1; // the connection's opening it was prepared under

    Statement(const Connection& c, QString text) : connection(c), sql(std::move(text)) {}
    QSqlQuery& Query()
    {
        if (!prepared || generation != connection.Generation()) {
            prepared.reset();
            QSqlQuery query(connection.Database());
            query.setForwardOnly(connection.GetEngine().StreamsRows());
            if (!query.prepare(sql))
                throw connection.ErrorOf(query.lastError());
            prepared = std::move(query);
            generation = connection.Generation();
        }
        return *prepared;
    }
};

RowReader::RowReader(const Connection& connection, QString tableName, const std::vector<Field>& fields,
                     const IdentitySnapshot& snapshot)
    : connection_(connection), tableName_(std::move(tableName)), fields_(fields), snapshot_(snapshot)
{
}

RowReader::~RowReader() = default;

// "Id" and the text columns, in the order of the declared fields; each after `prefix` where one is given.
QStringList RowReader::selectedColumns(const QString& prefix) const
{
    QStringList select{prefix + QStringLiteral("Id")};
    for (const Field& field : fields_) {
        if (field.Kind() == FieldKind::Text)
            select << prefix + connection_.GetEngine().Quote(field.FieldName());
    }
    return select;
}

void RowReader::Open()
{
    const Engine& engine = connection_.GetEngine();
    const QString list = QStringList(ChunkSize, QStringLiteral("?")).join(QStringLiteral(", "));
    const QString rows = QStringLiteral("SELECT %1 FROM %2 WHERE Id ")
                             .arg(selectedColumns().join(QStringLiteral(", ")), engine.Quote(tableName_));
    rowsByList_ = std::make_unique<Statement>(connection_, rows + QStringLiteral("IN (%1)").arg(list));
    rowsByRange_ = std::make_unique<Statement>(connection_, rows + QStringLiteral("BETWEEN ? AND ?"));
    for (const Field& field : fields_) {
        if (field.Kind() != FieldKind::Blob)
            continue;
        const QString photos = QStringLiteral("SELECT Id FROM %1 WHERE Id ").arg(engine.Quote(field.Def().sideTable));
        photosByList_ = std::make_unique<Statement>(connection_, photos + QStringLiteral("IN (%1)").arg(list));
        photosByRange_ = std::make_unique<Statement>(connection_, photos + QStringLiteral("BETWEEN ? AND ?"));
    }
    const auto blob = std::find_if(fields_.begin(), fields_.end(),
                                   [](const Field& field) { return field.Kind() == FieldKind::Blob; });
    photoField_ = blob == fields_.end() ? -1 : static_cast<int>(blob - fields_.begin());
    if (photoField_ >= 0) {
        // The rows around one whose photo is asked for, with that photo alone.
        const Field& photo = fields_[static_cast<size_t>(photoField_)];
        const QString withPhoto =
            QStringLiteral("SELECT %1, p.%2 FROM %3 k LEFT JOIN %4 p ON p.Id = k.Id AND k.Id = ? "
                           "WHERE k.Id ")
                .arg(selectedColumns(QStringLiteral("k.")).join(QStringLiteral(", ")), engine.Quote(photo.FieldName()),
                     engine.Quote(tableName_), engine.Quote(photo.Def().sideTable));
        rowsWithPhotoByList_ =
            std::make_unique<Statement>(connection_, withPhoto + QStringLiteral("IN (%1)").arg(list));
        rowsWithPhotoByRange_ = std::make_unique<Statement>(connection_, withPhoto + QStringLiteral("BETWEEN ? AND ?"));
    }
    locates_.clear();
    locates_.resize(fields_.size() * 2);
    Clear();
}

void RowReader::Close()
{
    rowsByList_.reset();
    rowsByRange_.reset();
    rowsWithPhotoByList_.reset();
    rowsWithPhotoByRange_.reset();
    photosByList_.reset();
    photosByRange_.reset();
    locates_.clear();
    Clear();
    blobValue_.clear();
}

void RowReader::Clear()
{
    cache_.Clear();
    blobId_ = -1;
    SnapshotMoved();
}

std::pair<int, int> RowReader::chunkAround(int snapshotIndex, std::pair<int, int>& previous) const
{
    // A jump (a search, a click far away) reads as many rows around its row as the engine finds best (over a
    // server, reading its row alone would cost a second round trip for the grid's); reading on from there reads
    // ahead.
    int size = connection_.GetEngine().JumpRows(ChunkSize);
    int first = snapshotIndex - size / 2;
    const auto [before, after] = previous;
    if (after >= 0 && snapshotIndex >= after && snapshotIndex < after + NearbyRows) {
        size = ChunkSize;
        first = snapshotIndex;
    } else if (before >= 0 && snapshotIndex < before && snapshotIndex >= before - NearbyRows) {
        size = ChunkSize;
        first = snapshotIndex - size + 1;
    }
    const int count = snapshot_.Count();
    first = std::max(0, std::min(first, count - size));
    previous = {first, std::min(count, first + size)};
    return previous;
}

// Rows whose identities ascend closely are read as one range of the table, others one by one.
QSqlQuery& RowReader::chunkQuery(Statement& byList, Statement& byRange, int first, int last,
                                 std::optional<std::int64_t> photoOf)
{
    const auto& ids = snapshot_.Ids();
    const auto begin = ids.begin() + first, end = ids.begin() + last;
    // Sorted, the span fits in 64 bits unsigned even from one end of the identities to the other.
    const bool range = std::is_sorted(begin, end) &&
                       static_cast<std::uint64_t>(*(end - 1)) - static_cast<std::uint64_t>(*begin) < 4 * ChunkSize;
    return connection_.Read([&]() -> QSqlQuery& {
        QSqlQuery& query = range ? byRange.Query() : byList.Query();
        const int at = photoOf ? 1 : 0; // the row whose photo comes with them is bound first
        if (photoOf)
            query.bindValue(0, QVariant::fromValue<qlonglong>(*photoOf));
        if (range) {
            query.bindValue(at, QVariant::fromValue<qlonglong>(*begin));
            query.bindValue(at + 1, QVariant::fromValue<qlonglong>(*(end - 1)));
        } else {
            for (int i = 0; i < ChunkSize; ++i)
                query.bindValue(at + i,
                                QVariant::fromValue<qlonglong>(first + i < last ? snapshot_.At(first + i) : -1));
        }
        if (!query.exec())
            throw connection_.ErrorOf(query.lastError());
        return query;
    });
}

// The text columns of the query's current row, after its identity.
RowReader::Row RowReader::rowFrom(const QSqlQuery& query) const
{
    Row row;
    row.values.resize(fields_.size());
    int column = 1;
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Kind() == FieldKind::Text)
            row.values[f] = query.value(column++);
    }
    return row;
}

void RowReader::fetchAround(int snapshotIndex)
{
    const auto [first, last] = chunkAround(snapshotIndex, lastRowChunk_);
    QSqlQuery& query = chunkQuery(*rowsByList_, *rowsByRange_, first, last);
    while (query.next())
        cache_.Put(query.value(0).toLongLong(), rowFrom(query));
    query.finish();
}

// Which rows around this one have a photo; only a grid asks, and never for the photo itself.
void RowReader::fetchPhotoPresence(int snapshotIndex)
{
    const auto [first, last] = chunkAround(snapshotIndex, lastPhotoChunk_);
    std::vector<std::int64_t> withPhoto;
    QSqlQuery& query = chunkQuery(*photosByList_, *photosByRange_, first, last);
    while (query.next())
        withPhoto.push_back(query.value(0).toLongLong());
    query.finish();
    std::sort(withPhoto.begin(), withPhoto.end());
    for (int i = first; i < last; ++i) {
        const std::int64_t id = snapshot_.At(i);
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

const RowReader::Row& RowReader::At(int snapshotIndex)
{
    const std::int64_t id = snapshot_.At(snapshotIndex);
    if (const Row* cached = cache_.Find(id))
        return *cached;
    fetchAround(snapshotIndex);
    if (const Row* cached = cache_.Find(id))
        return *cached;
    // Removed by another program since the snapshot: shown empty.
    Row gone;
    gone.removed = true;
    gone.values.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Kind() == FieldKind::Blob)
            gone.values[f] = false;
    }
    cache_.Put(id, std::move(gone));
    return *cache_.Find(id);
}

QVariant RowReader::Shown(int snapshotIndex, int fieldIndex)
{
    const size_t f = static_cast<size_t>(fieldIndex);
    if (fields_[f].Kind() == FieldKind::Blob && At(snapshotIndex).values[f].isNull())
        fetchPhotoPresence(snapshotIndex);
    return At(snapshotIndex).values[f];
}

// A photo asked for where the rows around it are not read yet (a jump, a search: the photo box comes first, the
// grid shows those rows next) comes with them in one statement.
bool RowReader::fetchAroundWithBlob(int fieldIndex, std::int64_t id)
{
    if (fieldIndex != photoField_ || !rowsWithPhotoByRange_)
        return false;
    const int index = snapshot_.IndexOf(id);
    if (index < 0)
        return false;
    const auto read = [&](int at) { return at < 0 || at >= snapshot_.Count() || cache_.Find(snapshot_.At(at)); };
    if (read(index) && read(index - 1) && read(index + 1))
        return false;
    const auto [first, last] = chunkAround(index, lastRowChunk_);
    QSqlQuery& query = chunkQuery(*rowsWithPhotoByList_, *rowsWithPhotoByRange_, first, last, id);
    const int photoColumn = static_cast<int>(selectedColumns().size());
    QVariant photo;
    while (query.next()) {
        const std::int64_t each = query.value(0).toLongLong();
        cache_.Put(each, rowFrom(query));
        if (each == id)
            photo = query.value(photoColumn);
    }
    query.finish();
    ++blobReads_;
    StoreBlob(fieldIndex, id, photo);
    return true;
}

QVariant RowReader::Blob(int fieldIndex, std::int64_t id)
{
    if (id == blobId_ && fieldIndex == blobField_)
        return blobValue_;
    if (fetchAroundWithBlob(fieldIndex, id))
        return blobValue_;
    const Engine& engine = connection_.GetEngine();
    const Field& field = fields_[static_cast<size_t>(fieldIndex)];
    QSqlQuery& query =
        connection_.ExecPrepared(QStringLiteral("SELECT %1 FROM %2 WHERE Id = ?")
                                     .arg(engine.Quote(field.FieldName()), engine.Quote(field.Def().sideTable)),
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

void RowReader::Store(std::int64_t id, Row row)
{
    cache_.Put(id, std::move(row));
}

void RowReader::StoreBlob(int fieldIndex, std::int64_t id, const QVariant& value)
{
    blobId_ = id;
    blobField_ = fieldIndex;
    blobValue_ = value.toByteArray().isEmpty() ? QVariant() : value;
}

void RowReader::Forget(std::int64_t id)
{
    cache_.Remove(id);
    if (id == blobId_)
        blobId_ = -1;
}

std::optional<std::int64_t> RowReader::Find(const Field& field, const QVariant& value)
{
    const bool empty = value.toString().isEmpty() && value.toByteArray().isEmpty();
    std::unique_ptr<Statement>& statement = locates_[static_cast<size_t>(field.Index()) * 2 + (empty ? 1 : 0)];
    if (!statement) {
        // The column comes from our own declared field, never from the caller's text.
        const Engine& engine = connection_.GetEngine();
        const QString column = engine.Quote(field.FieldName());
        const QString table = engine.Quote(tableName_);
        QString sql;
        if (field.Kind() == FieldKind::Text) {
            // The row comes with it: a server would otherwise be asked a second time, for the row itself.
            sql = empty ? QStringLiteral(
                              "SELECT %3 FROM %1 WHERE %2 IS NULL OR %2 = '' ORDER BY Id LIMIT 1") // empty is null
                        : QStringLiteral("SELECT %3 FROM %1 WHERE %2 = ? ORDER BY Id LIMIT 1");
            sql = sql.arg(table, column, selectedColumns().join(QStringLiteral(", ")));
        } else {
            const QString side = engine.Quote(field.Def().sideTable);
            sql = empty ? QStringLiteral("SELECT Id FROM %1 k WHERE NOT EXISTS (SELECT 1 FROM %2 p WHERE p.Id = k.Id) "
                                         "ORDER BY Id LIMIT 1")
                              .arg(table, side)
                        : QStringLiteral("SELECT Id FROM %1 WHERE %2 = ? ORDER BY Id LIMIT 1").arg(side, column);
        }
        statement = std::make_unique<Statement>(connection_, sql);
    }
    QSqlQuery& found = connection_.Read([&]() -> QSqlQuery& {
        QSqlQuery& query = statement->Query();
        if (!empty)
            query.bindValue(0, field.Kind() == FieldKind::Text ? QVariant(value.toString())
                                                               : QVariant(value.toByteArray()));
        if (!query.exec())
            throw connection_.ErrorOf(query.lastError());
        return query;
    });
    if (!found.next()) {
        found.finish();
        return std::nullopt;
    }
    const std::int64_t id = found.value(0).toLongLong();
    // The row as stored now, over what was read of it before: another desk may have saved it since.
    if (field.Kind() == FieldKind::Text) {
        Forget(id);
        cache_.Put(id, rowFrom(found));
    }
    found.finish();
    return id;
}
