#pragma once

#include "dataset/Field.h"
#include "dataset/IdentitySnapshot.h"
#include "dataset/RowReader.h"
#include "dataset/RowWriter.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <vector>

class Connection;
class DataSource;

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
    bool IsEmpty() const { return ensureSnapshot(), snapshot_.Empty(); }
    // Whether a field was written since the pending change began.
    bool Modified() const { return Editing() && written_; }
    int RecordCount() const { return ensureSnapshot(), snapshot_.Count(); }
    // Whether the current row, in browse state, is no longer stored: another desk removed it.
    bool CurrentRowRemoved();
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
    // A blob itself by its display row, read now; null past the end.
    QVariant DisplayBlob(int row, int fieldIndex);
    // Ends a pending change, then makes the shown row current (a click or an arrow key in a grid).
    void MoveToDisplayRow(int row);

    // Used by Field.
    QVariant CurrentValue(int fieldIndex);
    void WriteField(int fieldIndex, const QVariant& value);

    // Raised by Post and Delete when the row is no longer stored as it was read.
    static constexpr const char* RowChangedText = RowWriter::RowChangedText;

    // How many rows the cache keeps; for tests and benchmarks.
    static constexpr int CacheCapacity = RowReader::CacheCapacity;
    static constexpr int ChunkSize = RowReader::ChunkSize;
    static constexpr int NearbyRows = RowReader::NearbyRows;
    // How many blob reads the table has made; lets tests show that moving and scrolling read none.
    int BlobReads() const { return reader_.BlobReads(); }

private:
    [[noreturn]] void raise(const QString& message) const;
    void requireActive() const;
    // Open checks the table and notes its highest identity; the identities themselves are read when the rows
    // are first needed, through this one point. Nothing can see the rows before, so nobody can tell.
    void ensureSnapshot() const;
    void readSnapshot();
    void endPendingChange();
    void notify(const Field* field);
    void checkSchema();
    void startChange(DataSetState state);
    void setFlagsAfterChange();

    QString componentName_;
    Connection& connection_;
    QString tableName_;
    std::vector<Field> fields_;
    DataSource* dataSource_ = nullptr;
    IdentitySnapshot snapshot_;
    RowReader reader_;
    RowWriter writer_;

    DataSetState state_ = DataSetState::Inactive;
    bool bof_ = true;
    bool eof_ = true;
    bool snapshotPending_ = false;
    int current_ = -1; // index into the snapshot, -1 on an empty table
    int insertAt_ = 0; // where a pending new row stands among the rows
    int currentBeforeInsert_ = -1;
    std::vector<QVariant> buffer_;   // the pending change's values
    std::vector<bool> loaded_;       // which blob values of the buffer have been read
    std::vector<bool> changed_;      // which fields were written since the change began
    std::vector<QVariant> original_; // an edited row's values as read, for the check that nobody changed it
    std::vector<bool> originalKnown_;
    bool written_ = false;
};
