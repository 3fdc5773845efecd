// What the trail costs the writes it records, on the same engine, in the same run: the files (SQLite), or the
// server KELVO_TEST_PG names. Each figure with the trail's entries against the same register with the trail's
// triggers dropped (its table, a file's sealing at the commit and a server's function stay):
// - an import of N rows (default 100,000) through CsvImport into an empty register, as kelvo-admin import writes
//   it, each row with its permit;
// - a single 儲存 of the record window (Table::Post of one changed name, a transaction of its own) in a register of
//   those N records, the median of SAVES saves in a row.
// Each figure is the median of REPETITIONS runs, taken in turns; exits 1 when the import with its entries takes more
// than 1.5 times its baseline, or a save more than 1.1 times. bench/trail.sh runs it.
//   bench_trail FOLDER      a register made in FOLDER (SQLite), or on the server with KELVO_TEST_PG
#include "BenchRegister.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "operations/CsvImport.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr double ImportTarget = 1.5;
constexpr double SaveTarget = 1.1;

// All different and all good, every field filled and each permit dated, one in 50 revoked.
void writeRows(const QString& path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DatabaseError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    file.write(
        "車牌號碼,停車證號,身分證字號,姓名,科系,班級,學號,住址,聯絡電話 (手機),聯絡電話 (宅),部別,有效期限,狀態\r\n");
    static const char16_t surnames[] = u"陳林黃張李王吳劉蔡楊";
    for (int i = 0; i < count; ++i) {
        const QString line =
            QStringLiteral(
                "K%1,P%1,A%2,%3志明,資訊管理系,資管%4甲,S%5,新北市板橋區文化路%6號,09%7,02-%7,日間部,%8,%9\r\n")
                .arg(i, 7, 10, QLatin1Char('0'))
                .arg(qint64(i) * 7919 % 1000000000, 9, 10, QLatin1Char('0'))
                .arg(QChar(surnames[i % 10]))
                .arg(1 + i % 4)
                .arg(i, 8, 10, QLatin1Char('0'))
                .arg(i % 500)
                .arg(qint64(i) * 104729 % 100000000, 8, 10, QLatin1Char('0'))
                .arg(i % 2 ? QStringLiteral("116/07/31") : QStringLiteral("2027-07-31"))
                .arg(i % 50 == 0 ? QStringLiteral("註銷") : QStringLiteral("有效"));
        file.write(line.toUtf8());
    }
}

// The register emptied, its trail too, with its triggers again. Outside a transaction: a file's would seal the
// trail as it goes.
void reset(Connection& c, bool server)
{
    BenchRegister::DropTrailTriggers(c);
    if (server) {
        c.Exec(QStringLiteral("TRUNCATE KelvoPermits, KelvoKey, KelvoPhoto, Kelvo"));
        // A server's trail refuses its entries' removal, but not the table's.
        c.Exec(QStringLiteral("DROP TABLE %1").arg(Audit::Table));
        Audit::CreateMissing(c);
        c.Exec(QStringLiteral("VACUUM ANALYZE"));
    } else {
        for (const QString& table :
             {Permits::PermitTable, Permits::KeyTable, Schema::PhotoTable, Schema::RecordTable, Audit::Table})
            c.Exec(QStringLiteral("DELETE FROM %1").arg(table));
        BenchRegister::MakeTrailTriggers(c);
        c.Exec(QStringLiteral("VACUUM"));
    }
}

void import(Connection& c, const CsvImport::Source& source)
{
    CsvImport::Import import(c, false, true);
    if (!import.Check(source).isEmpty() || import.WarningCount())
        throw DatabaseError(QStringLiteral("the rows do not import as they are"));
    import.Write();
}

