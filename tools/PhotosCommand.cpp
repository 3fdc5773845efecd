// photos import and export: the register's photos from and to a folder of image files, one at a time.
#include "dataset/DatabaseError.h"
#include "operations/PhotoExport.h"
#include "operations/PhotoImport.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Progress.h"
#include "tools/StoreConnection.h"

#include "dataset/Connection.h"

#include <QHash>

namespace {

// Returns the accepted --by field names joined by "|". The --by help text and both error messages
// in keyField use it, so the list users see is the same list keyField checks against.
QString keyFields()
{
    return PhotoImport::KeyFields().join(u'|');
}

// Built by one function for both import and export, so the two commands take --by with the same
// name, value name and help text.
QCommandLineOption byOption()
{
    return QCommandLineOption(QStringLiteral("by"),
                              QStringLiteral("The field whose value names the files: %1.").arg(keyFields()),
                              QStringLiteral("FIELD"));
}

// Returns the --by value, requiring it to be set and to be one of PhotoImport::KeyFields. Export
// checks against this import list too, so both commands accept exactly the same fields.
QString keyField(const CommandLine& line)
{
    // The option has no default: every run must name the field that ties file names to records.
    if (!line.IsSet(QStringLiteral("by")))
        line.Fail(QStringLiteral("--by FIELD is needed: %1").arg(keyFields()));
    const QString field = line.Value(QStringLiteral("by"));
    if (!PhotoImport::KeyFields().contains(field))
        line.Fail(QStringLiteral("--by must be one of %1, not '%2'").arg(keyFields(), field));
    return field;
}

// Prints a title with its count, then one indented line per name, as in "Files that match no
// record (2):" followed by two lines. An empty list prints nothing, so the report shows only the
// kinds that occurred.
void list(const QString& title, const QStringList& names)
{
    if (names.isEmpty())
        return;
    Console::Out(QStringLiteral("%1 (%2):").arg(title).arg(names.size()));
    // One name a line: a line feed or a tab in a file's name is shown escaped like any control character.
    for (const QString& name : names)
        Console::Out(QStringLiteral("  ") + Operation::Escaped(name));
}

// The bar appears with the first report, which brings the whole.
Operation::Progress bar(std::unique_ptr<Progress>& progress, const QString& label)
{
    // The lambda holds progress by reference, so the caller's unique_ptr must outlive every call.
    // Run declares it in the same block as the import or export call that uses the callback.
    return [&progress, label](qint64 done, qint64 total) {
        // Only the first report's total is used: once the bar exists, later totals are ignored and
        // only done moves.
        if (!progress)
            progress = std::make_unique<Progress>(label, total);
        progress->Set(done);
        return true;
    };
}

// The import subcommand checks the options, reads the folder's file list, plans against the
// register, and then either imports or only reads (--dry-run). It finishes by printing a count and
// one list per kind of skipped file.
class PhotoImportCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("import"); }
    QString Synopsis() const override { return QStringLiteral("DIR --by FIELD [--replace] [--dry-run]"); }
    QString Summary() const override { return QStringLiteral("photos from the image files named by the field"); }

