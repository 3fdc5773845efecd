#pragma once

#include <functional>
#include <vector>

class Field;
class Table;

class DataSource;

// What a bound control does for its data source.
class DataLink
{
public:
    virtual ~DataLink();
    DataSource* Source() const { return source_; }

    // The current row, the state or a field changed; `field` names the field written, or is null for the row.
    // May throw: the notification then ends here and the error travels back to the operation.
    virtual void RecordChanged(const Field* field) = 0;
    // The record set ends a change: a control whose text the user changed writes it into its field.
    virtual void UpdateData() {}

private:
    friend class DataSource;
    DataSource* source_ = nullptr;
};

// Binds controls to a table: refreshes them in the order they were attached, then calls the handler.
class DataSource
{
public:
    using Handler = std::function<void(const Field* field)>;

    explicit DataSource(Table& table);
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    Table& DataSet() const { return table_; }

    // Links are refreshed in the order they were attached.
    void Attach(DataLink* link);
    void Detach(DataLink* link);
    void SetOnDataChange(Handler handler) { onDataChange_ = std::move(handler); }

    // Runs `operation` (opening the table, say) without refreshing the controls: they are refreshed next by
    // RefreshControls or by the next notification, whichever comes first. The handler runs as ever.
    void WithoutControls(const std::function<void()>& operation);
    // Refreshes the controls, in attach order, if they were left behind; may throw as a notification does.
    void RefreshControls();

    // A bound control starts a change: in browse state the record set is asked to edit. True when the record
    // set is then in edit or insert state, so that the control may take the input.
    bool Edit();

    // Called by the table.
    void DataChanged(const Field* field);
    void UpdateRecord();

private:
    Table& table_;
    std::vector<DataLink*> links_;
    Handler onDataChange_;
    bool skipControls_ = false;
    bool controlsBehind_ = false; // left unrefreshed by WithoutControls
};
