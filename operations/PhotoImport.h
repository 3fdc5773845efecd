#pragma once

#include "operations/Operation.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

class Connection;
class QIODevice;

// Photos from a folder of image files, each named by one record's value of a key field.
namespace PhotoImport {

// The record window's photo box: imported pictures are scaled down to fit it.
constexpr int BoxWidth = 193;
constexpr int BoxHeight = 201;

// The fields whose values can name the files.
const QStringList& KeyFields();

enum class Failure {
    NoFolder,     // the folder
    UnknownField, // the field
    CannotEncode, // the photo format's text
};
using Error = Operation::Error<Failure>;

// A file that gives no photo, and why.
struct Finding
{
    enum class Kind {
        NoRecord,       // its name matches no record
        SeveralRecords, // its name matches `records` records
        KeepsPhoto,     // its record has a photo, and replacing was not asked for
        NoImage,        // it cannot be read as a picture
        Duplicate,      // another file gave its record a photo already
        NotImageType,   // its name ends in none of the extensions of ImageFiles
        NotRegularFile, // a symbolic link, a pipe, a device or a folder: never opened, never read
        Damaged,        // a picture cut short: its reader would show grey, or nothing, where the rest was
    };
    Kind kind;
    QString file;
    qsizetype records = 0;
    QString other{}; // Duplicate in a plan whose headers were read: the file that gives the record its photo
};

// A file whose name matches one record that will take a photo from it.
struct Match
{
    qsizetype index; // among the plan's files
    QString file;
    qint64 record;
};

struct Plan
{
    QString folder;
    QStringList files; // the files given to MakePlan
    std::vector<Match> matches;
    std::vector<Finding> findings; // not an image type, no record, several records, keeps its photo; in the files'
                                   // order
};

struct Result
{
    qint64 imported = 0;
    std::vector<Finding> findings; // the plan's, then no regular file or no image, then duplicate, in the files'
                                   // order
    QStringList importedFiles;     // the files that gave a photo: with the findings, every file of the plan once
};

// The image files in `folder` (JPEG, PNG, BMP, WebP); throws Error(NoFolder) when it is missing.
QStringList ImageFiles(const QString& folder);

// Every file directly in `folder`, hidden ones, pipes and devices too, by name: what a report accounts for one by
// one. Throws Error(NoFolder) when it is missing.
QStringList Files(const QString& folder);

// Which of `files` match a record by `field`; a file that is no image by its name is a NotImageType finding. Reads the
// register; throws DatabaseError, Error(UnknownField).
Plan MakePlan(Connection& connection, const QString& folder, const QStringList& files, const QString& field,
              bool replace);

// The plan as a window shows it before the import: each match's header read (regular files only, never waiting),
// so that a file no reader takes (NoImage, NotRegularFile) and a record's files after its first readable one
// (Duplicate, naming that one) leave the matches and join the findings, which stay in the files' order. Progress in
// matches.
void ReadHeaders(Plan& plan, const Operation::Progress& progress = {});

// Reads, scales and stores each match's picture, regular files only; progress in files of the plan. One
// transaction, as the CSV import: a stop (Operation::Stopped), a failure or the process killed leaves every photo
// as it was. Throws DatabaseError, Error(CannotEncode).
Result Import(Connection& connection, const Plan& plan, const Operation::Progress& progress = {});

// What Import would do, writing nothing: reads and encodes each match's picture, so that files that are no
// image and duplicates are found as well. Throws Error(CannotEncode).
Result DryRun(const Plan& plan, const Operation::Progress& progress = {});

// The picture at `path` as it is stored: fitted into the photo box, never scaled up, see-through parts white.
// Null when the file is no picture, no regular file, or a picture cut short (which sets *cut, when given).
QImage ReadScaled(const QString& path, bool* cut = nullptr);
// The same from an open device.
QImage ReadScaled(QIODevice& device, bool* cut = nullptr);

} // namespace PhotoImport
