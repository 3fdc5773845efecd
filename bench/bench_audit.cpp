// The window 稽核紀錄 over a trail of N entries (default 100,000): each filter applied as the window applies it (its
// count and the first screen of rows read and worded, or a jump down the rows) against a bare SELECT count(*) of the
// same condition, or of the whole trail when that takes longer, on the same engine, in the same run: the files
// (SQLite), or the server KELVO_TEST_PG names. Each figure is the median of REPETITIONS runs; exits 1 when a figure
// takes more than Target times its baseline, or longer than a frame. bench/audit.sh runs it.
//   bench_audit FOLDER      a register made in FOLDER (SQLite), or on the server with KELVO_TEST_PG
#include "BenchRegister.h"
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "records/AuditWindow.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>

namespace {

constexpr double Target = 3.0;
// A filter applied between two frames of the screen, at 60 a second.
constexpr double Frame = 0.016;
// The rows a window of the usual height shows.
constexpr int Screen = 40;
constexpr int Accounts = 20;
constexpr int Plates = 5000;
constexpr int Days = 365;

QString account(qint64 i)
{
    return QStringLiteral("clerk%1").arg(i % Accounts);
}
QString plate(qint64 i)
{
    return QStringLiteral("KLM-%1").arg(i % Plates, 4, 10, QLatin1Char('0'));
}
QString kind(qint64 i)
{
    return Audit::KindText(Audit::Kind(i % (int(Audit::Kind::Purged) + 1)));
}
// Entries spread over the year before `last`, oldest first.
QString at(qint64 i, qint64 count, const QDateTime& last)
{
    return last.addSecs(-qint64(Days) * 86400 * (count - i) / count).toString(Qt::ISODateWithMs);
}

// The entries written straight into the table, as they stand once sealed; the chain itself is not read here.
void fill(Connection& c, qint64 count, const QDateTime& last)
{
    constexpr qint64 chunk = 500;
    const QString one = QStringLiteral("(?, ?, ?, '管理者', 'desk', ?, ?, ?, ?, 'h', 'p', 'h', ?)");
    c.Transaction();
    for (qint64 first = 0; first < count; first += chunk) {
        const qint64 n = std::min(chunk, count - first);
        std::vector<QVariant> values;
        for (qint64 i = first; i < first + n; ++i) {
            values.insert(values.end(), {i + 1, at(i, count, last), account(i), kind(i), i % Plates + 1, plate(i),
                                         QStringLiteral(R"({"住址":["台中市 %1 號","高雄市 %1 號"]})").arg(i),
                                         Permits::PlateKey(plate(i))});
        }
        c.Exec(QStringLiteral("INSERT INTO %1 (Seq, At, Account, Role, Desk, Kind, RecordId, Plate, Detail, "
                              "DetailHash, Prev, Hash, PlateKey) VALUES %2")
                   .arg(Audit::Table, QStringList(int(n), one).join(u',')),
               values);
    }
    c.Commit();
}

QString startOf(const QDate& day)
{
    return QDateTime(day, QTime(0, 0)).toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 count = BenchRegister::FromEnvironment("AUDIT_ENTRIES", 100000);
    const int repetitions = BenchRegister::FromEnvironment("REPETITIONS", 5);
    const QString server = BenchRegister::Server();
    try {
        Connection c(QStringLiteral("bench"));
        BenchRegister::OpenEmpty(c, argc, argv);
        const QDateTime last = QDateTime::currentDateTimeUtc();
        fill(c, count, last);
        c.Exec(server.isEmpty() ? QStringLiteral("ANALYZE") : QStringLiteral("VACUUM ANALYZE"));

        // A month in the middle of the year, as local days.
        const QDate monthFrom = last.toLocalTime().date().addDays(-Days / 2);
        const QDate monthTo = monthFrom.addDays(30);
        struct Figure
        {
            const char* name;
            Audit::Filter filter;
            QString bare; // the same condition for the baseline
            std::vector<QVariant> values;
            double jump = 0; // a jump to this share of the rows rather than the first screen
            std::vector<double> seconds{}, baseline{};
            int shown = 0;
        };
        Audit::Filter byAccount, byKind, byPlate, byMonth, byBoth, byRecord;
        byAccount.account = account(7);
        byKind.kind = kind(3);
        byPlate.plate = QStringLiteral("klm－0042");
        byMonth.from = monthFrom;
        byMonth.to = monthTo;
        byBoth.account = account(7);
        byBoth.kind = kind(7);
        byRecord.record = 43;
        Figure figures[] = {
            {"none", {}, QStringLiteral("1 = 1"), {}},
            {"none, a jump to the middle", {}, QStringLiteral("1 = 1"), {}, 0.5},
            {"none, a jump to the oldest", {}, QStringLiteral("1 = 1"), {}, 1},
            {"account", byAccount, QStringLiteral("Account = ?"), {account(7)}},
            {"kind", byKind, QStringLiteral("Kind = ?"), {kind(3)}},
            {"account and kind", byBoth, QStringLiteral("Account = ? AND Kind = ?"), {account(7), kind(7)}},
            {"plate", byPlate, QStringLiteral("PlateKey = ?"), {Permits::PlateKey(plate(42))}},
            {"a month",
             byMonth,
             QStringLiteral("At >= ? AND At < ?"),
             {startOf(monthFrom), startOf(monthTo.addDays(1))}},
            {"a record's history", byRecord, QStringLiteral("RecordId = ?"), {43}},
        };
        AuditModel model(c);
        // A count of a few rows by an index takes next to nothing: below a count of the whole trail, the window's two
        // statements and its rows' wording are held to that instead.
        std::vector<double> whole;
        // In turns, so that a load that comes and goes meets every figure alike.
        for (int r = 0; r < repetitions; ++r) {
            whole.push_back(BenchRegister::Seconds([&] {
                QSqlQuery q = c.Exec(QStringLiteral("SELECT count(*) FROM %1").arg(Audit::Table));
                q.next();
            }));
            for (Figure& f : figures) {
                f.baseline.push_back(BenchRegister::Seconds([&] {
                    QSqlQuery q =
                        c.Exec(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(Audit::Table, f.bare), f.values);
                    q.next();
                    f.shown = q.value(0).toInt();
                }));
                f.seconds.push_back(BenchRegister::Seconds([&] {
                    model.SetFilter(f.filter);
                    if (f.jump > 0) {
                        model.index(std::min(model.rowCount() - 1, int(model.rowCount() * f.jump)), AuditModel::Detail)
                            .data();
                        return;
                    }
                    for (int row = 0; row < std::min(Screen, model.rowCount()); ++row) {
                        for (int column = 0; column < AuditModel::Columns; ++column)
                            model.index(row, column).data();
                    }
                }));
                if (model.rowCount() != f.shown) {
                    std::fprintf(stderr, "%s: the window counts %d entries, the bare query %d\n", f.name,
                                 model.rowCount(), f.shown);
                    return 1;
                }
            }
        }
        bool missed = false;
        std::printf("%s, %lld entries, median of %d\n", server.isEmpty() ? "files" : "server",
                    static_cast<long long>(count), repetitions);
        const double floor = BenchRegister::Median(whole);
        std::printf("a bare count of the whole trail: %.4f seconds\n", floor);
        std::printf("%-28s %8s %10s %10s %7s %7s\n", "filter", "entries", "seconds", "baseline", "ratio", "target");
        for (const Figure& f : figures) {
            const double s = BenchRegister::Median(f.seconds),
                         base = std::max(floor, BenchRegister::Median(f.baseline));
            const double ratio = s / base;
            const bool miss = ratio > Target || s > Frame;
            missed = missed || miss;
            std::printf("%-28s %8d %10.4f %10.4f %7.2f %7.1f%s\n", f.name, f.shown, s, base, ratio, Target,
                        miss ? (s > Frame ? "  MISSED (longer than a frame)" : "  MISSED") : "");
        }
        return missed ? 1 : 0;
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Text()));
        return 1;
    }
}
