// permit: show, reissue, revoke and extend one record's permit, and set a whole group's validity, as the record
// window's menu 車證 does.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/Operation.h"
#include "operations/OutputFile.h"
#include "operations/PrintFile.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Schema.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Errors.h"
#include "tools/StoreConnection.h"

#include <QSqlQuery>

namespace {

// Values quoted in this file's error messages go through Operation::Shown via this helper, while
// the lines printed on success use Operation::Escaped instead.
QString shown(const QString& value)
{
    return Operation::Shown(value);
}

// A date as the tables keep it, or a usage error naming the option.
QDate dateOption(const CommandLine& line, const QString& option)
{
    // An option that is missing or left empty gets a message that shows the expected form, and
    // text that Permits::DateOf cannot turn into a valid date gets a different message that quotes
    // what was typed.
    const QString text = line.Value(option);
    if (text.isEmpty())
        line.Fail(QStringLiteral("--%1 needs a date such as 2027-07-31").arg(option));
    const QDate date = Permits::DateOf(text);
    if (!date.isValid())
        line.Fail(QStringLiteral("--%1 takes a date such as 2027-07-31, not '%2'").arg(option, text));
    return date;
}

// Judges the permit against today's date and builds the state column of show. A revoked permit
// reads "revoked", then " on DATE" if the revocation date is valid and " (REASON)" if a reason is
// set, each part left out when missing. A valid permit without a valid end date reads "valid, no
// date set".
QString stateText(const Permits::Permit& permit)
{
    switch (Permits::Judge(permit, QDate::currentDate())) {
    case Permits::Verdict::Revoked: {
        QString text = QStringLiteral("revoked");
        if (permit.revokedOn.isValid())
            text += QStringLiteral(" on ") + Permits::DateText(permit.revokedOn);
        if (permit.reason)
            text += QStringLiteral(" (%1)").arg(Permits::ReasonText(*permit.reason));
        return text;
    }
    case Permits::Verdict::Expired:
        return QStringLiteral("expired, valid until %1").arg(Permits::DateText(permit.validUntil));
    // Valid falls out of the switch to the final return, which is the only place that tells a
    // dated permit from an undated one.
    case Permits::Verdict::Valid:
        break;
    }
    return permit.validUntil.isValid() ? QStringLiteral("valid until %1").arg(Permits::DateText(permit.validUntil))
                                       : QStringLiteral("valid, no date set");
}

// The permit a PLATE|NUMBER argument names: a record's plate by its key, else a permit's number, old ones too.
struct Named
{
    // Its record field is 0 when the permit has no record, or when find saw that the record row no
    // longer exists.
    Permits::Permit permit;
    QString plate;        // its record's; empty once the record is gone
    bool current = false; // whether it is its record's permit now
};

// Base of show, reissue, revoke and extend. Run takes the one positional argument and lets the
// subclass check its options. It then opens the register, resolves the argument with find, refuses
// permits that the action cannot use, and hands the result to Apply.
class PermitAction : public Command
{
public:
    QString Synopsis() const override { return QStringLiteral("PLATE|NUMBER"); }

protected:
    QString Syntax() const override { return QStringLiteral("[options] PLATE|NUMBER"); }
    // Exactly one positional argument: the plate or the permit number.
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("PLATE|NUMBER"),
                         QStringLiteral("a record's plate (letter case, spaces and dashes aside) or a permit number"));
    }

    int Run(const CommandLine& line) override
    {
        const QString text = line.Positional().at(0).trimmed();
        if (text.isEmpty())
            line.Fail(QStringLiteral("PLATE|NUMBER must not be empty"));
        // Subclasses read and check their own options here, so a bad option fails before the
        // register is opened or changed.
        Check(line);
        const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
        try {
            // A register made before the permits' tables, and plates written by anyone since their keys.
            Audit::PrepareRegister(*connection);
            const Named named = find(*connection, text);
            // This applies to show as well. A plate whose record has an empty permit field fails
            // here instead of printing a blank number.
            if (named.permit.number.trimmed().isEmpty())
                throw Failure(
                    QStringLiteral("The record of the plate %1 has no permit number.").arg(shown(named.plate)));
            // show stops checking here, so it can print a permit whose record is gone or that was
            // replaced.
            if (!ActsOnCurrent())
                return Apply(*connection, named);
            // A record of 0 means find saw no record row for the permit, or the permit carries
            // none.
            if (named.permit.record == 0)
                throw Failure(QStringLiteral("The record of permit %1 is gone.").arg(shown(named.permit.number)));
            // The record still exists but its permit field holds another number, so the error
            // names that current number to help the clerk.
            if (!named.current)
                throw Failure(QStringLiteral("%1 is no longer the current permit of its record; that is %2.")
                                  .arg(shown(named.permit.number),
                                       shown(Permits::OfRecord(*connection, named.permit.record).number)));
            return Apply(*connection, named);
        } catch (const DatabaseError& e) {
            // Database errors are reported together with the connection's description, so it is
            // clear which register failed.
            throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*connection), e.Text()));
        }
    }

    // Options checked before the register is opened.
    virtual void Check(const CommandLine&) {}
    // show reads old permits as well; the others change a record's current one.
    virtual bool ActsOnCurrent() const { return true; }
    // Called only after Run's checks. For the actions that change a permit, named.permit.record is
    // a record that exists and named.permit.number is its current permit.
    virtual int Apply(Connection& connection, const Named& named) = 0;

