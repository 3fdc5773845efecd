// restore: a backup's databases in place of the data folder's. File-only by nature.
#include "operations/Backup.h"
#include "tools/BackupFailure.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"

#include <QDir>

namespace {

// The restore command hands its folder to Backup::RestoreKeeping and reports which databases were
// restored and where the replaced files were kept.
class RestoreCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("restore"); }
    QString Synopsis() const override { return QStringLiteral("FOLDER"); }
    QString Summary() const override
    {
        return QStringLiteral("put a backup's databases in place of the data folder's");
    }

private:
    QString Syntax() const override { return QStringLiteral("FOLDER"); }
    QString Description() const override
    {
        return QStringLiteral("Put the databases of a backup folder in place of the data folder's, after checking "
                              "them. The replaced files are kept beside them with .before-restore-YYYYMMDD-HHMMSS "
                              "added to their names, never over an earlier kept copy; the kept files are "
                              "named. Refused while Kelvo is running on the data folder.");
    }
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("FOLDER"), QStringLiteral("a folder that kelvo-admin backup made"));
    }

    int Run(const CommandLine& line) override
    {
        const QString folder = line.Positional().at(0);
        QStringList kept;
        try {
            // Returns the names of the files that were moved aside. Any Backup::Error becomes a
            // Failure worded by BackupFailureText.
            kept = Backup::RestoreKeeping(folder);
        } catch (const Backup::Error& e) {
            throw Failure(BackupFailureText(e, true));
        }
        // The first two names are the two databases the message reports.
        const QStringList names = Backup::Names();
        const QString restored =
            QStringLiteral("Restored %1 and %2 from %3").arg(names[0], names[1], QDir(folder).absolutePath());
        // An empty list means the data folder had none of the files, so nothing was replaced.
        if (kept.isEmpty()) {
            Console::Out(restored + QStringLiteral("; there were no files to replace."));
        } else {
            // The last name is taken off so the names read as a sentence: three kept files a, b
            // and c give "a, b and c", and one gives just "a".
            const QString last = kept.takeLast();
            Console::Out(QStringLiteral("%1; the replaced files are kept as %2.")
                             .arg(restored, kept.isEmpty()
                                                ? last
                                                : kept.join(QLatin1String(", ")) + QStringLiteral(" and ") + last));
        }
        return 0;
    }
};

} // namespace

std::unique_ptr<Command> MakeRestoreCommand()
{
    return std::make_unique<RestoreCommand>();
}
