// migrate: the earlier Windows program's Access files made into a new data folder.
#include "operations/Migration.h"
#include "schema/DataFolder.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Errors.h"
#include "tools/Progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

namespace {

// Value(0) and Value(1) name the file, table, field or reason of each Migration::Failure kind; a
// kind not handled falls back to the exception's what() text.
QString describe(const Migration::Error& e)
{
    using Migration::Failure;
    switch (e.What()) {
    case Failure::MissingFile:
        return QStringLiteral("%1: no such file; FOLDER must hold the earlier program's Kelvo.mdb and Password.mdb")
            .arg(e.Value(0));
    case Failure::NotAccess:
        return QStringLiteral("%1 is not an Access file").arg(e.Value(0));
    case Failure::Damaged:
        return QStringLiteral("%1 is damaged: it cannot be read to its end").arg(e.Value(0));
    case Failure::MissingTable:
        return QStringLiteral("%1 has no table %2").arg(e.Value(0), e.Value(1));
    case Failure::MissingField:
        return QStringLiteral("table %1 has no field %2").arg(e.Value(0), e.Value(1));
    case Failure::DataFolderExists:
        return QStringLiteral("%1 already exists; migrate makes a new data folder, so move that one aside first")
            .arg(e.Value(0));
    case Failure::CannotWrite:
        return QStringLiteral("%1: %2").arg(e.Value(0), e.Value(1));
    case Failure::NoReader:
        return QStringLiteral("cannot start the Access reader %1: %2; reinstall Kelvo").arg(e.Value(0), e.Value(1));
    }
    return QString::fromUtf8(e.what());
}

// E.g. ids {4, 17} give "4, 17"; an empty list gives an empty string, so callers check isEmpty
// before adding the record list.
QString records(const QList<qint64>& ids)
{
    QStringList numbers;
    for (qint64 id : ids)
        numbers << QString::number(id);
    return numbers.join(QStringLiteral(", "));
}

// The manual beside the program, as init copies it; a migration without it is complete all the same.
void copyHelpFile()
{
    const QString source =
        QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KELVO_HELP_RELATIVE)));
    const QString target = DataFolder::HelpFile();
    // Nothing happens when there is no source file or a target already exists, so an existing help
    // file is never overwritten.
    if (!QFileInfo(source).isFile() || QFileInfo::exists(target))
        return;
    // The copy is made owner read and write only; only a failed copy warns.
    if (QFile::copy(source, target))
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    else
        Console::Err(QStringLiteral("Warning: could not copy the help file to %1").arg(target));
}

// Prints the report in a fixed order; dryRun changes the opening verb and adds two closing lines.
void printReport(const Migration::Report& report, const QString& folder, bool dryRun)
{
    Console::Out(QStringLiteral("%1 %2 records and %3 accounts from %4 into %5.")
                     .arg(dryRun ? QStringLiteral("Would migrate") : QStringLiteral("Migrated"))
                     .arg(report.records)
                     .arg(report.accounts)
                     .arg(folder, DataFolder::Path()));
    Console::Out(QStringLiteral("Photos: %1 kept, %2 converted to bitmap files, %3 that are no picture kept as they "
                                "are%4.")
                     .arg(report.photosKept)
                     .arg(report.photosConverted)
                     .arg(report.photosListed.size())
                     .arg(report.photosListed.isEmpty()
                              ? QString()
                              : QStringLiteral(" (records %1)").arg(records(report.photosListed))));
    // LargestPhoto is in bytes, and the integer division rounds down to whole megabytes.
    Console::Out(QStringLiteral("Photos over %1 MB left out: %2%3")
                     .arg(PhotoFormat::LargestPhoto / (1024 * 1024))
                     .arg(report.photosTooLarge.size())
                     .arg(report.photosTooLarge.isEmpty()
                              ? QString()
                              : QStringLiteral(" (records %1)").arg(records(report.photosTooLarge))));
    Console::Out(
        QStringLiteral("Texts with a control or invisible character, left out: %1").arg(report.forbidden.size()));
    for (const Migration::Forbidden& f : report.forbidden) {
        // The table decides the outcome: a forbidden character in an account leaves the whole
        // account out, one in a record only empties that field.
        const bool account = f.table == Schema::AccountTable;
        Console::Out(
            QStringLiteral("  %1 %2, %3: %4, %5")
                .arg(account ? QStringLiteral("account") : QStringLiteral("record"))
                .arg(f.record)
                .arg(f.field, Schema::CharacterCode(f.character),
                     account ? QStringLiteral("the account left out") : QStringLiteral("the field left empty")));
    }
    Console::Out(QStringLiteral("Texts cut to their field's size: %1").arg(report.cuts.size()));
    for (const Migration::Cut& cut : report.cuts)
        Console::Out(QStringLiteral("  record %1, %2: %3 characters, cut to the field's size")
                         .arg(cut.record)
                         .arg(cut.field)
                         .arg(cut.length));
    Console::Out(QStringLiteral("Columns left out: %1")
                     .arg(report.columnsLeftOut.isEmpty() ? QStringLiteral("none")
                                                          : report.columnsLeftOut.join(QStringLiteral(", "))));
    // Only a dry run goes on to the closing notes.
    if (!dryRun)
        return;
    Console::Out(QStringLiteral("Dry run: nothing was written."));
    // The existing data folder is only reported here, since the real run refuses it.
    if (QFileInfo::exists(DataFolder::Path()))
        Console::Out(QStringLiteral("%1 already exists: move it aside before migrating.").arg(DataFolder::Path()));
}

class MigrateCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("migrate"); }
    QString Synopsis() const override { return QStringLiteral("FOLDER [--dry-run]"); }
    QString Summary() const override
    {
        return QStringLiteral("make the data folder from the earlier program's Kelvo.mdb and Password.mdb");
    }

protected:
    QString Syntax() const override { return QStringLiteral("[options] FOLDER"); }
    QString Description() const override
    {
        return QStringLiteral(
                   "Make the data folder %1 from the earlier Windows program's Access files in FOLDER: every record "
                   "of Kelvo.mdb with its photo, and every account of Password.mdb, its password kept only as a "
                   "hash. Texts longer than their field are cut to its size; photos that are neither a bitmap nor "
                   "another picture are kept as they are and listed; a text with a control or invisible character "
                   "and a photo over %2 MB are left out and listed. A damaged file is refused whole. Everything is "
                   "written into a new folder "
                   "beside the data folder and moved into place when complete; an existing data folder is refused. "
                   "A register on a server follows with server connect and server push.")
            .arg(DataFolder::Path())
            .arg(PhotoFormat::LargestPhoto / (1024 * 1024));
    }
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(QStringLiteral("dry-run"),
                                          QStringLiteral("read both files whole and report, writing nothing")));
        line.AddArgument(QStringLiteral("FOLDER"), QStringLiteral("the folder holding Kelvo.mdb and Password.mdb"));
    }
    int Run(const CommandLine& line) override
    {
        const QString folder = line.Positional().at(0);
        Migration::Options options;
        options.dryRun = line.IsSet(QStringLiteral("dry-run"));
        // The bar is made on the first callback, the first time the total is known; a run that
        // never calls back shows no bar.
        std::optional<Progress> bar;
        const auto progress = [&](qint64 done, qint64 total) {
            if (!bar)
                bar.emplace(QStringLiteral("Migrating"), total);
            bar->Set(done);
            // Returning true lets the migration carry on.
            return true;
        };
        Migration::Report report;
        try {
            report = Migration::MigrateFolder(folder, DataFolder::Path(), options, progress);
        } catch (const Migration::Error& e) {
            // DataFolderExists means nothing was touched, and a dry run writes nothing; only other
            // failures of a real run get "; nothing was written" appended.
            const bool untouched = e.What() == Migration::Failure::DataFolderExists;
            throw Failure(describe(e) +
                          (untouched || options.dryRun ? QString() : QStringLiteral("; nothing was written")));
        }
        // Finish is called only when a bar was made.
        if (bar)
            bar->Finish();
        // A real run copies the help file after MigrateFolder returns; a dry run skips it.
        if (!options.dryRun)
            copyHelpFile();
        // The report is printed for dry and real runs alike, after the bar has finished.
        printReport(report, folder, options.dryRun);
        return 0;
    }
};

} // namespace

std::unique_ptr<Command> MakeMigrateCommand()
{
    return std::make_unique<MigrateCommand>();
}