private:
    // Tries the text as a plate first and then as a permit number. A plate takes precedence only
    // when its normalised key matches exactly one record. If the key matches no record, the text
    // is looked up as a permit number.
    static Named find(Connection& connection, const QString& text)
    {
        // An empty key skips the plate lookup and goes straight to the permit-number lookup.
        if (const QString key = Permits::PlateKey(text); !key.isEmpty()) {
            // Matches the normalised key against the key table, joined back to the records by Id.
            // Ordering by Id keeps the ambiguity list below in a stable order.
            QSqlQuery query = connection.Exec(
                QStringLiteral("SELECT k.Id, k.%1, k.%2 FROM %3 k JOIN %4 x ON x.Id = k.Id WHERE x.%5 = ? ORDER BY "
                               "k.Id")
                    .arg(Schema::Quoted(Schema::PlateField), Schema::Quoted(Schema::PermitField), Schema::RecordTable,
                         Permits::KeyTable, Permits::KeyColumn),
                {key});
            std::vector<std::pair<std::int64_t, QString>> records;
            QStringList names;
            while (query.next()) {
                records.emplace_back(query.value(0).toLongLong(), query.value(1).toString());
                const QString permit = query.value(2).toString().trimmed();
                // Each candidate is listed as its plate, followed by its permit number in
                // parentheses when it has one. This lets the clerk see which number to type
                // instead.
                names << (permit.isEmpty()
                              ? shown(records.back().second)
                              : QStringLiteral("%1 (%2)").arg(shown(records.back().second), shown(permit)));
            }
            // Releases the result set before the next statement runs on the same connection.
            query.finish();
            // For example, two records whose plates differ only in letter case or dashes share one
            // key. Both are listed, and the command fails without choosing between them.
            if (records.size() > 1)
                throw Failure(QStringLiteral("The plate %1 matches %2 records: %3; name the permit number instead.")
                                  .arg(shown(text))
                                  .arg(records.size())
                                  .arg(names.join(QStringLiteral(", "))));
            // A single match gives that record's current permit, with the plate exactly as stored,
            // so current is true by construction.
            if (records.size() == 1)
                return {Permits::OfRecord(connection, records.front().first), records.front().second, true};
        }
        const std::optional<Permits::Permit> permit = Permits::Find(connection, text);
        if (!permit)
            throw Failure(QStringLiteral("No record has the plate or the permit number %1.").arg(shown(text)));
        // The plate stays empty and current stays false unless the record row is found below.
        Named named{*permit, {}, false};
        if (permit->record != 0) {
            QSqlQuery query = connection.Exec(
                QStringLiteral("SELECT %1, %2 FROM %3 WHERE Id = ?")
                    .arg(Schema::Quoted(Schema::PlateField), Schema::Quoted(Schema::PermitField), Schema::RecordTable),
                {qlonglong(permit->record)});
            if (query.next()) {
                named.plate = query.value(0).toString();
                // The permit counts as current only if the record's stored permit field equals its
                // number exactly.
                named.current = query.value(1).toString() == permit->number;
            } else {
                // The permit points at a record that no longer exists. Clearing record is how Run
                // and show learn that it is gone.
                named.permit.record = 0;
            }
        }
        return named;
    }
};

