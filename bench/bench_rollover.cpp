// The school year's roll-over of a register of N records (default 100,000) against a bare UPDATE of the same rows'
// 班級 on the same engine, in the same run: the files (SQLite), or the server KELVO_TEST_PG names. Each figure is
// the median of REPETITIONS runs, each from the same register; exits 1 when a roll-over takes more than twice the
// baseline. bench/rollover.sh runs it.
//   bench_rollover FOLDER      a register made in FOLDER (SQLite), or on the server with KELVO_TEST_PG
#include "BenchRegister.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/DemoGenerator.h"
#include "operations/Rollover.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr double Target = 2.0;

// The demo generator's records, without their photos: the roll-over never reads a photo.
void fill(Connection& c, qint64 count)
{
    QStringList columns;
    for (const FieldDef& field : Schema::TextFields())
        columns << Schema::Quoted(field.name);
    const QString one = QStringLiteral("(%1)").arg(QStringList(int(columns.size()), QStringLiteral("?")).join(u','));
    DemoGenerator::Generator generator(DemoGenerator::DefaultSeed);
    constexpr qint64 chunk = 500;
    c.Transaction();
    for (qint64 first = 0; first < count; first += chunk) {
        const qint64 n = std::min(chunk, count - first);
        std::vector<QVariant> values;
        for (qint64 i = 0; i < n; ++i) {
            const DemoGenerator::Record record = generator.Next(first + i + 1);
            values.insert(values.end(), record.text.begin(), record.text.end());
        }
        c.Exec(QStringLiteral("INSERT INTO Kelvo (%1) VALUES %2")
                   .arg(columns.join(u','), QStringList(int(n), one).join(u',')),
               values);
    }
    c.Exec(QStringLiteral("CREATE TABLE BenchTemplate AS SELECT * FROM Kelvo"));
    c.Commit();
}

// The register as filled, no permit rows: the first roll-over, which gives every permit its row.
void reset(Connection& c, bool server)
{
    c.Transaction();
    if (server) {
        // No row triggers: the trail's would record the reset. A server's trail refuses a removal: there it grows
        // from run to run.
        c.Exec(QStringLiteral("TRUNCATE KelvoPermits, KelvoKey, KelvoPhoto, Kelvo"));
    } else {
        c.Exec(QStringLiteral("DELETE FROM KelvoPermits"));
        c.Exec(QStringLiteral("DELETE FROM Kelvo"));
        c.Exec(QStringLiteral("DELETE FROM %1").arg(Audit::Table));
    }
    c.Exec(QStringLiteral("INSERT INTO Kelvo SELECT * FROM BenchTemplate"));
    c.Commit();
    c.Exec(server ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("VACUUM"));
}

// One run of `work` from the register as filled.
double once(Connection& c, bool server, const std::function<void()>& work)
{
    reset(c, server);
    return BenchRegister::Seconds(work);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 count = BenchRegister::FromEnvironment("ROLLOVER_RECORDS", 100000);
    const int repetitions = BenchRegister::FromEnvironment("REPETITIONS", 3);
    const QString server = BenchRegister::Server();
    try {
        Connection c(QStringLiteral("bench"));
        // With the trail, as every register connection of the program has it: both sides write its entries.
        BenchRegister::OpenEmpty(c, argc, argv);
        Audit::Attach(c);
        fill(c, count);
        const bool onServer = !server.isEmpty();
        const auto bare = [&] {
            c.Transaction();
            c.Exec(QStringLiteral("UPDATE Kelvo SET \"班級\" = \"班級\" || '*'"));
            c.Commit();
        };
        struct Figure
        {
            const char* name;
            bool remove;
            std::vector<double> seconds;
            Rollover::Result result;
            std::vector<double> steps; // seconds at the end of the plan's read, of each step and of the commit
        };
        Figure figures[] = {{"rollover, graduates kept", false, {}, {}, {}},
                            {"rollover, graduates removed", true, {}, {}, {}}};
        std::vector<double> baseline;
        // In turns, so that a load that comes and goes meets every figure alike.
        for (int i = 0; i < repetitions; ++i) {
            baseline.push_back(once(c, onServer, bare));
            for (Figure& figure : figures) {
                figure.seconds.push_back(once(c, onServer, [&] {
                    QElapsedTimer step;
                    step.start();
                    figure.steps.clear();
                    Rollover::Plan plan = Rollover::Read(c, 115);
                    plan.removeGraduates = figure.remove;
                    figure.steps.push_back(double(step.nsecsElapsed()) / 1e9);
                    figure.result = Rollover::Execute(c, plan, QDate(2026, 8, 1), [&](qint64 done, qint64) {
                        if (done > 0)
                            figure.steps.push_back(double(step.nsecsElapsed()) / 1e9);
                        return true;
                    });
                    figure.steps.push_back(double(step.nsecsElapsed()) / 1e9);
                }));
            }
        }
        const double base = BenchRegister::Median(baseline);
        bool missed = false;
        std::printf("%s, %lld records, median of %d\n", onServer ? "server" : "files", static_cast<long long>(count),
                    repetitions);
        std::printf("%-28s %10s %10s %7s %7s\n", "figure", "seconds", "baseline", "ratio", "target");
        for (const Figure& figure : figures) {
            const double seconds = BenchRegister::Median(figure.seconds);
            const double ratio = seconds / base;
            missed = missed || ratio > Target;
            std::printf("%-28s %10.3f %10.3f %7.2f %7.1f%s\n", figure.name, seconds, base, ratio, Target,
                        ratio > Target ? "  MISSED" : "");
            std::printf("  (%lld promoted, %lld graduated, %lld permits given the date)\n",
                        static_cast<long long>(figure.result.counts.promoted),
                        static_cast<long long>(figure.result.counts.graduated),
                        static_cast<long long>(figure.result.validity));
            std::printf("  (the last run's seconds at: plan, work table, revocations, removal, renames, validity, "
                        "commit:");
            for (const double at : figure.steps)
                std::printf(" %.3f", at);
            std::printf(")\n");
        }
        return missed ? 1 : 0;
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Text()));
        return 1;
    } catch (const Rollover::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