private:
    QString Syntax() const override { return QStringLiteral("[options] DIR"); }
    QString Description() const override
    {
        return QStringLiteral("Every JPEG, PNG, BMP or WebP file directly in DIR whose name without its "
                              "extension equals one record's value of the --by field becomes that record's photo, "
                              "scaled down to fit the photo box (%1 x %2) with its aspect kept. Records that have "
                              "a photo keep it unless --replace. Every other file in DIR is listed with the "
                              "reason it gave no photo.")
            .arg(PhotoImport::BoxWidth)
            .arg(PhotoImport::BoxHeight);
    }
    // DIR is the one positional argument, neither fewer nor more.
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(byOption());
        line.AddOption(
            QCommandLineOption(QStringLiteral("replace"), QStringLiteral("Replace the photos records have.")));
        line.AddOption(QCommandLineOption(QStringLiteral("dry-run"),
                                          QStringLiteral("Read every picture and report, writing nothing.")));
        line.AddArgument(QStringLiteral("DIR"), QStringLiteral("the folder of image files"));
    }

    // The field is checked and the folder listed before the register is opened. A bad --by or a
    // failing folder listing is therefore reported before any connection is made.
    int Run(const CommandLine& line) override
    {
        using Kind = PhotoImport::Finding::Kind;
        const QString field = keyField(line);
        const QString folder = line.Positional().at(0);
        const bool dryRun = line.IsSet(QStringLiteral("dry-run"));
        // Declared outside both try blocks so the report after them can read it.
        PhotoImport::Result result;
        try {
            const QStringList files = PhotoImport::Files(folder);
            const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
            // This inner catch sits inside the outer try, where the connection is in scope, so an
            // engine error can be reported with the database file's name.
            try {
                const PhotoImport::Plan plan =
                    PhotoImport::MakePlan(*connection, folder, files, field, line.IsSet(QStringLiteral("replace")));
                // Destroyed at the end of this block, before the report is printed; its destructor
                // calls Finish, which ends the bar's line so the report starts on a fresh line.
                std::unique_ptr<Progress> progress;
                result =
                    dryRun ? PhotoImport::DryRun(plan, bar(progress, QStringLiteral("Reading photos")))
                           : PhotoImport::Import(*connection, plan, bar(progress, QStringLiteral("Importing photos")));
            } catch (const DatabaseError& e) {
                // The engine's text is prefixed with the database file, as "FILE: TEXT".
                throw EngineFailure(QStringLiteral("%1: %2").arg(connection->DatabaseFile(), e.Text()));
            }
        } catch (const PhotoImport::Error& e) {
            // Only NoFolder gets its own wording, "DIR: no such folder"; every other import error
            // is shown by its first value alone.
            if (e.What() == PhotoImport::Failure::NoFolder)
                throw Failure(QStringLiteral("%1: no such folder").arg(e.Value(0)));
            throw Failure(e.Value(0));
        }
        // Collects the findings of one kind in the order the result holds them. A SeveralRecords
        // finding also shows how many records share its value, e.g. "x.jpg (3 records)".
        const auto files = [&result](Kind kind) {
            QStringList names;
            for (const PhotoImport::Finding& finding : result.findings) {
                if (finding.kind != kind)
                    continue;
                names.append(kind == Kind::SeveralRecords
                                 ? QStringLiteral("%1 (%2 records)").arg(finding.file).arg(finding.records)
                                 : finding.file);
            }
            return names;
        };
        // The same count is worded as "Would import" on a dry run, since Import was not called.
        Console::Out(
            dryRun ? QStringLiteral("Would import %1 photos; nothing was written (--dry-run).").arg(result.imported)
                   : QStringLiteral("Imported %1 photos.").arg(result.imported));
        // The lists appear in this fixed order whatever order the findings came in; list skips
        // those that are empty.
        list(QStringLiteral("Files that are not JPEG, PNG, BMP or WebP"), files(Kind::NotImageType));
        list(QStringLiteral("Files that match no record"), files(Kind::NoRecord));
        list(QStringLiteral("Files that are no image"), files(Kind::NoImage));
        list(QStringLiteral("Pictures cut short or damaged"), files(Kind::Damaged));
        list(QStringLiteral("Not regular files (links, pipes, devices), never read"), files(Kind::NotRegularFile));
        list(QStringLiteral("Values that match more than one record"), files(Kind::SeveralRecords));
        list(QStringLiteral("Files for a record that another file gave a photo already"), files(Kind::Duplicate));
        list(QStringLiteral("Records that keep their photo, without --replace"), files(Kind::KeepsPhoto));
        // Returns 0 even when files were skipped: skipped files are reported, not treated as a
        // failure.
        return 0;
    }
};

// The export subcommand checks --by and --format, makes the folder, writes the files through
// PhotoExport::Export, and reports the count and the records or files that were skipped.
class PhotoExportCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("export"); }
    QString Synopsis() const override { return QStringLiteral("DIR --by FIELD [--format bmp|png|jpeg] [--replace]"); }
    QString Summary() const override { return QStringLiteral("a file for each photo, named by the field"); }

