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
    // The current row's value: a null text and an empty one alike are empty; bytes are read whole, or up to the
    // reader's limit and one byte more.
    virtual QString Text(int column) = 0;
    virtual QByteArray Bytes(int column) = 0;
};

// An Access file (Jet 3 or 4, ACE) read with libmdb in the helper kelvo-access-reader, a process of its own
// (operations/AccessReader.h): whatever a damaged file does to libmdb there is only "this file is damaged" here.
class AccessFile
{
public:
    // Values: the file's path; for MissingTable also the table's name; for NoReader the helper's path and the
    // system's text.
    enum class Failure { NotAccess, Damaged, MissingTable, NoReader };
    using Error = Operation::Error<Failure>;

    // Throws Error NotAccess for a file that does not begin as an Access file, Damaged for one that is not whole
    // pages. Reads only the file's first bytes.
    explicit AccessFile(const QString& path);
    ~AccessFile();
    AccessFile(const AccessFile&) = delete;
    AccessFile& operator=(const AccessFile&) = delete;

    QString Path() const { return path_; }

    // The table's rows as the helper reads them, streamed; a binary value longer than `largestBinary` comes as
    // its first largestBinary + 1 bytes, and the helper reads no more of it. Throws Error MissingTable, NoReader,
    // Damaged; Next() throws Error Damaged when the helper crashes, warns, stalls, sends a frame out of bounds or
    // ends before the table's count of rows, and only after it has ended well does it return false.
    std::unique_ptr<TableReader> Table(const QString& name, qint64 largestBinary);

    // The helper beside the running program, as the package installs it.
    static QString ReaderProgram();
    // The rows of frames as the helper sends them, for the fuzz target and the tests.
    static std::unique_ptr<TableReader> FromFrames(const QByteArray& frames, const QString& path, qint64 largestBinary);

private:
    QString path_;
};
