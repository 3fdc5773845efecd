/*
 * Connects a table to its bound controls. The source registers itself with the table and keeps its
 * links in attach order, and each link holds a pointer back, cleared by whichever side is
 * destroyed first. The table's notifications reach the controls through a copy of the link list
 * and then reach the handler. WithoutControls only marks the controls as behind, until
 * RefreshControls or the next notification refreshes them.
 */
#include "dataset/DataSource.h"

#include "dataset/Table.h"

#include <algorithm>

DataSource::DataSource(Table& table) : table_(table)
{
    table_.SetDataSource(this);
}

DataLink::~DataLink()
{
    if (source_)
        source_->Detach(this);
}

DataSource::~DataSource()
{
    for (DataLink* link : links_)
        link->source_ = nullptr;
    if (table_.GetDataSource() == this)
        table_.SetDataSource(nullptr);
}

void DataSource::Attach(DataLink* link)
{
    // A link belongs to one source at a time.
    if (link->source_)
        link->source_->Detach(link);
    link->source_ = this;
    links_.push_back(link);
}

void DataSource::Detach(DataLink* link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    link->source_ = nullptr;
}

bool DataSource::Edit()
{
    // Insert or edit state is left as it is.
    if (table_.State() == DataSetState::Browse)
        table_.Edit();
    return table_.Editing();
}

void DataSource::WithoutControls(const std::function<void()>& operation)
{
    struct Restore
    {
        bool& flag;
        bool before;
        ~Restore() { flag = before; }
    } restore{skipControls_, skipControls_};
    skipControls_ = controlsBehind_ = true;
    operation();
}

void DataSource::RefreshControls()
{
    if (!controlsBehind_)
        return;
    controlsBehind_ = false;
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links)
        link->RecordChanged(nullptr);
}

void DataSource::DataChanged(const Field* field)
{
    if (skipControls_) {
        controlsBehind_ = true;
    } else {
        controlsBehind_ = false;
        // A copy: a control may detach while it refreshes.
        const std::vector<DataLink*> links = links_;
        for (DataLink* link : links)
            link->RecordChanged(field);
    }
    if (onDataChange_)
        onDataChange_(field);
}

void DataSource::UpdateRecord()
{
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links) {
        if (!table_.Editing())
            return; // the change was cancelled by a handler on the way
        link->UpdateData();
    }
}
