// print: the register report and the permit cards as a PDF file, drawn by the record window's own code.
#include "tools/PrintCommand.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "print/PermitDocument.h"
#include "print/ReportDocument.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "print") == 0) {
        // A PDF needs no screen: the same on a desk, over ssh and in a script.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

int RunPrint(const QStringList& args)
{
    CommandLine line(QStringLiteral("print"), QStringLiteral("register|permits [options] -o FILE.pdf"),
                     QStringLiteral("Write the register report or the permit cards (ten to an A4 page) as a PDF file, "
                                    "the same documents as the record window's previews. The file appears whole or "
                                    "not at all."));
    line.AddOption(QCommandLineOption(
        QStringLiteral("group"),
        QStringLiteral("Only the group 部別[/科系[/班級]]; %1 names an empty value.").arg(Group::BlankText),
        QStringLiteral("PATH")));
    line.AddOption(QCommandLineOption(QStringLiteral("plate"), QStringLiteral("Only the cards of this plate."),
                                      QStringLiteral("PLATE")));
    line.AddOption(QCommandLineOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                      QStringLiteral("The PDF file to write."), QStringLiteral("FILE")));
    line.AddArgument(QStringLiteral("DOCUMENT"), QStringLiteral("register (the report) or permits (the cards)"));
    if (!line.Parse(args, 1, 1))
        return 0;
    const QString document = line.Positional().at(0);
    if (document != QLatin1String("register") && document != QLatin1String("permits"))
        line.Fail(QStringLiteral("print takes one document: register or permits, not '%1'").arg(document));
    const bool permits = document == QLatin1String("permits");
    const QString output = line.Value(QStringLiteral("output"));
    if (output.isEmpty())
        line.Fail(QStringLiteral("print needs the output file: -o FILE.pdf"));
    if (line.IsSet(QStringLiteral("plate")) && !permits)
        line.Fail(QStringLiteral("--plate is for print permits"));

    Selection selection;
    if (line.IsSet(QStringLiteral("group"))) {
        const QString path = line.Value(QStringLiteral("group"));
        const std::optional<Group> group = Group::Parse(path);
        if (!group || group->IsAll())
            line.Fail(QStringLiteral("--group takes 部別, 部別/科系 or 部別/科系/班級, not '%1'").arg(path));
        selection.group = *group;
    }
    if (line.IsSet(QStringLiteral("plate"))) {
        selection.plate = line.Value(QStringLiteral("plate"));
        if (selection.plate.isEmpty())
            line.Fail(QStringLiteral("--plate needs a plate number"));
    }

    const std::unique_ptr<Connection> opened = StoreConnection::OpenRegister();
    Connection& connection = *opened;
    const QString path = StoreConnection::Describe(connection);
    try {
        std::unique_ptr<PagedDocument> paged;
        int records = 0;
        if (permits) {
            auto cards = std::make_unique<PermitDocument>(connection, selection);
            records = cards->CardCount();
            paged = std::move(cards);
        } else {
            auto report = std::make_unique<ReportDocument>(connection, selection);
            records = report->RecordCount();
            paged = std::move(report);
        }
        if (records == 0 && (!selection.group.IsAll() || !selection.plate.isEmpty() || permits)) {
            QStringList what;
            if (!selection.group.IsAll())
                what << QStringLiteral("in the group %1").arg(selection.group.Text());
            if (!selection.plate.isEmpty())
                what << QStringLiteral("with the plate %1").arg(selection.plate);
            throw Failure(
                what.isEmpty()
                    ? QStringLiteral("The register has no records; no file was written.")
                    : QStringLiteral("No record %1; no file was written.").arg(what.join(QStringLiteral(" and "))));
        }
        const bool progress = Console::ErrorIsTerminal();
        PrintOutput::WritePdf(*paged, output, [progress](int done, int total) {
            if (!progress)
                return;
            std::fprintf(stderr, "\rPrinting page %d of %d", done, total);
            if (done == total)
                std::fputc('\n', stderr);
            std::fflush(stderr);
        });
        Console::Out(QStringLiteral("Wrote %1 (%2 records).").arg(output).arg(records));
    } catch (const DatabaseError& e) {
        throw Failure(QStringLiteral("%1: %2").arg(path, e.Text()));
    } catch (const PrintError& e) {
        throw Failure(QString::fromUtf8(e.what()));
    }
    return 0;
}
