// backup: consistent copies of both databases into a new folder. File-only by nature.
#include "operations/Backup.h"
#include "tools/BackupFailure.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Progress.h"

namespace {

class BackupCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("backup"); }
    QString Synopsis() const override { return QStringLiteral("DIR"); }
    QString Summary() const override { return QStringLiteral("copy both databases into a new folder in DIR"); }

private:
    QString Syntax() const override { return QStringLiteral("DIR"); }
    QString Description() const override
    {
        return QStringLiteral("Copy both databases into a new owner-only folder DIR/kelvo-YYYYMMDD-HHMMSS and "
                              "check the copies; prints that folder. DIR must be an existing folder: it is never "
                              "made, so a drive that is not mounted is refused. Safe while Kelvo is running.");
    }
    // Exactly one positional argument, DIR.
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("DIR"), QStringLiteral("the existing folder where the backup folder is made"));
    }

    int Run(const CommandLine& line) override
    {
        // Set only when Make returns, so nothing is printed after a failure.
        QString folder;
        try {
            // The bar appears with the first report, which brings the whole (in bytes of the sources).
            std::unique_ptr<Progress> progress;
            folder = Backup::Make(line.Positional().at(0), [&progress](qint64 done, qint64 total) {
                if (!progress)
                    progress = std::make_unique<Progress>(QStringLiteral("Backing up"), total);
                progress->Set(done);
                return true;
            });
        } catch (const Backup::Error& e) {
            // Uses the backup wording of the server case (`false`) in the message.
            throw Failure(BackupFailureText(e, false));
        }
        Console::Out(folder);
        return 0;
    }
};

} // namespace

// Gives ownership of a new backup command to the caller.
std::unique_ptr<Command> MakeBackupCommand()
{
    return std::make_unique<BackupCommand>();
}