private:
    QString Syntax() const override { return QStringLiteral("[options] DIR"); }
    QString Description() const override
    {
        return QStringLiteral("Write one file into DIR for each record with a photo, named by the value of the "
                              "--by field. Values that cannot name a file are listed and skipped; an existing "
                              "file is kept unless --replace.");
    }
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(byOption());
        line.AddOption(QCommandLineOption(QStringLiteral("format"), QStringLiteral("bmp, png or jpeg (default: bmp)."),
                                          QStringLiteral("FORMAT")));
        line.AddOption(QCommandLineOption(QStringLiteral("replace"), QStringLiteral("Replace existing files.")));
        line.AddArgument(QStringLiteral("DIR"), QStringLiteral("the folder to write into; made when missing"));
    }

    int Run(const CommandLine& line) override
    {
        using Kind = PhotoExport::Finding::Kind;
        const QString field = keyField(line);
        // The format is lower-cased before lookup, so "PNG" and "png" are the same. Without
        // --format it is bmp.
        const QString format = line.IsSet(QStringLiteral("format")) ? line.Value(QStringLiteral("format")).toLower()
                                                                    : QStringLiteral("bmp");
        // "jpg" and "jpeg" both map to Jpeg, so either spelling gives the same output.
        const QHash<QString, PhotoExport::Format> formats{{QStringLiteral("bmp"), PhotoExport::Format::Bitmap},
                                                          {QStringLiteral("png"), PhotoExport::Format::Png},
                                                          {QStringLiteral("jpeg"), PhotoExport::Format::Jpeg},
                                                          {QStringLiteral("jpg"), PhotoExport::Format::Jpeg}};
        // The default "bmp" is always in the table, so this fails only for a --format that was
        // given. The message quotes the value as typed, not lower-cased.
        if (!formats.contains(format))
            line.Fail(QStringLiteral("--format must be bmp, png or jpeg, not '%1'")
                          .arg(line.Value(QStringLiteral("format"))));
        const QString folder = line.Positional().at(0);
        PhotoExport::Result result;
        try {
            // The folder is made before the register is opened, so a folder that cannot be made
            // fails without opening a connection.
            PhotoExport::MakeFolder(folder);
            const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
            try {
                std::unique_ptr<Progress> progress;
                result = PhotoExport::Export(*connection, folder, field, formats.value(format),
                                             line.IsSet(QStringLiteral("replace")),
                                             bar(progress, QStringLiteral("Exporting photos")));
            } catch (const DatabaseError& e) {
                throw EngineFailure(QStringLiteral("%1: %2").arg(connection->DatabaseFile(), e.Text()));
            }
        } catch (const PhotoExport::Error& e) {
            // Each known failure becomes a Failure with its own wording; UnknownField breaks out
            // of the switch so the rethrow below passes the original error on unchanged.
            switch (e.What()) {
            case PhotoExport::Failure::CannotMakeFolder:
                throw Failure(QStringLiteral("%1: cannot make the folder").arg(e.Value(0)));
            case PhotoExport::Failure::CannotWrite:
                throw Failure(QStringLiteral("%1: %2").arg(e.Value(0), e.Value(1)));
            case PhotoExport::Failure::CannotRename:
                throw Failure(QStringLiteral("%1: cannot write the file").arg(e.Value(0)));
            case PhotoExport::Failure::UnknownField:
                break;
            }
            // Rethrows the caught PhotoExport::Error itself, not a copy of another type.
            throw;
        }
        // Formats one line per finding of the kind asked for. For example, record 12 whose value
        // cannot name a file gives "record 12: 'V'", where V is the value as Operation::Shown
        // renders it. FileKept rows show only the file.
        const auto rows = [&result](Kind kind) {
            QStringList rows;
            for (const PhotoExport::Finding& f : result.findings) {
                if (f.kind != kind)
                    continue;
                switch (kind) {
                case Kind::CannotNameFile:
                    rows.append(QStringLiteral("record %1: '%2'").arg(f.record).arg(Operation::Shown(f.value)));
                    break;
                case Kind::SharedValue:
                    rows.append(QStringLiteral("record %1: %2").arg(f.record).arg(f.file));
                    break;
                case Kind::FileKept:
                    rows.append(f.file);
                    break;
                case Kind::Unreadable:
                    rows.append(QStringLiteral("record %1: %2").arg(f.record).arg(f.text));
                    break;
                }
            }
            return rows;
        };
        // Reports result.folder, the folder as Export returns it, not the argument as typed.
        Console::Out(QStringLiteral("Exported %1 photos to %2.").arg(result.exported).arg(result.folder));
        list(QStringLiteral("Values that cannot name a file"), rows(Kind::CannotNameFile));
        list(QStringLiteral("Values shared by more than one record"), rows(Kind::SharedValue));
        list(QStringLiteral("Files kept (no --replace)"), rows(Kind::FileKept));
        list(QStringLiteral("Photos that cannot be read"), rows(Kind::Unreadable));
        return 0;
    }
};

// The "photos" group, which dispatches to its two subcommands, import and export, added in that
// order.
class PhotosCommand : public CommandGroup
{
public:
    PhotosCommand()
    {
        Add(std::make_unique<PhotoImportCommand>());
        Add(std::make_unique<PhotoExportCommand>());
    }
    QString Name() const override { return QStringLiteral("photos"); }
    QString Synopsis() const override { return QStringLiteral("import|export DIR --by FIELD"); }
    QString Summary() const override { return QStringLiteral("photos from and to a folder of image files"); }

private:
    QString Introduction() const override
    {
        return QStringLiteral("Photos from and to a folder of image files named by a field's value.");
    }
};

} // namespace

// The only way other files reach these commands; every class above is in an anonymous namespace.
std::unique_ptr<Command> MakePhotosCommand()
{
    return std::make_unique<PhotosCommand>();
}