// Prints one tab-separated line: number, plate (empty if the record is gone) and state text.
// Number and plate are escaped before joining.
class ShowCommand : public PermitAction
{
public:
    QString Name() const override { return QStringLiteral("show"); }
    QString Summary() const override { return QStringLiteral("a permit's number, plate and state, tab-separated"); }

private:
    QString Description() const override
    {
        return QStringLiteral("Show a permit: its number, its record's plate (empty once the record is gone) and "
                              "its state today, tab-separated on one line. A replaced or revoked number is shown "
                              "too.");
    }
    // Lets show name replaced and revoked permits, and permits whose record is gone.
    bool ActsOnCurrent() const override { return false; }
    int Apply(Connection&, const Named& named) override
    {
        Console::Out(QStringList{Operation::Escaped(named.permit.number), Operation::Escaped(named.plate),
                                 stateText(named.permit)}
                         .join(QLatin1Char('\t')));
        return 0;
    }
};

class ReissueCommand : public PermitAction
{
public:
    QString Name() const override { return QStringLiteral("reissue"); }
    QString Summary() const override { return QStringLiteral("a new permit for a lost card; prints the new number"); }

private:
    QString Description() const override
    {
        return QStringLiteral("Give a record a new permit for a lost card: a number no permit ever had, valid as "
                              "long as the old one, which is revoked as 遺失補發. Prints the new number; with "
                              "--print, writes the new card as kelvo-admin print permits does.");
    }
    void AddOptions(CommandLine& line) const override
    {
        PermitAction::AddOptions(line);
        line.AddOption(QCommandLineOption(QStringLiteral("print"),
                                          QStringLiteral("Write the new card to this PDF file."),
                                          QStringLiteral("FILE.pdf")));
    }
    // Stores the file before the register is opened. --print given with an empty value is refused,
    // and no --print leaves card_ empty.
    void Check(const CommandLine& line) override
    {
        card_ = line.Value(QStringLiteral("print"));
        if (line.IsSet(QStringLiteral("print")) && card_.isEmpty())
            line.Fail(QStringLiteral("--print needs the PDF file to write"));
    }
    int Apply(Connection& connection, const Named& named) override
    {
        // The new number returned by Permits::Reissue is printed first and on its own. A later
        // failure to write the card does not undo the reissue.
        Console::Out(Permits::Reissue(connection, named.permit.record, QDate::currentDate()));
        if (card_.isEmpty())
            return 0;
        // The permit is reissued whether or not its card can be written: said, and the card printed again later.
        Selection selection;
        // The selection names only the reissued record, so the card file holds that one permit.
        selection.id = named.permit.record;
        try {
            PrintFile::Write(connection, PrintFile::Document::Permits, selection, card_);
        } catch (const PrintFile::Error& e) {
            // Print errors become a Failure that says the permit was reissued. A CannotWrite error
            // contributes its first value, and any other kind says "no card".
            throw Failure(QStringLiteral("The permit was reissued, but its card was not written: %1")
                              .arg(e.What() == PrintFile::Kind::CannotWrite ? e.Value(0) : QStringLiteral("no card")));
        } catch (const OutputFile::Error&) {
            // Output-file errors keep their own type and message. Only the note that the permit
            // was already reissued is added, through Console::Err, before rethrowing.
            Console::Err(QStringLiteral("The permit was reissued, but its card was not written."));
            throw;
        }
        // Goes through Console::Err, so Console::Out carries only the new permit number.
        Console::Err(QStringLiteral("Wrote %1.").arg(card_));
        return 0;
    }

