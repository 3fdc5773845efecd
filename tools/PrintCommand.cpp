// print: the register report and the permit cards as a PDF file, drawn by the record window's own code.
#include "tools/PrintCommand.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/PrintFile.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstring>

// Chooses the application type from the raw argv, before any option parsing. Only "print" as the
// first word, or "permit reissue" with a --print argument, gets a QGuiApplication; every other
// command gets a QCoreApplication.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    // permit reissue --print writes the new card.
    const auto printsCard = [&] {
        // The words are matched only at these exact positions, so "permit" must be the first
        // argument and "reissue" the second.
        if (argc < 3 || std::strcmp(argv[1], "permit") != 0 || std::strcmp(argv[2], "reissue") != 0)
            return false;
        for (int i = 3; i < argc; ++i) {
            // Only the first seven characters are compared, so any argument that begins with
            // --print counts, such as --print=FILE.
            if (std::strncmp(argv[i], "--print", 7) == 0)
                return true;
        }
        return false;
    };
    if (argc > 1 && (std::strcmp(argv[1], "print") == 0 || printsCard())) {
        // A PDF needs no screen: the same on a desk, over ssh and in a script.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc is taken by reference, as Qt's application constructors require, because Qt may
        // remove its own arguments from argv.
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

namespace {

// The print command checks the document and the filters, opens the register and hands the work to
// PrintFile::Write. It maps PrintFile and engine errors to messages that say what was asked for.
class PrintCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("print"); }
    QString Synopsis() const override { return QStringLiteral("DOCUMENT -o FILE.pdf"); }
    QString Summary() const override { return QStringLiteral("the register report or the permit cards as a PDF file"); }

private:
    QString Syntax() const override { return QStringLiteral("register|permits [options] -o FILE.pdf"); }
    QString Description() const override
    {
        return QStringLiteral("Write the register report or the permit cards (ten to an A4 page) as a PDF file, "
                              "the same documents as the record window's previews. The file appears whole or "
                              "not at all.");
    }
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddOption(QCommandLineOption(
            QStringLiteral("group"),
            QStringLiteral("Only the group 部別[/科系[/班級]]; %1 names an empty value.").arg(Group::BlankText),
            QStringLiteral("PATH")));
        line.AddOption(QCommandLineOption(QStringLiteral("plate"), QStringLiteral("Only the cards of this plate."),
                                          QStringLiteral("PLATE")));
        line.AddOption(QCommandLineOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("The PDF file to write."), QStringLiteral("FILE")));
        line.AddArgument(QStringLiteral("DOCUMENT"), QStringLiteral("register (the report) or permits (the cards)"));
    }

    int Run(const CommandLine& line) override
    {
        const QString document = line.Positional().at(0);
        // The document word is checked first, so later checks know whether --plate makes sense.
        if (document != QLatin1String("register") && document != QLatin1String("permits"))
            line.Fail(QStringLiteral("print takes one document: register or permits, not '%1'").arg(document));
        const bool permits = document == QLatin1String("permits");
        const QString output = line.Value(QStringLiteral("output"));
        if (output.isEmpty())
            line.Fail(QStringLiteral("print needs the output file: -o FILE.pdf"));
        // --plate filters cards only, so it is refused with the register report instead of being
        // silently ignored.
        if (line.IsSet(QStringLiteral("plate")) && !permits)
            line.Fail(QStringLiteral("--plate is for print permits"));

        Selection selection;
        if (line.IsSet(QStringLiteral("group"))) {
            const QString path = line.Value(QStringLiteral("group"));
            const std::optional<Group> group = Group::Parse(path);
            // A path that does not parse is refused, and so is one that parses to the whole
            // register (IsAll); leaving --group out is how the whole register is chosen.
            if (!group || group->IsAll())
                line.Fail(QStringLiteral("--group takes 部別, 部別/科系 or 部別/科系/班級, not '%1'").arg(path));
            selection.group = *group;
        }
        if (line.IsSet(QStringLiteral("plate"))) {
            selection.plate = line.Value(QStringLiteral("plate"));
            if (selection.plate.isEmpty())
                line.Fail(QStringLiteral("--plate needs a plate number"));
        }

        const std::unique_ptr<Connection> connection = StoreConnection::OpenRegister();
        // Checked once, so the callback writes nothing at all when standard error is not a
        // terminal.
        const bool shown = Console::ErrorIsTerminal();
        const auto progress = [shown](qint64 done, qint64 total) {
            if (shown) {
                // "\r" returns to the start of the line, so each page count overwrites the last;
                // the newline comes only when the last page is reached.
                std::fprintf(stderr, "\rPrinting page %lld of %lld", static_cast<long long>(done),
                             static_cast<long long>(total));
                if (done == total)
                    std::fputc('\n', stderr);
                std::fflush(stderr);
            }
            return true;
        };
        try {
            const int records =
                PrintFile::Write(*connection, permits ? PrintFile::Document::Permits : PrintFile::Document::Register,
                                 selection, output, progress);
            Console::Out(QStringLiteral("Wrote %1 (%2 records).").arg(output).arg(records));
        } catch (const PrintFile::Error& e) {
            // Any PrintFile error other than CannotWrite is reported as an empty selection, with
            // wording built from the filters that were given.
            throw Failure(e.What() == PrintFile::Kind::CannotWrite ? e.Value(0) : nothingSelected(selection));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*connection), e.Text()));
        }
        return 0;
    }

    // Names the filters that left nothing to print. With both a group G and a plate P set it gives
    // "No record in the group G and with the plate P; no file was written."; with neither, the
    // register itself is empty.
    static QString nothingSelected(const Selection& selection)
    {
        QStringList what;
        if (!selection.group.IsAll())
            what << QStringLiteral("in the group %1").arg(selection.group.Text());
        if (!selection.plate.isEmpty())
            what << QStringLiteral("with the plate %1").arg(selection.plate);
        return what.isEmpty()
                   ? QStringLiteral("The register has no records; no file was written.")
                   : QStringLiteral("No record %1; no file was written.").arg(what.join(QStringLiteral(" and ")));
    }
};

} // namespace

// Makes the print command; PrintCommand lives in an anonymous namespace, so this is the only way
// to reach it from outside.
std::unique_ptr<Command> MakePrintCommand()
{
    return std::make_unique<PrintCommand>();
}
