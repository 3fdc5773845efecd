// audit: list the trail's entries, verify its chain, and purge entries past their keeping.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/Operation.h"
#include "schema/Audit.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QDate>
#include <optional>

namespace {

// How long the trail is kept unless --force says otherwise.
constexpr int KeptYears = 5;

// Returns a null QDate when the option is absent, so callers test isValid. A value that is given
// must parse as an ISO date, or the command fails.
QDate dateOption(const CommandLine& line, const QString& name)
{
    if (!line.IsSet(name))
        return {};
    const QDate date = QDate::fromString(line.Value(name), Qt::ISODate);
    // An absent option gives an invalid date without failing; a malformed one fails here.
    if (!date.isValid())
        line.Fail(QStringLiteral("--%1 takes a date as 2026-12-17, not '%2'").arg(name, line.Value(name)));
    return date;
}

// Opens the register with its trail, sealing what another program's changes left unsealed.
std::unique_ptr<Connection> openTrail()
{
    std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
    try {
        // Runs before any action reads the trail. Its database errors become EngineFailure naming
        // the store, as onTrail does for the actions themselves.
        Audit::CreateMissing(*connection);
    } catch (const DatabaseError& e) {
        throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*connection), e.Text()));
    }
    return connection;
}

// Runs one piece of trail work and turns a DatabaseError into EngineFailure prefixed by the
// store's description, so Run reports it like an open failure.
template <class Work> void onTrail(Connection& connection, Work&& work)
{
    try {
        work();
    } catch (const DatabaseError& e) {
        throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(connection), e.Text()));
    }
}

// audit list builds one Audit::Filter from the options and checks each option before the register
// is opened. It then prints one line per entry, with nine fields joined by tabs.
class ListCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("list"); }
    QString Summary() const override { return QStringLiteral("list the entries, newest first"); }

private:
    QString Syntax() const override { return QStringLiteral("[options]"); }
    QString Description() const override
    {
        return QStringLiteral("List the trail's entries, newest first, one per line: number, time (UTC), account, "
                              "role, desk, kind, record, plate and details, separated by tabs.");
    }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(QStringLiteral("from"), QStringLiteral("entries of DATE or later"),
                                          QStringLiteral("DATE")));
        line.AddOption(QCommandLineOption(QStringLiteral("to"), QStringLiteral("entries of DATE or earlier"),
                                          QStringLiteral("DATE")));
        line.AddOption(QCommandLineOption(QStringLiteral("account"), QStringLiteral("the account's entries"),
                                          QStringLiteral("ACCOUNT")));
        line.AddOption(QCommandLineOption(QStringLiteral("kind"),
                                          QStringLiteral("entries of one kind: 新增, 修改, 刪除, 登入, 登入失敗, 匯出, "
                                                         "匯入, 列印, 備份, 還原, 移轉, 學年度更換, 帳號, 查詢, 車證 "
                                                         "or 清除"),
                                          QStringLiteral("KIND")));
        line.AddOption(QCommandLineOption(QStringLiteral("plate"), QStringLiteral("the entries of a plate"),
                                          QStringLiteral("PLATE")));
        line.AddOption(
            QCommandLineOption(QStringLiteral("limit"), QStringLiteral("at most N entries"), QStringLiteral("N")));
    }

    int Run(const CommandLine& line) override
    {
        Audit::Filter filter;
        filter.from = dateOption(line, QStringLiteral("from"));
        filter.to = dateOption(line, QStringLiteral("to"));
        filter.account = line.Value(QStringLiteral("account"));
        filter.kind = line.Value(QStringLiteral("kind"));
        // The kind is checked with Audit::KindOf before any query, so a misspelt kind is a usage
        // error rather than an empty list.
        if (!filter.kind.isEmpty() && !Audit::KindOf(filter.kind))
            line.Fail(QStringLiteral("unknown kind '%1'").arg(filter.kind));
        filter.plate = line.Value(QStringLiteral("plate"));
        // --limit must parse as an integer above zero, so '0', '-3' and '10x' all fail. When the
        // option is absent, filter.limit keeps its default.
        if (line.IsSet(QStringLiteral("limit"))) {
            bool number = false;
            filter.limit = line.Value(QStringLiteral("limit")).toInt(&number);
            if (!number || filter.limit <= 0)
                line.Fail(QStringLiteral("--limit takes a positive number"));
        }
        // Opened only after every option has passed its check.
        const std::unique_ptr<Connection> connection = openTrail();
        onTrail(*connection, [&] {
            for (const Audit::Entry& e : Audit::List(*connection, filter)) {
                // A record of 0 prints as an empty field. Each field passes through
                // Operation::Escaped before the tabs join them.
                const QStringList fields{QString::number(e.seq),
                                         e.at,
                                         e.account,
                                         e.role,
                                         e.desk,
                                         e.kind,
                                         e.record ? QString::number(e.record) : QString(),
                                         e.plate,
                                         e.detail};
                QStringList shown;
                for (const QString& field : fields)
                    shown << Operation::Escaped(field);
                Console::Out(shown.join(QLatin1Char('\t')));
            }
        });
        return 0;
    }
};

