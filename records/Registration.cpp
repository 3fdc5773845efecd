/*
 * Builds the register's field list once, in a function-local static vector that every caller
 * shares by reference, and lets a Table declare those fields in that same order. Fields() is the
 * single source of the list; DeclareFields only walks it and adds each entry.
 */
#include "records/Registration.h"

#include "dataset/Table.h"

namespace Registration {

const std::vector<FieldDef>& Fields()
{
    // Built on the first call and kept for the program's life. The photo entry is the only Blob
    // and the only one naming a second table, PhotoTable; every other entry is Text with an empty
    // last member.
    static const std::vector<FieldDef> fields = {
        {QStringLiteral("ADOTable1DSDesigner"), QStringLiteral("車牌號碼"), FieldKind::Text, 30, 14, {}},
        {QStringLiteral("ADOTable1DSDesigner2"), QStringLiteral("停車證號"), FieldKind::Text, 30, 13, {}},
        {QStringLiteral("ADOTable1DSDesigner3"), QStringLiteral("身分證字號"), FieldKind::Text, 30, 17, {}},
        {QStringLiteral("ADOTable1DSDesigner4"), QStringLiteral("姓名"), FieldKind::Text, 20, 11, {}},
        {QStringLiteral("ADOTable1DSDesigner5"), QStringLiteral("科系"), FieldKind::Text, 20, 10, {}},
        {QStringLiteral("ADOTable1DSDesigner6"), QStringLiteral("班級"), FieldKind::Text, 20, 11, {}},
        {QStringLiteral("ADOTable1DSDesigner7"), QStringLiteral("學號"), FieldKind::Text, 30, 20, {}},
        {QStringLiteral("ADOTable1DSDesigner8"), QStringLiteral("住址"), FieldKind::Text, 60, 42, {}},
        {QStringLiteral("ADOTable1DSDesigner9"), QStringLiteral("聯絡電話 (手機)"), FieldKind::Text, 30, 22, {}},
        {QStringLiteral("ADOTable1DSDesigner10"), QStringLiteral("聯絡電話 (宅)"), FieldKind::Text, 30, 27, {}},
        {QStringLiteral("ADOTable1DSDesigner11"), PhotoField, FieldKind::Blob, 0, 12, PhotoTable},
        {QStringLiteral("ADOTable1DSDesigner12"), QStringLiteral("部別"), FieldKind::Text, 20, 19, {}},
    };
    return fields;
}

void DeclareFields(Table& table)
{
    // Fields are added in vector order, so reordering the list reorders the record set's fields.
    for (const FieldDef& def : Fields())
        table.AddField(def);
}

} // namespace Registration
