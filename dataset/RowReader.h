#pragma once

#include "dataset/Field.h"
#include "dataset/RowCache.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Connection;
class IdentitySnapshot;
class QSqlQuery;

// Reads the rows of a snapshot of identities: the text columns on demand, a few dozen rows at a time, into a
// bounded cache; whether rows hold a photo only when a grid shows them; a photo itself only when asked for.
class RowReader
{
public:
    struct Row
    {
        std::vector<QVariant> values; // a blob's slot: null until known, then whether the row has one
        bool removed = false;         // no longer stored: shown empty
    };

    static constexpr int CacheCapacity = 4096;
    static constexpr int ChunkSize = 64;
    static constexpr int NearbyRows = 16; // a miss this close after or before the last read continues it

    RowReader(const Connection& connection, QString tableName, const std::vector<Field>& fields,
              const IdentitySnapshot& snapshot);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Sets up the statements for the declared fields, each prepared when first run, and forgets every row.
    void Open();
    void Close();
    // The snapshot was taken anew: every row is read again.
    void Clear();
    // A row joined the snapshot between others: the rows read last no longer stand where they did.
    void SnapshotMoved() { lastRowChunk_ = lastPhotoChunk_ = {-1, -1}; }

    // The row at this place of the snapshot; one removed since the snapshot was taken shows empty.
    const Row& At(int snapshotIndex);
    // A value as a grid shows it: a text, or whether the row holds a blob, learnt for the rows around it.
    QVariant Shown(int snapshotIndex, int fieldIndex);
    // A blob itself; the last one read is kept.
    QVariant Blob(int fieldIndex, std::int64_t id);
    // The row as just written (its blob as kept), or no longer known to be as stored.
    void Store(std::int64_t id, Row row);
    // A blob as just written: the one kept, so that showing it reads nothing.
    void StoreBlob(int fieldIndex, std::int64_t id, const QVariant& value);
    void Forget(std::int64_t id);
    // The identity of the first row (in identity order) whose field equals the value; a text field's search
    // brings the row with it.
    std::optional<std::int64_t> Find(const Field& field, const QVariant& value);

    int BlobReads() const { return blobReads_; }

private:
    struct Statement; // a prepared statement kept for the life of the open record set

    // The rows to read around a row that is not cached: ahead of it when moving forward past the rows read
    // last, behind it when moving back, around it after a jump.
    std::pair<int, int> chunkAround(int snapshotIndex, std::pair<int, int>& previous) const;
    void fetchAround(int snapshotIndex);
    void fetchPhotoPresence(int snapshotIndex);
    bool fetchAroundWithBlob(int fieldIndex, std::int64_t id);
    QSqlQuery& chunkQuery(Statement& byList, Statement& byRange, int first, int last,
                          std::optional<std::int64_t> photoOf = std::nullopt);
    Row rowFrom(const QSqlQuery& query) const;
    QStringList selectedColumns(const QString& prefix = {}) const;

    const Connection& connection_;
    QString tableName_;
    const std::vector<Field>& fields_;
    const IdentitySnapshot& snapshot_;
    int photoField_ = -1; // the first blob field, read with the rows around it; found at Open

    RowCache<Row> cache_{CacheCapacity};
    std::unique_ptr<Statement> rowsByList_, rowsByRange_, photosByList_, photosByRange_;
    std::unique_ptr<Statement> rowsWithPhotoByList_, rowsWithPhotoByRange_;
    std::vector<std::unique_ptr<Statement>> locates_; // by field, and for the empty value
    std::pair<int, int> lastRowChunk_{-1, -1};        // the rows read last: [first, last)
    std::pair<int, int> lastPhotoChunk_{-1, -1};
    std::int64_t blobId_ = -1; // the one blob value kept: the current row's
    int blobField_ = -1;
    QVariant blobValue_;
    int blobReads_ = 0;
};
