#pragma once

#include "dataset/Connection.h"

#include <QChar>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// Every record's text fields in the order they were added, joined in the engine: one value a row crosses the
// driver instead of eleven, which halves an export's time. A row whose values themselves hold the separator is
// told apart by its count of separators, and read again value by value.
class JoinedRows
{
public:
    // Throws DatabaseError.
    JoinedRows(const Connection& connection, QChar separator);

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
    QSqlQuery rows_;
    QSqlQuery values_;
    QChar separator_;
    QString text_;
};
