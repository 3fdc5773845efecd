// The gate desk's lookup as a guard feels it: the real LookupWindow on the offscreen platform, Enter on the
// input line, then the window painted, photo included. The baseline is the bare indexed query on a connection
// of its own: the same columns and photo, by the plate's key index alone, every value read.
//   bench_lookup N ROUNDS: JSON with the medians (µs) of one lookup over 256 plates, ROUNDS times in turn.

#include "bench/BenchRegister.h"
#include "bench/E2eSupport.h"
#include "lookup/LookupWindow.h"
#include "schema/RecordLookup.h"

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

// Plates of records with a photo, spread by a fixed seed, typed as a guard would: lower case, a space for "-".
std::vector<QString> samplePlates(QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT k.\"車牌號碼\" FROM Kelvo k JOIN KelvoPhoto p ON p.Id = k.Id"));
    std::vector<QString> all;
    while (query.next())
        all.push_back(query.value(0).toString());
    std::mt19937 random(1951);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(std::min<size_t>(all.size(), 256));
    for (QString& plate : all)
        plate = plate.toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
    return all;
}

const QString BareSql = QStringLiteral("SELECT k.Id, k.\"車牌號碼\", k.\"停車證號\", k.\"姓名\", k.\"部別\", "
                                       "k.\"科系\", k.\"班級\", k.\"學號\", p.\"相片\" "
                                       "FROM Kelvo k%1 LEFT JOIN KelvoPhoto p ON p.Id = k.Id "
                                       "WHERE upper(replace(replace(k.\"車牌號碼\", ' ', ''), '-', '')) = ?");

long long readAll(QSqlQuery& query, const QString& key)
{
    query.bindValue(0, key);
    query.exec();
    long long bytes = 0;
    while (query.next()) {
        for (int i = 0; i < 9; ++i)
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

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    db.setDatabaseName(path);
    db.open();
    const std::vector<QString> plates = samplePlates(db);
    QSqlQuery bare(db), scan(db);
    bare.prepare(BareSql.arg(QString()));
    // A register without the key indexes: the lookup then reads the whole table.
    scan.prepare(BareSql.arg(QStringLiteral(" NOT INDEXED")));

    E2e::SilentDialogs dialogs;
    LookupWindow window(dialogs);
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
    lookUp(plates.front()); // opens the register and prepares the statement, unseen

    std::vector<double> windowTimes, bareTimes, scanTimes;
    long long found = 0, bytes = 0;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> w, b;
        for (const QString& plate : plates) {
            timer.start();
            lookUp(plate);
            w.push_back(timer.nsecsElapsed() / 1000.0);
            found += window.Status->text() == QStringLiteral("已登記");
            const QString key = RecordLookup::Key(plate);
            timer.start();
            bytes += readAll(bare, key);
            b.push_back(timer.nsecsElapsed() / 1000.0);
        }
        windowTimes.push_back(median(w));
        bareTimes.push_back(median(b));
        timer.start();
        bytes += readAll(scan, RecordLookup::Key(plates[static_cast<size_t>(round) % plates.size()]));
        scanTimes.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::printf("{\"records\": %d, \"plates\": %zu, \"found\": %lld, \"photo_paints\": %lld, \"errors\": %lld, "
                "\"lookup_us\": %.1f, \"bare_us\": %.1f, \"scan_us\": %.1f, \"bytes\": %lld}\n",
                count, plates.size(), found, photoPaints.paints, static_cast<long long>(dialogs.errors.size()),
                median(windowTimes), median(bareTimes), median(scanTimes), bytes);
    return 0;
}
