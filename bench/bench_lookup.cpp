// The gate desk's lookup as a guard feels it: the real LookupWindow on the offscreen platform, Enter on the
// input line, then the verdict and the window painted, photo included; a plate typed, and a card scanned. The
// baseline is the bare indexed query on a connection of its own: the same record, photo and permit row, by the
// plate's key alone, every value read. The register gets the permits' tables first, as the record window gives
// them, and every permit a validity date, as the school year's roll-over does.
//   bench_lookup N ROUNDS: JSON with the medians (µs) of one lookup over 256 plates, ROUNDS times in turn.

#include "bench/BenchRegister.h"
#include "bench/E2eSupport.h"
#include "dataset/Connection.h"
#include "lookup/LookupWindow.h"
#include "schema/Permits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    long long paints = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Sample
{
    QString typed, card;
};

// Records with a photo, spread by a fixed seed: the plate typed as a guard would (lower case, a space for "-"),
// and the record's card as a scanner types it.
std::vector<Sample> samples(QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT k.\"車牌號碼\", k.\"停車證號\" FROM Kelvo k JOIN KelvoPhoto p ON p.Id = k.Id"));
    std::vector<Sample> all;
    while (query.next()) {
        const QString plate = query.value(0).toString();
        all.push_back({plate.toLower().replace(QLatin1Char('-'), QLatin1Char(' ')),
                       Permits::CardText(query.value(1).toString(), plate)});
    }
    std::mt19937 random(1951);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(std::min<size_t>(all.size(), 256));
    return all;
}

// The permits' tables and their keys; a date for every permit, once.
void preparePermits(const QString& path)
{
    Connection connection(QStringLiteral("BenchPermits"));
    connection.SetDatabaseFile(path);
    connection.Open();
    Permits::CreateMissing(connection);
    Permits::RefreshKeys(connection);
    QSqlQuery rows = connection.Exec(QStringLiteral("SELECT count(*) FROM KelvoPermits"));
    if (rows.next() && rows.value(0).toLongLong() == 0)
        Permits::SetValidity(connection, QString(), QString(), QString(), QDate(2099, 7, 31));
    rows.finish();
    connection.Close();
}

const QString Columns =
    QStringLiteral("SELECT k.Id, k.\"車牌號碼\", k.\"停車證號\", k.\"姓名\", k.\"部別\", k.\"科系\", "
                   "k.\"班級\", k.\"學號\", ph.\"相片\", p.\"停車證號\", p.RecordId, "
                   "p.\"有效期限\", p.\"狀態\", p.\"註銷日期\", p.\"註銷原因\" ");
const QString Joined = QStringLiteral(" LEFT JOIN KelvoPhoto ph ON ph.Id = k.Id "
                                      "LEFT JOIN KelvoPermits p ON p.\"停車證號\" = k.\"停車證號\"");
const QString BareSql = Columns +
                        QStringLiteral("FROM KelvoKey x JOIN Kelvo k ON k.Id = x.Id AND k.\"車牌號碼\" IS "
                                       "x.\"車牌號碼\"") +
                        Joined + QStringLiteral(" WHERE x.PlateKey = ?");
// A register without the keys: the lookup then reads the whole table.
const QString ScanSql = Columns + QStringLiteral("FROM Kelvo k NOT INDEXED") + Joined +
                        QStringLiteral(" WHERE upper(replace(replace(k.\"車牌號碼\", ' ', ''), '-', '')) = ?");

long long readAll(QSqlQuery& query, const QString& key)
{
    query.bindValue(0, key);
    query.exec();
    long long bytes = 0;
    while (query.next()) {
        for (int i = 0; i < 15; ++i)
            bytes += query.value(i).toByteArray().size();
    }
    query.finish();
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_lookup N ROUNDS\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const QString path = BenchRegister::RecordDatabase(count);
    QApplication application(argc, argv);

    preparePermits(path);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    db.setDatabaseName(path);
    db.open();
    const std::vector<Sample> plates = samples(db);
    QSqlQuery bare(db), scan(db);
    bare.prepare(BareSql);
    scan.prepare(ScanSql);

    E2e::SilentDialogs dialogs;
    LookupWindow window(dialogs);
    window.SetCuePlayer([](LookupWindow::Cue) {});
    PaintCounter photoPaints;
    window.Photo->installEventFilter(&photoPaints);
    window.show();
    QCoreApplication::processEvents();
    const auto lookUp = [&](const QString& typed) {
        window.Input->setText(typed);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(window.Input, &enter);
        window.repaint();
    };
    const auto valid = [&] { return window.Status->text() == QStringLiteral("有效"); };
    lookUp(plates.front().typed); // opens the register and prepares the statement, unseen
    lookUp(plates.front().card);

    std::vector<double> windowTimes, cardTimes, bareTimes, scanTimes;
    long long found = 0, cards = 0, bytes = 0;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> w, c, b;
        for (const Sample& sample : plates) {
            timer.start();
            lookUp(sample.typed);
            w.push_back(timer.nsecsElapsed() / 1000.0);
            found += valid();
            timer.start();
            lookUp(sample.card);
            c.push_back(timer.nsecsElapsed() / 1000.0);
            cards += valid();
            const QString key = Permits::PlateKey(sample.typed);
            timer.start();
            bytes += readAll(bare, key);
            b.push_back(timer.nsecsElapsed() / 1000.0);
        }
        windowTimes.push_back(median(w));
        cardTimes.push_back(median(c));
        bareTimes.push_back(median(b));
        timer.start();
        bytes += readAll(scan, Permits::PlateKey(plates[static_cast<size_t>(round) % plates.size()].typed));
        scanTimes.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::printf("{\"records\": %d, \"plates\": %zu, \"found\": %lld, \"cards\": %lld, \"photo_paints\": %lld, "
                "\"errors\": %lld, \"lookup_us\": %.1f, \"card_us\": %.1f, \"bare_us\": %.1f, \"scan_us\": %.1f, "
                "\"bytes\": %lld}\n",
                count, plates.size(), found, cards, photoPaints.paints, static_cast<long long>(dialogs.errors.size()),
                median(windowTimes), median(cardTimes), median(bareTimes), median(scanTimes), bytes);
    return 0;
}