// audit verify seals what is unsealed, walks the chain, counts the entries and reads the head.
// When --head is given, it also asks whether the noted entry is still held. It prints the new head
// only when every check passes.
class VerifyCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("verify"); }
    QString Summary() const override { return QStringLiteral("check that no entry was changed or removed"); }

private:
    QString Syntax() const override { return QStringLiteral("[--head SEQ:HASH]"); }
    QString Description() const override
    {
        return QStringLiteral(
            "Check the chain of the trail's entries: each holds a hash of its own content and of the entry before "
            "it. Names the first entry changed or removed, and exits 1. Prints the trail's head, its newest entry as "
            "SEQ:HASH: the chain cannot show that its newest entries were removed, so note the head where the "
            "trail cannot reach, and give it to --head later to check that the trail still holds that entry "
            "unchanged.");
    }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(QStringLiteral("head"),
                                          QStringLiteral("check that the trail still holds the head noted earlier"),
                                          QStringLiteral("SEQ:HASH")));
    }
    int Run(const CommandLine& line) override
    {
        std::optional<Audit::Head> noted;
        if (line.IsSet(QStringLiteral("head"))) {
            // A value that does not read as SEQ:HASH leaves noted empty, which is a usage error
            // raised before anything is opened.
            noted = Audit::HeadOf(line.Value(QStringLiteral("head")));
            if (!noted)
                line.Fail(QStringLiteral("--head takes SEQ:HASH as verify prints it, not '%1'")
                              .arg(line.Value(QStringLiteral("head"))));
        }
        const std::unique_ptr<Connection> connection = openTrail();
        std::optional<Audit::Finding> finding;
        std::optional<Audit::Head> head;
        // Starts as Held, so without --head the switch below passes straight through.
        Audit::HeadFound found = Audit::HeadFound::Held;
        int entries = 0;
        onTrail(*connection, [&] {
            // What other programs changed is sealed first: it is part of the trail from now on.
            connection->Transaction();
            // The seal has its own transaction and is rolled back on any exception before it is
            // rethrown, so a failed seal adds nothing to the trail.
            try {
                Audit::Seal(*connection);
                connection->Commit();
            } catch (...) {
                connection->Rollback();
                throw;
            }
            // Runs after the commit, so the chain that is checked includes the entries just
            // sealed.
            finding = Audit::Verify(*connection);
            entries = Audit::Count(*connection, {}).count;
            head = Audit::HeadOf(*connection);
            if (noted)
                found = Audit::Holds(*connection, *noted);
        });
        // A broken chain is reported first, ahead of any head result.
        if (finding)
            throw Failure(QStringLiteral("The audit trail does not verify: %1").arg(Audit::FindingText(*finding)));
        // Every case but Held throws, so the lines after the switch run only for a trail that
        // verifies and still holds any noted head.
        switch (found) {
        case Audit::HeadFound::Held:
            break;
        case Audit::HeadFound::Changed:
            throw Failure(QStringLiteral("The audit trail does not verify: entry %1 is not the one noted (its hash "
                                         "differs): the trail was written again")
                              .arg(noted->seq));
        case Audit::HeadFound::Removed:
            // If noted head 120 was removed and the newest entry is now 117, this reads 'entry
            // 120, noted as its head, was removed (the newest is 117)'.
            throw Failure(QStringLiteral("The audit trail does not verify: entry %1, noted as its head, was removed%2")
                              .arg(noted->seq)
                              .arg(head ? QStringLiteral(" (the newest is %1)").arg(head->seq) : QString()));
        // Still a failure with exit 1, but it tells the user to note the head printed now, because
        // a purged entry cannot be compared.
        case Audit::HeadFound::Purged:
            throw Failure(QStringLiteral("Entry %1 was purged since it was noted: it cannot be checked; note the "
                                         "head verify prints now")
                              .arg(noted->seq));
        }
        Console::Out(QStringLiteral("The audit trail verifies: %1 entries.").arg(entries));
        if (noted)
            Console::Out(QStringLiteral("It still holds entry %1 as noted.").arg(noted->seq));
        if (head)
            Console::Out(QStringLiteral("Head: %1").arg(Audit::HeadText(*head)));
        return 0;
    }
};

