#pragma once

#include "print/PagedDocument.h"
#include "schema/RecordReader.h"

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

protected:
    RecordDocument(Connection& connection, Selection selection, bool withPhotos)
        : reader_(connection, std::move(selection), withPhotos)
    {
    }

    RecordReader reader_;
};
