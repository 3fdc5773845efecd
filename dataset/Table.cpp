/*
 * Implements a navigable, editable record set over one table. snapshot_ holds the row identities
 * in order, reader_ caches and reads their values, writer_ writes the changes, and current_
 * indexes into the snapshot. Open marks the snapshot pending, and the first operation that needs
 * rows reads it. Edit and Insert fill buffer_ with the pending values until Post writes them or
 * Cancel drops them, and moving, refreshing, locating and starting an insert first end any pending
 * change. During an insert the grid shows an extra row at insertAt_, so the display rows after it
 * stand one above their snapshot index.
 */
#include "dataset/Table.h"

#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/DatabaseError.h"

#include <algorithm>
#include <map>

namespace {

// Names the kind the way ColumnKinds reports a column type, so checkSchema can compare the two
// strings directly.
QString kindName(FieldKind kind)
{
    return kind == FieldKind::Text ? QStringLiteral("WideString") : QStringLiteral("Blob");
}

} // namespace

// reader_ and writer_ get fields_ by reference, so the fields added later through AddField are the
// ones they read and write.
Table::Table(QString componentName, Connection& connection, QString tableName)
    : componentName_(std::move(componentName)), connection_(connection), tableName_(std::move(tableName)),
      snapshot_(connection_, tableName_), reader_(connection_, tableName_, fields_, snapshot_),
      writer_(componentName_, connection_, tableName_, fields_)
{
}

Table::~Table()
{
    Close();
}

// The field's index is its position in fields_, which is the fieldIndex every buffer and reader
// call uses. Fields are only appended, so these indices stay fixed.
Field& Table::AddField(FieldDef def)
{
    fields_.emplace_back(*this, static_cast<int>(fields_.size()), std::move(def));
    return fields_.back();
}

void Table::raise(const QString& message) const
{
    throw DatabaseError::Of(componentName_, message);
}

// Raises on a closed set. Otherwise it reads a pending snapshot, so the caller's row indices are
// valid.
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

// A null field means the whole record or the position changed, while a field means only that value
// changed.
void Table::notify(const Field* field)
{
    if (dataSource_)
        dataSource_->DataChanged(field);
}