// audit purge requires --before and refuses dates within the keeping period unless --force is
// given. It then removes the older entries and prints how many it removed.
class PurgeCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("purge"); }
    QString Synopsis() const override { return QStringLiteral("--before DATE"); }
    QString Summary() const override { return QStringLiteral("remove the entries written before a date"); }

private:
    QString Syntax() const override { return QStringLiteral("--before DATE [--force]"); }
    QString Description() const override
    {
        return QStringLiteral("Remove the entries written before DATE (UTC). The trail records the purge, and "
                              "verifies from its first remaining entry. Entries are kept %1 years: a date later "
                              "than that needs --force.")
            .arg(KeptYears);
    }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(QStringLiteral("before"), QStringLiteral("remove entries before DATE"),
                                          QStringLiteral("DATE")));
        line.AddOption(QCommandLineOption(QStringLiteral("force"),
                                          QStringLiteral("purge entries younger than %1 years").arg(KeptYears)));
    }
    int Run(const CommandLine& line) override
    {
        const QDate before = dateOption(line, QStringLiteral("before"));
        // An absent --before gives an invalid date, which is how a missing option is caught here.
        if (!before.isValid())
            line.Fail(QStringLiteral("purge needs --before DATE"));
        // The cutoff is today moved back KeptYears years. The comparison below is strict, so a
        // date on the cutoff day itself passes without --force, and the day after it needs
        // --force.
        const QDate kept = QDate::currentDate().addYears(-KeptYears);
        if (before > kept && !line.IsSet(QStringLiteral("force")))
            throw Failure(QStringLiteral("Entries are kept %1 years: %2 is later than %3; add --force to purge "
                                         "them anyway")
                              .arg(KeptYears)
                              .arg(before.toString(Qt::ISODate), kept.toString(Qt::ISODate)));
        // Opened only after the keeping check, so a refused purge touches nothing.
        const std::unique_ptr<Connection> connection = openTrail();
        int removed = 0;
        // Purge returns how many entries it removed, and the count is printed even when it is
        // zero.
        onTrail(*connection, [&] { removed = Audit::Purge(*connection, before); });
        Console::Out(
            QStringLiteral("Removed %1 entries written before %2.").arg(removed).arg(before.toString(Qt::ISODate)));
        return 0;
    }
};

// Groups list, verify and purge under audit, registered in this order; CommandGroup chooses among
// them by the action word.
class AuditCommand : public CommandGroup
{
public:
    AuditCommand()
    {
        Add(std::make_unique<ListCommand>());
        Add(std::make_unique<VerifyCommand>());
        Add(std::make_unique<PurgeCommand>());
    }
    QString Name() const override { return QStringLiteral("audit"); }
    QString Synopsis() const override { return QStringLiteral("ACTION [options]"); }
    QString Summary() const override { return QStringLiteral("list, verify or purge the audit trail"); }

private:
    QString Introduction() const override
    {
        return QStringLiteral("The audit trail records who changed, saw and took what, in the register.");
    }
};

} // namespace

// Creates a new audit group on each call.
std::unique_ptr<Command> MakeAuditCommand()
{
    return std::make_unique<AuditCommand>();
}
