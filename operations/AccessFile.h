#pragma once

#include "operations/Operation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

// One table's rows, in the file's order: what a migration reads, from an Access file or from a test's rows.
class TableReader
{
public:
    enum class Kind { Text, Binary, Other };
    struct Column
    {
        QString name;
        Kind kind;
        int size; // characters for text, as the table defines it
    };

    virtual ~TableReader() = default;
    virtual const QList<Column>& Columns() const = 0;
    // As the table's definition counts them.
    virtual qint64 RowCount() const = 0;
    // Moves to the next row; false after the last.
    virtual bool Next() = 0;
    // The current row's value: a null text and an empty one alike are empty; bytes are read whole.
    virtual QString Text(int column) = 0;
    virtual QByteArray Bytes(int column) = 0;
};

// An Access file (Jet 3 or 4, ACE) opened for reading with libmdb; nothing else includes its header.
class AccessFile
{
public:
    // Values: the file's path; for MissingTable also the table's name.
    enum class Failure { NotAccess, Damaged, MissingTable };
    using Error = Operation::Error<Failure>;

    // Throws Error NotAccess for a file that does not begin as an Access file, Damaged for one libmdb cannot open
    // or that is not whole pages.
    explicit AccessFile(const QString& path);
    ~AccessFile();
    AccessFile(const AccessFile&) = delete;
    AccessFile& operator=(const AccessFile&) = delete;

    QString Path() const { return path_; }

    // The table's reader, valid while this file is; Next() throws Error Damaged when the rows end before the
    // table's count of them or a photo cannot be read whole. Throws Error MissingTable.
    std::unique_ptr<TableReader> Table(const QString& name);

    struct Handle;

private:
    QString path_;
    std::unique_ptr<Handle> handle_;
};
