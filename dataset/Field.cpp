/*
 * Field reads and writes the current row's value through its Table by column index, and counts
 * text in code points, so that a surrogate pair is one character.
 */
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
    // A size counts characters: a pair of surrogates is one.
    qsizetype at = 0;
    // Steps over `size` code points: "a𠮷b" cut to 2 stops at index 3, keeping "a𠮷"; a lone
    // surrogate counts as one.
    for (int characters = 0; at < text.size() && characters < size; ++characters)
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
    return text.left(at);
}

int Field::Characters(const QString& text)
{
    int characters = 0;
    for (qsizetype at = 0; at < text.size(); ++characters)
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
    return characters;
}