    // Empty means no card is to be written.
    QString card_;
};

class RevokeCommand : public PermitAction
{
public:
    QString Name() const override { return QStringLiteral("revoke"); }
    QString Summary() const override { return QStringLiteral("revoke a permit, giving the reason"); }

private:
    // The clerk-selectable reasons as text, joined by '|'. Used in the option's help and in both
    // error messages of Check.
    static QString reasons()
    {
        QStringList texts;
        for (Permits::Reason reason : Permits::ClerkReasons())
            texts << Permits::ReasonText(reason);
        return texts.join(QLatin1Char('|'));
    }
    QString Description() const override
    {
        return QStringLiteral("Revoke a record's permit as of today; the gate refuses its card from then on.");
    }
    void AddOptions(CommandLine& line) const override
    {
        PermitAction::AddOptions(line);
        line.AddOption(QCommandLineOption(QStringLiteral("reason"), QStringLiteral("Why: %1.").arg(reasons()),
                                          QStringLiteral("REASON")));
    }
    void Check(const CommandLine& line) override
    {
        const QString text = line.Value(QStringLiteral("reason"));
        const std::optional<Permits::Reason> reason = Permits::ReasonOf(text);
        const auto& clerks = Permits::ClerkReasons();
        // The text must parse as a reason and also be one of ClerkReasons. A reason that ReasonOf
        // knows but that is not in that list is refused like an unknown word. An empty value gets
        // the "needs --reason" message.
        if (!reason || std::find(clerks.begin(), clerks.end(), *reason) == clerks.end())
            line.Fail(text.isEmpty() ? QStringLiteral("revoke needs --reason %1").arg(reasons())
                                     : QStringLiteral("--reason is one of %1, not '%2'").arg(reasons(), text));
        reason_ = *reason;
    }
    int Apply(Connection& connection, const Named& named) override
    {
        // Revoking twice is refused. extend, by contrast, does not check this, because it makes a
        // revoked permit valid again.
        if (named.permit.revoked)
            throw Failure(QStringLiteral("Permit %1 is revoked already.").arg(shown(named.permit.number)));
        Permits::Revoke(connection, named.permit.record, reason_, QDate::currentDate());
        Console::Out(QStringLiteral("Revoked %1 (%2).")
                         .arg(Operation::Escaped(named.permit.number), Permits::ReasonText(reason_)));
        return 0;
    }

    // Only a starting value; Check overwrites it before Apply runs.
    Permits::Reason reason_ = Permits::Reason::Other;
};

class ExtendCommand : public PermitAction
{
public:
    QString Name() const override { return QStringLiteral("extend"); }
    QString Summary() const override { return QStringLiteral("set a permit valid until a date"); }

private:
    QString Description() const override
    {
        return QStringLiteral("Set a record's permit valid until a date, through the whole of that day; a revoked "
                              "permit is valid again.");
    }
    void AddOptions(CommandLine& line) const override
    {
        PermitAction::AddOptions(line);
        line.AddOption(QCommandLineOption(QStringLiteral("until"), QStringLiteral("The last day, e.g. 2027-07-31."),
                                          QStringLiteral("DATE")));
    }
    // The date is parsed and checked before the register is opened, so a bad --until changes
    // nothing.
    void Check(const CommandLine& line) override { until_ = dateOption(line, QStringLiteral("until")); }
    int Apply(Connection& connection, const Named& named) override
    {
        // Acts on the record's current permit, which Run has already confirmed.
        Permits::Extend(connection, named.permit.record, until_);
        Console::Out(QStringLiteral("%1 is valid until %2.")
                         .arg(Operation::Escaped(named.permit.number), Permits::DateText(until_)));
        return 0;
    }

