#include "dataset/Field.h"

#include "dataset/Table.h"

QVariant Field::Value() const
{
    return table_->CurrentValue(index_);
}

void Field::SetValue(const QVariant& value)
{
    table_->WriteField(index_, value);
}

QString Field::CutToSize(const QString& text, int size)
{
    if (size <= 0 || text.size() <= size)
        return text;
    int cut = size;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}
