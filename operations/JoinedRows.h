#pragma once

#include "dataset/Connection.h"

#include <QChar>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// Every record's text fields in the order they were added, then its permit's 有效期限 (2027-07-31, empty when no
// date was set) and 狀態 (有效 or 註銷, empty for a record without a permit number), joined in the engine: one value a
// row crosses the driver instead of eleven, which halves an export's time. A row whose values themselves hold the
// separator is told apart by its count of separators, and read again value by value. Unless asked for whole, the
// identity number comes masked (Privacy::MaskedId), in text() as in values(): an export names nobody's number.
class JoinedRows
{
public:
    // Throws DatabaseError.
    JoinedRows(const Connection& connection, QChar separator, bool whole);

    // The columns' names, in their order: an export's header.
    static const QStringList& Names();

    bool next();
    qint64 id() const;
    // The row's values joined by the separator, as the engine gave them; a null as an empty text.
    const QString& text() const { return text_; }
    // Whether text() splits back into exactly the row's values.
    bool splits() const;
    // The row's values, read again. Throws DatabaseError, or Vanished when the record is gone.
    QStringList values();

    struct Vanished
    {
        qint64 id;
    };

private:
    void maskText();

    QSqlQuery rows_;
    QSqlQuery values_;
    QChar separator_;
    bool whole_;
    QString text_;
};

// The trail's entry of an export written whole: its format ("csv", "xlsx"), how many records, where to (the path
// as given, or "standard output") and whether identity numbers went out whole ("full"). Never a value.
void RecordExport(const QString& format, qint64 records, const QString& target, bool whole);