// Every declared field must be a column of the table (a blob one of its side table) of the declared kind.
void Table::checkSchema()
{
    // Each side table is listed once, so ColumnKinds gets every table in one call.
    std::vector<QString> tables{tableName_};
    for (const Field& field : fields_) {
        if (field.Kind() == FieldKind::Blob &&
            std::find(tables.begin(), tables.end(), field.Def().sideTable) == tables.end())
            tables.push_back(field.Def().sideTable);
    }
    const Engine::Columns columnsOf = connection_.GetEngine().ColumnKinds(connection_, tables);
    for (const Field& field : fields_) {
        const QString& table = field.Kind() == FieldKind::Blob ? field.Def().sideTable : tableName_;
        const auto& known = columnsOf.at(table);
        // Names are looked up case-folded, so a field matches its column whatever the letter case.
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
    // Opening twice does nothing. A failure before state_ is set leaves the set inactive.
    if (Active())
        return;
    connection_.Open();
    // Noting the highest reads the table: a table that is missing or may not be read fails here with the
    // engine's own text, before its columns are looked at.
    snapshot_.NoteHighest();
    checkSchema();
    reader_.Open();
    snapshot_.Clear();
    snapshotPending_ = true;
    current_ = -1;
    bof_ = eof_ = true;
    // Sized now so that DisplayValue can index the buffer before any change starts.
    buffer_.assign(fields_.size(), QVariant());
    state_ = DataSetState::Browse;
    notify(nullptr);
}

void Table::Refresh()
{
    if (state_ != DataSetState::Inactive && snapshotPending_) {
        // Nothing has been read since Open: the rows are read when first needed, up to the highest noted now.
        snapshot_.NoteHighest();
        reader_.Clear();
        notify(nullptr);
        return;
    }
    requireActive();
    endPendingChange();
    // Both the identity and the position are kept: the identity finds the row again, and the
    // position stands in when the row is gone.
    const std::int64_t kept = current_ >= 0 ? snapshot_.At(current_) : -1;
    const int at = current_;
    snapshot_.NoteHighest();
    readSnapshot();
    reader_.Clear();
    const int index = kept >= 0 ? snapshot_.IndexOf(kept) : -1;
    // The current record when it still exists, else the one that now stands at its place.
    current_ = index >= 0 ? index : std::min(std::max(at, 0), RecordCount() - 1);
    setFlagsAfterChange();
    notify(nullptr);
}

// The identities as the table had them at Open, positioned on the first row. On failure the read is tried again
// by the next operation.
void Table::readSnapshot()
{
    snapshot_.Read();
    // Cleared only after Read returns, so a read that fails leaves the snapshot pending.
    snapshotPending_ = false;
    current_ = snapshot_.Empty() ? -1 : 0;
    bof_ = true;
    eof_ = snapshot_.Empty();
}

void Table::Close()
{
    reader_.Close();
    state_ = DataSetState::Inactive;
    snapshot_.Clear();
    snapshotPending_ = false;
    current_ = -1;
    bof_ = eof_ = true;
}

QVariant Table::CurrentValue(int fieldIndex)
{
    ensureSnapshot();
    const size_t f = static_cast<size_t>(fieldIndex);
    const bool blob = fields_.at(f).Kind() == FieldKind::Blob;
    // While editing, the buffer answers for every field. A field not yet loaded is read once from
    // the stored row and then kept.
    if (Editing()) {
        if (!loaded_[f]) {
            buffer_[f] = reader_.Blob(fieldIndex, snapshot_.At(current_));
            loaded_[f] = true;
        }
        return buffer_[f];
    }
    if (state_ == DataSetState::Inactive || current_ < 0)
        return QVariant();
    // A blob is read whole through the reader. A text comes from the cached row.
    if (blob)
        return reader_.Blob(fieldIndex, snapshot_.At(current_));
    return reader_.At(current_).values[f];
}

int Table::DisplayCurrentRow() const
{
    ensureSnapshot();
    // During an insert, the current display row is the new row at insertAt_, not current_.
    return state_ == DataSetState::Insert ? insertAt_ : current_;
}

QVariant Table::DisplayValue(int displayRow, int fieldIndex)
{
    ensureSnapshot();
    const size_t f = static_cast<size_t>(fieldIndex);
    const bool blob = fields_.at(f).Kind() == FieldKind::Blob;
    int index = displayRow;
    // Example: inserting at 2, display row 2 is the buffer, display row 3 is snapshot row 2, and
    // display row 1 is snapshot row 1.
    if (state_ == DataSetState::Insert) {
        if (displayRow == insertAt_)
            return blob ? QVariant(!buffer_[f].isNull()) : buffer_[f];
        if (displayRow > insertAt_)
            --index;
    }
    if (index < 0 || index >= RecordCount())
        return QVariant();
    // The row being edited shows its buffer, except for a blob still to be loaded, which the
    // reader answers. A blob always shows as whether it is present.
    if (state_ == DataSetState::Edit && index == current_ && (!blob || loaded_[f]))
        return blob ? QVariant(!buffer_[f].isNull()) : buffer_[f];
    return reader_.Shown(index, fieldIndex);
}

// Maps display rows the same way as DisplayValue, but yields the blob itself.
QVariant Table::DisplayBlob(int displayRow, int fieldIndex)
{
    ensureSnapshot();
    const size_t f = static_cast<size_t>(fieldIndex);
    int index = displayRow;
    if (state_ == DataSetState::Insert) {
        if (displayRow == insertAt_)
            return buffer_[f];
        if (displayRow > insertAt_)
            --index;
    }
    if (index < 0 || index >= RecordCount())
        return QVariant();
    if (state_ == DataSetState::Edit && index == current_ && loaded_[f])
        return buffer_[f];
    return reader_.Blob(fieldIndex, snapshot_.At(index));
}

void Table::setFlagsAfterChange()
{
    // Both flags are set only when there are no rows; any row clears both.
    bof_ = eof_ = snapshot_.Empty();
}

void Table::endPendingChange()
{
    if (!Editing())
        return;
    // The data source pushes the editors' pending values first. That may itself post or cancel,
    // which is why Editing is checked again.
    if (dataSource_)
        dataSource_->UpdateRecord();
    if (!Editing())
        return;
    // Posts only when a field was written; a change with nothing written is dropped.
    if (written_)
        Post();
    else
        Cancel();
}

void Table::First()
{
    requireActive();
    endPendingChange();
    current_ = snapshot_.Empty() ? -1 : 0;
    bof_ = true;
    eof_ = snapshot_.Empty();
    notify(nullptr);
}

void Table::Last()
{
    requireActive();
    endPendingChange();
    // On an empty set this is -1, with both flags set.
    current_ = RecordCount() - 1;
    eof_ = true;
    bof_ = snapshot_.Empty();
    notify(nullptr);
}

void Table::Next()
{
    requireActive();
    endPendingChange();
    if (eof_)
        return;
    bof_ = false;
    // At the last row, Next sets eof_ without moving, so a loop of Next until eof_ visits each row
    // once.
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
    // Mirrors Next: at the first row, Prior sets bof_ without moving.
    if (current_ > 0)
        --current_;
    else
        bof_ = true;
    notify(nullptr);
}

void Table::startChange(DataSetState state)
{
    // Every field starts loaded, unchanged and null, which is exactly the empty new row of an
    // insert.
    buffer_.assign(fields_.size(), QVariant());
    loaded_.assign(fields_.size(), true);
    changed_.assign(fields_.size(), false);
    written_ = false;
    original_.assign(fields_.size(), QVariant());
    originalKnown_.assign(fields_.size(), false);
    writer_.Forget();
    if (state == DataSetState::Edit) {
        // The row as cached now, which may require a fetch. Its values become the originals the
        // UPDATE compares against.
        const RowReader::Row& current = reader_.At(current_);
        original_ = current.values;
        for (size_t f = 0; f < fields_.size(); ++f) {
            if (fields_[f].Kind() != FieldKind::Blob) {
                buffer_[f] = current.values[f];
                originalKnown_[f] = true;
            } else if (current.values[f].isValid() && !current.values[f].toBool()) {
                original_[f] = QVariant(); // known to hold none
                originalKnown_[f] = true;
            } else {
                // The photo as this desk shows it, so that a save finds one another desk put there since. The
                // photo box has read it already.
                original_[f] = reader_.Blob(static_cast<int>(f), snapshot_.At(current_));
                buffer_[f] = original_[f];
                originalKnown_[f] = true;
            }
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
    // The new row is shown before the current one. On an empty set it goes at 0.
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
    // An empty set has no row to edit, so Edit starts an insert instead.
    if (snapshot_.Empty()) {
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
        // A text is cut to the field's size. An empty text or an empty byte array is stored as
        // null.
        const QString text = Field::CutToSize(value.toString(), field.Size());
        if (!text.isEmpty())
            stored = text;
    } else if (!value.toByteArray().isEmpty()) {
        stored = value.toByteArray();
    }
    buffer_[f] = stored;
    loaded_[f] = true;
    changed_[f] = true;
    // written_ makes endPendingChange post rather than cancel.
    written_ = true;
    notify(&field);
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
    std::int64_t id = 0;
    if (isNew) {
        try {
            id = writer_.Insert(buffer_, changed_);
        } catch (const DatabaseError& error) {
            // The state stays Insert with the buffer intact, so the change can be posted again or
            // cancelled.
            throw error.WithChangeKept(); // the change stays pending
        }
        // The new identity joins the snapshot where the row was shown, and that row becomes
        // current.
        snapshot_.InsertAt(insertAt_, id);
        current_ = insertAt_;
    } else {
        id = snapshot_.At(current_);
        try {
            writer_.Update(id, buffer_, changed_, original_, originalKnown_);
        } catch (const DatabaseError& error) {
            // What was read may be stale: a Cancel then shows the row as it is stored now. A server that is away
            // changed nothing: the rows stay shown as they were, the change pending.
            if (!error.ConnectionLost())
                reader_.Forget(id);
            throw error.WithChangeKept();
        }
    }
    // The row goes into the cache as written, so showing it reads nothing. Texts come from the
    // buffer; a blob's presence comes from the buffer when loaded, otherwise from the cached row.
    RowReader::Row posted;
    posted.values.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Kind() == FieldKind::Text)
            posted.values[f] = buffer_[f];
        else
            posted.values[f] = loaded_[f] ? QVariant(!buffer_[f].isNull()) : reader_.At(current_).values[f];
    }
    reader_.Store(id, std::move(posted));
    for (size_t f = 0; f < fields_.size(); ++f) {
        // Every blob of a new row, and each changed blob of a stored row, is handed to the reader,
        // null ones included.
        if (fields_[f].Kind() == FieldKind::Blob && (changed_[f] || isNew))
            reader_.StoreBlob(static_cast<int>(f), id, buffer_[f]);
    }
    state_ = DataSetState::Browse;
    setFlagsAfterChange();
    notify(nullptr);
}

void Table::Cancel()
{
    if (!Editing())
        return;
    writer_.Forget();
    if (state_ == DataSetState::Insert)
        current_ = currentBeforeInsert_;
    state_ = DataSetState::Browse;
    setFlagsAfterChange();
    notify(nullptr);
}

void Table::Delete()
{
    requireActive();
    // A row being inserted is not stored, so deleting it only cancels the insert.
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (snapshot_.Empty())
        raise(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const std::int64_t id = snapshot_.At(current_);
    try {
        writer_.Delete(id);
    } catch (const DatabaseError& error) {
        // As for a save: what was read may be stale (another desk removed the row), unless the server is away.
        if (!error.ConnectionLost())
            reader_.Forget(id);
        throw;
    }
    state_ = DataSetState::Browse;
    // The row leaves the snapshot only after the DELETE has committed.
    snapshot_.RemoveAt(current_);
    reader_.Forget(id);
    // Example: deleting the last of 5 rows (index 4) leaves current at 3. Deleting the only row
    // leaves -1.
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
    // Searches the table rather than the snapshot, so it can find a row newer than the snapshot.
    const std::optional<std::int64_t> id = reader_.Find(field, value);
    if (!id)
        return false;
    int index = snapshot_.IndexOf(*id);
    if (index < 0) {
        // Saved by another desk or program since the snapshot: the row joins it.
        index = snapshot_.Join(*id);
        // Joining shifts the later rows, so the reader's memory of its last chunks no longer
        // matches the snapshot.
        reader_.SnapshotMoved();
    }
    current_ = index;
    bof_ = eof_ = false;
    notify(nullptr);
    return true;
}

void Table::MoveToDisplayRow(int displayRow)
{
    requireActive();
    // Uses display rows, counted with the row being inserted. Staying on the same row or asking
    // for one out of range does nothing.
    if (displayRow == DisplayCurrentRow() || displayRow < 0 || displayRow >= DisplayRowCount())
        return;
    int index = displayRow;
    if (state_ == DataSetState::Insert && displayRow > insertAt_)
        --index;
    // The target's identity is taken before the change ends, because posting an insert moves the
    // rows after it.
    const std::int64_t target = snapshot_.At(index);
    endPendingChange();
    // Ending the change may have added or dropped a row before the target.
    int found = -1;
    // Example: inserting at 2 and clicking display row 5 targets snapshot row 4. Posting adds the
    // new row at 2, so the target now stands at 5, and candidate index + 1 finds it. If no
    // candidate matches, the position stays.
    for (int candidate : {index, index + 1, index - 1}) {
        if (candidate >= 0 && candidate < RecordCount() && snapshot_.At(candidate) == target)
            found = candidate;
    }
    if (found < 0)
        return;
    current_ = found;
    bof_ = eof_ = false;
    notify(nullptr);
}

bool Table::CurrentRowRemoved()
{
    // Only a browsed row can be reported as removed; while editing, the buffer is shown instead.
    if (state_ != DataSetState::Browse || current_ < 0)
        return false;
    return reader_.At(current_).removed;
}

std::int64_t Table::CurrentRowId() const
{
    const int count = RecordCount(); // reads the snapshot first when it is still to be read
    return current_ >= 0 && current_ < count ? snapshot_.At(current_) : -1;
}
