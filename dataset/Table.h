#pragma once

#include "dataset/Field.h"
#include "dataset/RowCache.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class Connection;
class DataSource;
class QSqlQuery;

enum class DataSetState { Inactive, Browse, Edit, Insert };

// The whole of one table with a static cursor: the row identities are taken once when it opens and the
// record set moves over them freely; row contents are read on demand, a few dozen at a time, and kept in a
// bounded cache; blobs are read only when asked for. Every operation that changes the row, the state or a
// field ends with the data source's notification.
class Table
{
public:
    Table(QString componentName, Connection& connection, QString tableName);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Declares the next field; the record set exposes exactly the declared fields, in this order.
    Field& AddField(FieldDef def);

    QString Name() const { return componentName_; }
    void SetDataSource(DataSource* source) { dataSource_ = source; }
    DataSource* GetDataSource() const { return dataSource_; }

    void Open();
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    DataSetState State() const { return state_; }
    bool Editing() const { return state_ == DataSetState::Edit || state_ == DataSetState::Insert; }
    bool Bof() const { return ensureSnapshot(), bof_; }
    bool Eof() const { return ensureSnapshot(), eof_; }
    bool IsEmpty() const { return ensureSnapshot(), ids_.empty(); }
    // Whether a field was written since the pending change began.
    bool Modified() const { return Editing() && written_; }
    int RecordCount() const { return ensureSnapshot(), static_cast<int>(ids_.size()); }
    // The stored identity of the current row (during an insertion, of the row current before it); -1 for none.
    std::int64_t CurrentRowId() const;

    void First();
    void Prior();
    void Next();
    void Last();
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Ends a pending change, then takes the snapshot anew: rows other desks added or removed come and go, the
    // current record stays current while it exists, and every row is read again.
    void Refresh();
    // Ends a pending change, then makes the first row (in the field's order) whose field equals the value
    // current. The name is matched against the declared fields, ignoring letter case. A row stored since the
    // snapshot was taken is found too, and joins it.
    bool Locate(const QString& fieldName, const QVariant& value);

    const std::vector<Field>& Fields() const { return fields_; }
    Field* FindField(const QString& name);
    Field& FieldByName(const QString& name);
    Field& FieldAt(int index) { return fields_.at(static_cast<size_t>(index)); }

    // The rows as a grid shows them: the snapshot with a pending new row at its place.
    int DisplayRowCount() const { return RecordCount() + (state_ == DataSetState::Insert ? 1 : 0); }
    int DisplayCurrentRow() const;
    // A text field's value, or for a blob whether the row holds one (bool).
    QVariant DisplayValue(int row, int fieldIndex);
    // Ends a pending change, then makes the shown row current (a click or an arrow key in a grid).
    void MoveToDisplayRow(int row);

    // Used by Field.
    QVariant CurrentValue(int fieldIndex);
    void WriteField(int fieldIndex, const QVariant& value);

    // Raised by Post and Delete when the row is no longer stored as it was read.
    static constexpr const char* RowChangedText =
        "Row cannot be located for updating. Some values may have been changed since it was last read.";

    // How many rows the cache keeps; for tests and benchmarks.
    static constexpr int CacheCapacity = 4096;
    static constexpr int ChunkSize = 64;
    static constexpr int JumpChunkSize = 1; // a search or a far click needs its own row first
    static constexpr int NearbyRows = 16;    // a miss this close after or before the last read continues it
    // How many blob reads the table has made; lets tests show that moving and scrolling read none.
    int BlobReads() const { return blobReads_; }

private:
    struct Row
    {
        std::vector<QVariant> values; // a blob's slot: null until known, then whether the row has one
    };
    struct Statement; // a prepared statement kept for the life of the open record set

    [[noreturn]] void raise(const QString& message) const;
    void requireActive() const;
    // Open checks the table and notes its highest identity; the identities themselves are read when the rows
    // are first needed, through this one point. Nothing can see the rows before, so nobody can tell.
    void ensureSnapshot() const;
    void readHighest();
    void readSnapshot();
    bool readDenseSnapshot(std::vector<std::int64_t>& ids);
    void readAllIdentities(std::vector<std::int64_t>& ids);
    void endPendingChange();
    void notify(const Field* field);
    void checkSchema();
    const Row& row(int snapshotIndex);
    // The rows to read around a row that is not cached: ahead of it when moving forward past the rows read
    // last, behind it when moving back, around it after a jump.
    std::pair<int, int> chunkAround(int snapshotIndex, std::pair<int, int>& previous) const;
    void fetchAround(int snapshotIndex);
    void fetchPhotoPresence(int snapshotIndex);
    QSqlQuery& chunkQuery(Statement& byList, Statement& byRange, int first, int last);
    int indexOf(std::int64_t id) const;
    QVariant readBlob(int fieldIndex, std::int64_t id);
    void writeRow(std::int64_t& id, bool isNew);
    std::vector<QString> textColumns() const;
    void startChange(DataSetState state);
    void forgetRow(std::int64_t id);
    void setFlagsAfterChange();
    QString quoted(const QString& identifier) const;

    QString componentName_;
    Connection& connection_;
    QString tableName_;
    std::vector<Field> fields_;
    DataSource* dataSource_ = nullptr;

    DataSetState state_ = DataSetState::Inactive;
    bool bof_ = true;
    bool eof_ = true;
    std::vector<std::int64_t> ids_;
    bool snapshotPending_ = false;
    bool hadRows_ = false;           // at Open
    std::int64_t highestAtOpen_ = 0; // rows added after Open by other programs lie above it: not ours
    int current_ = -1;        // index into ids_, -1 on an empty table
    int insertAt_ = 0;        // where a pending new row stands among the rows
    int currentBeforeInsert_ = -1;
    std::vector<QVariant> buffer_; // the pending change's values
    std::vector<bool> loaded_;     // which blob values of the buffer have been read
    std::vector<bool> changed_;    // which fields were written since the change began
    std::vector<QVariant> original_; // an edited row's values as read, for the check that nobody changed it
    bool written_ = false;

    RowCache<Row> cache_{CacheCapacity};
    std::unique_ptr<Statement> rowsByList_, rowsByRange_, photosByList_, photosByRange_;
    std::vector<std::unique_ptr<Statement>> locates_; // by field, and for the empty value
    bool sorted_ = true; // the snapshot's identities ascend, so a row is found by binary search
    std::pair<int, int> lastRowChunk_{-1, -1}; // the rows read last: [first, last)
    std::pair<int, int> lastPhotoChunk_{-1, -1};
    std::int64_t blobId_ = -1; // the one blob value kept: the current row's
    int blobField_ = -1;
    QVariant blobValue_;
    int blobReads_ = 0;
};
