// gate-copy: writes a gate desk's data folder, with nothing private in it.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/GateCopy.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QDir>

namespace {

// A stateless command registered as gate-copy; each run opens both stores afresh and writes
// through GateCopy::Write.
class GateCopyCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("gate-copy"); }
    QString Synopsis() const override { return QStringLiteral("FOLDER"); }
    QString Summary() const override
    {
        return QStringLiteral("write a gate desk's data folder, without the private fields");
    }

private:
    QString Syntax() const override { return QStringLiteral("FOLDER"); }
    QString Description() const override
    {
        return QStringLiteral(
                   "Write into FOLDER (made owner-only when missing) a gate desk's Kelvo.mdb and Password.mdb, from "
                   "the register and the accounts in use (the files' or the server's): every record with what the "
                   "lookup shows, its photo, its permits and the settings; the identity number, the address and the "
                   "telephones left empty; the accounts of role %1 alone. Run it again to bring the copy up to date: "
                   "each file is written aside and renamed over the old one, and the gate desk's own entries of the "
                   "trail are kept. A Kelvo.mdb or Password.mdb in FOLDER that is no gate copy is left alone, and "
                   "nothing "
                   "written. Copy FOLDER to the gate desk's data folder (or make it that folder).")
            .arg(Schema::ViewerRole);
    }
    // Exactly one positional argument, the target folder: the minimum and the maximum are both
    // one.
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("FOLDER"), QStringLiteral("the folder to write the gate's files into"));
    }

    int Run(const CommandLine& line) override
    {
        // cleanPath normalises the given folder, so "out/./gate/" and "out/gate" reach
        // GateCopy::Write and every message below in the same form.
        const QString folder = QDir::cleanPath(line.Positional().at(0));
        // Both connections are opened before anything is written: the register gives the records,
        // photos and permits, the accounts store gives the accounts, and the register is the one
        // named when the engine fails.
        const std::unique_ptr<Connection> records = StoreConnection::OpenRegister();
        const std::unique_ptr<Connection> accounts = StoreConnection::OpenAccounts();
        GateCopy::Copied copied;
        try {
            // Write returns the counts used for the trail entry and the summary line; on any
            // failure `copied` stays default and the command leaves by throwing, so neither is
            // produced.
            copied = GateCopy::Write(*accounts, *records, folder);
        } catch (const GateCopy::Error& e) {
            // Value(0) of a GateCopy::Error holds the folder or file concerned; the two kinds
            // tested here each get their own advice.
            if (e.What() == GateCopy::Kind::OwnFolder)
                throw Failure(QStringLiteral("%1 is this desk's own data folder; name another").arg(e.Value(0)));
            if (e.What() == GateCopy::Kind::NotGateCopy)
                throw Failure(QStringLiteral("%1 is no gate copy (it holds private fields or other roles' "
                                             "accounts, or is not Kelvo's); left as it is: name another folder")
                                  .arg(e.Value(0)));
            // Every other kind ends here, with Value(1) holding the reason the write failed.
            throw Failure(QStringLiteral("Cannot write %1: %2; the gate's files were left as they were")
                              .arg(e.Value(0), e.Value(1)));
        } catch (const DatabaseError& e) {
            // An engine error names the register's description rather than the target folder.
            throw EngineFailure(QStringLiteral("%1: %2; the gate's files were left as they were")
                                    .arg(StoreConnection::Describe(*records), e.Text()));
        }
        // Names and photos left the register: an export of the trail's.
        Audit::Record(Audit::Kind::Exported, 0, {},
                      {{QStringLiteral("what"), QStringLiteral("gate-copy")},
                       {QStringLiteral("records"), copied.records},
                       {QStringLiteral("photos"), copied.photos},
                       {QStringLiteral("accounts"), copied.accounts}});
        // The permit count is printed here but is not part of the trail entry recorded above.
        Console::Out(QStringLiteral("Wrote %1: %2 records (%3 with a photo), %4 permits, %5 %6 accounts; no "
                                    "identity number, address or telephone.")
                         .arg(folder)
                         .arg(copied.records)
                         .arg(copied.photos)
                         .arg(copied.permits)
                         .arg(copied.accounts)
                         .arg(Schema::ViewerRole));
        // Zero is returned only after both the trail entry and the summary line.
        return 0;
    }
};

} // namespace

std::unique_ptr<Command> MakeGateCommand()
{
    return std::make_unique<GateCopyCommand>();
}
