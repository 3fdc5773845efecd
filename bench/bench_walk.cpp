// Peak resident size of a process that opens the register of N records and walks every row with Next, the edit
// boxes reading each row's text fields. Its own process, so that nothing else has raised the peak.
// Usage: bench_walk N   (prints one JSON line)

#include "bench/BenchRegister.h"
#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/Table.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <cstdio>
#include <sys/resource.h>

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const int count = args.size() == 2 ? args[1].toInt(&ok) : 0;
    if (!ok || count < 1) {
        std::fprintf(stderr, "usage: bench_walk N\n");
        return 2;
    }
    const QString path = BenchRegister::RecordDatabase(count);

    Connection connection(QStringLiteral("ADOConnection1"));
    connection.SetDatabaseFile(path);
    Table table(QStringLiteral("ADOTable1"), connection, Schema::RecordTable);
    Schema::DeclareFields(table);
    DataSource source(table);
    BenchRegister::EditBoxes boxes(table);
    source.Attach(&boxes);

    connection.Open();
    const long beforeOpen = peakKilobytes();
    table.Open();
    const long afterOpen = peakKilobytes();
    long long rows = 1;
    while (true) {
        table.Next();
        if (table.Eof())
            break;
        ++rows;
    }
    const long afterWalk = peakKilobytes();
    std::printf("{\"records\": %d, \"rows_walked\": %lld, \"refreshes\": %lld, \"blob_reads\": %d, "
                "\"maxrss_kb_before_open\": %ld, \"maxrss_kb_after_open\": %ld, \"maxrss_kb\": %ld}\n",
                count, rows, boxes.Refreshes(), table.BlobReads(), beforeOpen, afterOpen, afterWalk);
    return rows == table.RecordCount() ? 0 : 1;
}
