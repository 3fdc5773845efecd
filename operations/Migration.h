#pragma once

#include "operations/Operation.h"

#include <QList>
#include <QString>
#include <QStringList>

class TableReader;

// The earlier Windows program's register and accounts (Kelvo.mdb and Password.mdb, Access files) made into a new
// data folder: written into a folder beside it and moved into place only when complete.
namespace Migration {

// Values, in order: MissingFile, NotAccess, Damaged: the file; MissingTable: the file, the table; MissingField:
// the table, the field; DataFolderExists: the data folder; CannotWrite: the path, the system's or engine's text;
// NoReader: the Access reader's path (AccessFile::ReaderProgram), the system's text.
enum class Failure {
    MissingFile,
    NotAccess,
    Damaged,
    MissingTable,
    MissingField,
    DataFolderExists,
    CannotWrite,
    NoReader
};
using Error = Operation::Error<Failure>;

// A text longer than its field, cut to the field's size; `record` counts from 1 in the file's order, as the new
// register's Id does.
struct Cut
{
    qint64 record;
    QString field;
    qsizetype length; // before the cut
};

// A text with a character no outside value may bring (Schema::ForbiddenCharacter: a control or invisible one),
// left out: in the register the field stays empty, in the accounts the whole account stays out. `record` counts
// from 1 in its table's order.
struct Forbidden
{
    QString table;
    qint64 record;
    QString field;
    char32_t character;
};

struct Report
{
    qint64 records = 0;
    qint64 photosKept = 0;        // a bitmap file, or one after the graphic header, as it was
    qint64 photosConverted = 0;   // another picture, now a bitmap file
    QList<qint64> photosListed;   // content that is no picture, kept byte for byte
    QList<qint64> photosTooLarge; // over PhotoFormat::LargestPhoto, as stored or as converted: left out
    QList<Cut> cuts;
    QList<Forbidden> forbidden;
    QStringList columnsLeftOut; // of the register's table, in the file's order
    qint64 accounts = 0;        // migrated
};

struct Options
{
    bool dryRun = false;      // read everything, write nothing
    bool costlyHashes = true; // false: the lowest hashing cost, for tests
    QStringList sources;      // the files read, as the trail's entry names them (MigrateFolder gives its two)
};

// The records of `records` (table Kelvo) and the accounts of `accounts` (table Userinfo) into a new data folder
// at `dataFolder`. Progress counts rows of both tables. Throws Error, Operation::Stopped; whatever fails leaves no
// data folder and nothing beside it, and what an earlier migration that was killed left beside it is removed.
Report Migrate(TableReader& records, TableReader& accounts, const QString& dataFolder, const Options& options,
               const Operation::Progress& progress = {});

// The same from the two files in `folder`.
Report MigrateFolder(const QString& folder, const QString& dataFolder, const Options& options,
                     const Operation::Progress& progress = {});

} // namespace Migration
