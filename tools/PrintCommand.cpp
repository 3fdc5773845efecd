#include "tools/PrintCommand.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "desktop/DataFolder.h"
#include "print/PermitDocument.h"
#include "print/ReportDocument.h"
#include "tools/Console.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

namespace PrintCommand {

QString Usage()
{
    return QStringLiteral(
        "  print register [--group 部別[/科系[/班級]]] -o FILE.pdf\n"
        "                            the register report, whole or of one group\n"
        "  print permits [--group 部別[/科系[/班級]]] [--plate PLATE] -o FILE.pdf\n"
        "                            permit cards, ten to a page; %1 names an empty value in a group\n")
        .arg(Group::BlankText);
}

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "print") == 0) {
        // A PDF needs no screen: the same on a desk, over ssh and in a script.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

int Run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption groupOption(QStringLiteral("group"), QStringLiteral("the group"), QStringLiteral("path"));
    const QCommandLineOption plateOption(QStringLiteral("plate"), QStringLiteral("one plate"), QStringLiteral("plate"));
    const QCommandLineOption outputOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("the PDF file"), QStringLiteral("file"));
    parser.addOptions({groupOption, plateOption, outputOption});
    parser.addPositionalArgument(QStringLiteral("document"), QStringLiteral("register or permits"));
    if (!parser.parse(QStringList{QStringLiteral("kelvo-admin")} + args))
        throw UsageError(parser.errorText());
    const QStringList words = parser.positionalArguments().mid(1);
    const QString document = words.value(0);
    if (words.size() != 1 || (document != QLatin1String("register") && document != QLatin1String("permits")))
        throw UsageError(QStringLiteral("print takes one document: register or permits"));
    const bool permits = document == QLatin1String("permits");
    if (!parser.isSet(outputOption) || parser.value(outputOption).isEmpty())
        throw UsageError(QStringLiteral("print needs the output file: -o FILE.pdf"));
    if (parser.isSet(plateOption) && !permits)
        throw UsageError(QStringLiteral("--plate is for print permits"));
    if (parser.values(groupOption).size() > 1 || parser.values(plateOption).size() > 1)
        throw UsageError(QStringLiteral("--group and --plate are given once"));

    Selection selection;
    if (parser.isSet(groupOption)) {
        const std::optional<Group> group = Group::Parse(parser.value(groupOption));
        if (!group || group->IsAll())
            throw UsageError(QStringLiteral("--group takes 部別, 部別/科系 or 部別/科系/班級, not '%1'")
                                 .arg(parser.value(groupOption)));
        selection.group = *group;
    }
    if (parser.isSet(plateOption)) {
        selection.plate = parser.value(plateOption);
        if (selection.plate.isEmpty())
            throw UsageError(QStringLiteral("--plate needs a plate number"));
    }
    const QString output = parser.value(outputOption);

    const QString path = DataFolder::RecordDatabase();
    if (!QFileInfo(path).isFile())
        throw Failure(QStringLiteral("No register at %1; run 'kelvo-admin init' first").arg(path));
    Connection connection(QStringLiteral("kelvo-admin"));
    connection.SetDatabaseFile(path);
    try {
        connection.Open();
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
            throw Failure(what.isEmpty() ? QStringLiteral("The register has no records; no file was written.")
                                         : QStringLiteral("No record %1; no file was written.")
                                               .arg(what.join(QStringLiteral(" and "))));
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

} // namespace PrintCommand