    QDate until_;
};

// Not a PermitAction: it takes no positional argument and runs its own sequence of check, open,
// prepare and set.
class ValidityCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("validity"); }
    QString Synopsis() const override { return QStringLiteral("--division D --until DATE"); }
    QString Summary() const override
    {
        return QStringLiteral("set a division's, department's or class's permits valid");
    }

private:
    QString Syntax() const override { return QStringLiteral("--division D [--department X] [--class Y] --until DATE"); }
    QString Description() const override
    {
        return QStringLiteral("Set every unrevoked current permit of a division, or of a department or class in it, "
                              "valid until a date; prints how many permits.");
    }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(
            QCommandLineOption(QStringLiteral("division"), QStringLiteral("The 部別."), QStringLiteral("D")));
        line.AddOption(
            QCommandLineOption(QStringLiteral("department"), QStringLiteral("Only this 科系."), QStringLiteral("X")));
        line.AddOption(
            QCommandLineOption(QStringLiteral("class"), QStringLiteral("Only this 班級."), QStringLiteral("Y")));
        line.AddOption(QCommandLineOption(QStringLiteral("until"), QStringLiteral("The last day, e.g. 2027-07-31."),
                                          QStringLiteral("DATE")));
    }
    int Run(const CommandLine& line) override
    {
        // Division is required. Department and class are trimmed, and each may be empty, in which
        // case it is passed to SetValidity as an empty string.
        const QString division = line.Value(QStringLiteral("division")).trimmed();
        if (division.isEmpty())
            line.Fail(QStringLiteral("validity needs --division"));
        // Every option is checked before the register is opened.
        const QDate until = dateOption(line, QStringLiteral("until"));
        const QString department = line.Value(QStringLiteral("department")).trimmed();
        const QString klass = line.Value(QStringLiteral("class")).trimmed();
        const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
        try {
            Audit::PrepareRegister(*connection);
            // Permits::SetValidity returns the number of permits it set, and that count is what
            // gets printed.
            const int permits = Permits::SetValidity(*connection, division, department, klass, until);
            // Only a count of exactly 1 drops the "s". For example, 0 prints "Set 0 permits valid
            // until …" and 1 prints "Set 1 permit valid until …".
            Console::Out(QStringLiteral("Set %1 permit%2 valid until %3.")
                             .arg(permits)
                             .arg(permits == 1 ? QString() : QStringLiteral("s"), Permits::DateText(until)));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*connection), e.Text()));
        }
        return 0;
    }
};

// Holds the five actions under one "permit" command. Each action is owned by the group through its
// unique_ptr.
class PermitCommand : public CommandGroup
{
public:
    PermitCommand()
    {
        Add(std::make_unique<ShowCommand>());
        Add(std::make_unique<ReissueCommand>());
        Add(std::make_unique<RevokeCommand>());
        Add(std::make_unique<ExtendCommand>());
        Add(std::make_unique<ValidityCommand>());
    }
    QString Name() const override { return QStringLiteral("permit"); }
    QString Synopsis() const override { return QStringLiteral("ACTION [PLATE|NUMBER]"); }
    QString Summary() const override
    {
        return QStringLiteral("show, reissue, revoke or extend a permit, or set a group's validity");
    }

private:
    QString Introduction() const override
    {
        return QStringLiteral("The permits of the register's records: a plate is matched however it is typed "
                              "(letter case, spaces and dashes aside), a permit number as stored.");
    }
};

} // namespace

// The only name this file exports. Everything else lives in the anonymous namespace.
std::unique_ptr<Command> MakePermitCommand()
{
    return std::make_unique<PermitCommand>();
}
