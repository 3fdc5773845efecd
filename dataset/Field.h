#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class Table;

enum class FieldKind { Text, Blob };

// A persistent field as the window declares it; checked against the table when the record set opens.
struct FieldDef
{
    QString component; // "ADOTable1DSDesigner"
    QString name;      // the column's name, "車牌號碼"
    FieldKind kind = FieldKind::Text;
    int size = 0;         // characters, for text
    int displayWidth = 0; // the grid column's width in characters
    QString sideTable;    // blobs live apart, in (Id, name) of this table
};

// One field of the current row of a Table.
class Field
{
public:
    Field(Table& table, int index, FieldDef def) : table_(&table), index_(index), def_(std::move(def)) {}

    const QString& FieldName() const { return def_.name; }
    const QString& Name() const { return def_.component; }
    FieldKind Kind() const { return def_.kind; }
    int Size() const { return def_.size; }
    int DisplayWidth() const { return def_.displayWidth; }
    int Index() const { return index_; }
    const FieldDef& Def() const { return def_; }

    // The current row's value; a blob is read from the database only when asked for.
    QVariant Value() const;
    QString AsString() const { return Value().toString(); }
    QByteArray AsBytes() const { return Value().toByteArray(); }
    bool IsNull() const { return Value().isNull(); }

    // Writes into the pending change: text is cut to the field's size, an empty value clears the field.
    void SetValue(const QVariant& value);
    void SetAsString(const QString& text) { SetValue(text); }
    void Clear() { SetValue(QVariant()); }

    // Text cut to `size` characters (code points: a character beyond the BMP, such as 𠮷, counts one).
    static QString CutToSize(const QString& text, int size);
    // How many characters a text holds, as a size counts them.
    static int Characters(const QString& text);

private:
    Table* table_;
    int index_;
    FieldDef def_;
};
