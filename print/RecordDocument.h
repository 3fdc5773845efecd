#pragma once

#include "print/PagedDocument.h"
#include "schema/RecordReader.h"

#include <algorithm>

// A document over the register's records: painted in order, its pages read the records in one pass.
class RecordDocument : public PagedDocument
{
public:
    void Recount() override { reader_.Recount(); }
    void BeginSequence() override { reader_.SetSequential(true); }
    void EndSequence() override
    {
        reader_.Finish();
        reader_.SetSequential(false);
    }
    int RecordsOn(int from, int to) override
    {
        return std::clamp(reader_.Count() - from * PerPage(), 0, (to - from + 1) * PerPage());
    }

protected:
    RecordDocument(Connection& connection, Selection selection, bool withPhotos)
        : reader_(connection, std::move(selection), withPhotos)
    {
    }

    // Records a page holds, but the last.
    virtual int PerPage() const = 0;

    RecordReader reader_;
};