qint64 entries(Connection& c)
{
    QSqlQuery q = c.Exec(QStringLiteral("SELECT count(*) FROM %1").arg(Audit::Table));
    return q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = BenchRegister::FromEnvironment("TRAIL_ROWS", 100000);
    const int repetitions = BenchRegister::FromEnvironment("REPETITIONS", 3);
    const int saves = BenchRegister::FromEnvironment("SAVES", 200);
    const bool server = !BenchRegister::Server().isEmpty();
    try {
        QTemporaryDir work;
        const QString rows = work.filePath(QStringLiteral("rows.csv"));
        writeRows(rows, count);
        const CsvImport::Source source = CsvImport::Read(rows, Csv::Encoding::Utf8);

        Connection c(QStringLiteral("bench"));
        BenchRegister::OpenEmpty(c, argc, argv);
        Audit::Attach(c);

        std::vector<double> imported, importedBare;
        qint64 importEntries = 0;
        for (int r = 0; r < repetitions; ++r) {
            reset(c, server);
            imported.push_back(BenchRegister::Seconds([&] { import(c, source); }));
            importEntries = entries(c);
            reset(c, server);
            BenchRegister::DropTrailTriggers(c);
            importedBare.push_back(BenchRegister::Seconds([&] { import(c, source); }));
            if (entries(c) != 0) {
                std::fprintf(stderr, "the baseline's import wrote entries\n");
                return 1;
            }
        }
        // The register of the last import, with its trail's triggers again.
        BenchRegister::MakeTrailTriggers(c);
        c.Exec(server ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"));

        Table table(QStringLiteral("ADOTable1"), c, Schema::RecordTable);
        Schema::DeclareFields(table);
        table.Open();
        table.First();
        for (int i = 0; i < count / 2; ++i)
            table.Next();
        Field& name = table.FieldByName(QStringLiteral("姓名"));
        const QString values[2] = {QStringLiteral("王小明"), QStringLiteral("王小華")};
        int turn = 0;
        const auto save = [&] {
            std::vector<double> each;
            for (int i = 0; i < saves; ++i) {
                each.push_back(BenchRegister::Seconds([&] {
                    table.Edit();
                    name.SetAsString(values[turn++ % 2]);
                    table.Post();
                }));
            }
            return BenchRegister::Median(each);
        };
        std::vector<double> saved, savedBare;
        for (int r = 0; r < repetitions; ++r) {
            const qint64 before = entries(c);
            saved.push_back(save());
            if (entries(c) != before + saves) {
                std::fprintf(stderr, "a save wrote no entry\n");
                return 1;
            }
            BenchRegister::DropTrailTriggers(c);
            savedBare.push_back(save());
            BenchRegister::MakeTrailTriggers(c);
        }
        if (const std::optional<Audit::Finding> finding = Audit::Verify(c)) {
            std::fprintf(stderr, "the trail does not verify: %s\n", qPrintable(Audit::FindingText(*finding)));
            return 1;
        }

        struct Figure
        {
            const char* name;
            double seconds, baseline, target;
        };
        const Figure figures[] = {
            {"import, with its entries", BenchRegister::Median(imported), BenchRegister::Median(importedBare),
             ImportTarget},
            {"a single save", BenchRegister::Median(saved), BenchRegister::Median(savedBare), SaveTarget},
        };
        std::printf("%s, %d rows (%lld entries an import), %d saves a run, median of %d\n", server ? "server" : "files",
                    count, static_cast<long long>(importEntries), saves, repetitions);
        std::printf("%-28s %10s %10s %7s %7s\n", "figure", "seconds", "baseline", "ratio", "target");
        bool missed = false;
        for (const Figure& f : figures) {
            const double ratio = f.seconds / f.baseline;
            missed = missed || ratio > f.target;
            std::printf("%-28s %10.5f %10.5f %7.2f %7.2f%s\n", f.name, f.seconds, f.baseline, ratio, f.target,
                        ratio > f.target ? "  MISSED" : "");
        }
        return missed ? 1 : 0;
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Text()));
        return 1;
    } catch (const CsvImport::Error& e) {
        std::fprintf(stderr, "the import failed: %s\n", e.what());
        return 1;
    }
}
