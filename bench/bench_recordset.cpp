// The record set over a generated register, each figure beside a bare QtSql baseline on the same file, run in
// the same process. bench/run.sh turns the medians into ratios. With KELVO_BENCH_PG (a libpq connection string
// without dbname) the registers are the databases kelvo_bench_<count> on that PostgreSQL server, and the
// baseline is bare QPSQL on its own connection.

#include "bench/BenchRegister.h"
#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/Engine.h"
#include "dataset/Table.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int PlateValues = 256;
constexpr int AddressValues = 64;

const QString Plate = QStringLiteral("車牌號碼");
const QString Address = QStringLiteral("住址");
const QString Name = QStringLiteral("姓名");
const QString InsertColumns =
    QStringLiteral("\"車牌號碼\", \"停車證號\", \"身分證字號\", \"姓名\", \"科系\", \"班級\", \"學號\", \"住址\", "
                   "\"聯絡電話 (手機)\", \"聯絡電話 (宅)\", \"部別\"");

[[noreturn]] void die(const QString& what, const QSqlError& error)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(error.text()));
    std::exit(1);
}

QSqlQuery prepared(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        die(sql, query.lastError());
    return query;
}

void run(QSqlQuery& query)
{
    if (!query.exec())
        die(query.lastQuery(), query.lastError());
}

void exec(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery query = prepared(db, sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    run(query);
}

QString server()
{
    return QString::fromLocal8Bit(qgetenv("KELVO_BENCH_PG"));
}

qint64 scalar(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query = prepared(db, sql);
    run(query);
    return query.next() ? query.value(0).toLongLong() : 0;
}

// One register, opened once per process: the record set as the record window binds it, and a bare connection.
struct Register
{
    explicit Register(int count)
        : count(count), path(server().isEmpty() ? BenchRegister::RecordDatabase(count)
                                                : server() + QStringLiteral(" dbname=kelvo_bench_%1").arg(count)),
          table(QStringLiteral("ADOTable1"), connection, Schema::RecordTable), source(table), boxes(table)
    {
        if (server().isEmpty()) {
            bare = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), bareName());
            bare.setDatabaseName(path);
        } else {
            bare = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), bareName());
            for (const auto& [key, value] : Engine::ParseConnInfo(path)) {
                if (key == QLatin1String("host"))
                    bare.setHostName(value);
                else if (key == QLatin1String("dbname"))
                    bare.setDatabaseName(value);
                else if (key == QLatin1String("user"))
                    bare.setUserName(value);
                else if (key == QLatin1String("port"))
                    bare.setPort(value.toInt());
            }
        }
        if (!bare.open())
            die(path, bare.lastError());
        // The record set's connection turns foreign keys on; the baseline writes under the same rules.
        if (server().isEmpty())
            exec(bare, QStringLiteral("PRAGMA foreign_keys = ON"));
        // Rows left by an interrupted run: the demo register numbers its records 1..count.
        if (scalar(bare, QStringLiteral("SELECT count(*) FROM Kelvo")) != count)
            deleteAbove(count);
        if (scalar(bare, QStringLiteral("SELECT count(*) FROM Kelvo")) != count) {
            std::fprintf(stderr, "%s does not hold %d records; delete it and run bench/run.sh\n", qPrintable(path),
                         count);
            std::exit(2);
        }

        Schema::DeclareFields(table);
        source.Attach(&boxes);
        if (server().isEmpty())
            connection.SetDatabaseFile(path);
        else
            connection.SetServer(path);
        connection.Open();
        table.Open();

        // Values that exist, from rows spread over the whole table by a fixed seed. A Locate benchmark runs a
        // whole number of passes over its values, so that the record set and its baseline search the same rows.
        std::mt19937 random(20260101);
        std::uniform_int_distribution<int> pick(1, count);
        QSqlQuery sample = prepared(bare, QStringLiteral("SELECT \"車牌號碼\", \"住址\" FROM Kelvo WHERE Id = ?"));
        for (int i = 0; i < PlateValues; ++i) {
            sample.bindValue(0, pick(random));
            run(sample);
            if (!sample.next()) {
                std::fprintf(stderr, "%s has gaps in its numbering; delete it and run bench/run.sh\n",
                             qPrintable(path));
                std::exit(2);
            }
            plates.push_back(sample.value(0));
            if (i < AddressValues)
                addresses.push_back(sample.value(1));
            sample.finish();
        }
    }

    ~Register()
    {
        table.Close();
        connection.Close();
        bare.close();
        bare = QSqlDatabase();
        QSqlDatabase::removeDatabase(bareName());
    }

    QString bareName() const { return QStringLiteral("bare-%1").arg(count); }

    void deleteAbove(qint64 id)
    {
        if (!bare.transaction())
            die(QStringLiteral("BEGIN"), bare.lastError());
        exec(bare, QStringLiteral("DELETE FROM KelvoPhoto WHERE Id > ?"), {id});
        exec(bare, QStringLiteral("DELETE FROM Kelvo WHERE Id > ?"), {id});
        if (!bare.commit())
            die(QStringLiteral("COMMIT"), bare.lastError());
    }

    // The row the write benchmarks work on, in the middle of the table.
    void moveToMiddle()
    {
        table.Open();
        table.MoveToDisplayRow(count / 2);
    }

    int count;
    QString path;
    Connection connection{QStringLiteral("ADOConnection1")};
    Table table;
    DataSource source;
    BenchRegister::EditBoxes boxes;
    QSqlDatabase bare;
    QVariantList plates;
    QVariantList addresses;
};

// QtSql needs an application object; made before the registers so that it outlives them.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_recordset";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::map<int, std::unique_ptr<Register>>& registers()
{
    application();
    static std::map<int, std::unique_ptr<Register>> all;
    return all;
}

Register& registerOf(const benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto& slot = registers()[count];
    if (!slot) {
        slot = std::make_unique<Register>(count);
        // Closed before exit runs down QtSql's own statics, which were made after the map of registers.
        static const bool closeAtExit = std::atexit([] { registers().clear(); }) == 0;
        (void)closeAtExit;
    }
    slot->table.Open();
    return *slot;
}

// --- open -------------------------------------------------------------------------------------------------

void OpenRecordSet(benchmark::State& state)
{
    Register& r = registerOf(state);
    for (auto _ : state) {
        state.PauseTiming();
        r.table.Close();
        state.ResumeTiming();
        r.table.Open();
    }
    state.counters["rows"] = r.table.RecordCount();
}

void OpenBare(benchmark::State& state)
{
    Register& r = registerOf(state);
    size_t rows = 0;
    for (auto _ : state) {
        QSqlQuery query = prepared(r.bare, server().isEmpty() ? QStringLiteral("SELECT rowid FROM Kelvo")
                                                              : QStringLiteral("SELECT Id FROM Kelvo"));
        run(query);
        std::vector<qint64> ids;
        while (query.next())
            ids.push_back(query.value(0).toLongLong());
        benchmark::DoNotOptimize(ids.data());
        rows = ids.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// What the snapshot itself reads: the same identities in row order, which takes the table's own b-tree (the bare
// read above may take the smallest covering index instead).
void OpenBareOrdered(benchmark::State& state)
{
    Register& r = registerOf(state);
    for (auto _ : state) {
        QSqlQuery query = prepared(r.bare, QStringLiteral("SELECT Id FROM Kelvo ORDER BY Id"));
        run(query);
        std::vector<qint64> ids;
        while (query.next())
            ids.push_back(query.value(0).toLongLong());
        benchmark::DoNotOptimize(ids.data());
    }
}

// --- steps: each iteration is one move with its notification; the walk goes on where the last run stopped ---

void StepNext(benchmark::State& state)
{
    Register& r = registerOf(state);
    for (auto _ : state) {
        if (r.table.Eof())
            r.table.First();
        else
            r.table.Next();
    }
}

void StepPrior(benchmark::State& state)
{
    Register& r = registerOf(state);
    for (auto _ : state) {
        if (r.table.Bof())
            r.table.Last();
        else
            r.table.Prior();
    }
}

void StepFirstLast(benchmark::State& state)
{
    Register& r = registerOf(state);
    bool first = true;
    for (auto _ : state) {
        if (first)
            r.table.First();
        else
            r.table.Last();
        first = !first;
    }
}

// The read the record set's row cache makes on a miss: 64 rows by identity with the photo's presence, here done
// bare. Walking forward, a window starts 48 rows after the last; `random` places it anywhere, as after a Locate.
void ChunkReadBare(benchmark::State& state, bool random)
{
    Register& r = registerOf(state);
    QStringList columns{QStringLiteral("k.Id")};
    for (const FieldDef& def : Schema::Fields()) {
        columns << (def.kind == FieldKind::Text
                        ? QStringLiteral("k.\"%1\"").arg(def.name)
                        : QStringLiteral("EXISTS(SELECT 1 FROM KelvoPhoto p WHERE p.Id = k.Id)"));
    }
    QStringList marks;
    for (int i = 0; i < Table::ChunkSize; ++i)
        marks << QStringLiteral("?");
    QSqlQuery query = prepared(r.bare, QStringLiteral("SELECT %1 FROM Kelvo k WHERE k.Id IN (%2)")
                                           .arg(columns.join(QStringLiteral(", ")), marks.join(QLatin1Char(','))));
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> pick(1, r.count - Table::ChunkSize + 1);
    int first = 1;
    for (auto _ : state) {
        first = random ? pick(generator) : (first + 48 + Table::ChunkSize - 1 > r.count ? 1 : first + 48);
        for (int i = 0; i < Table::ChunkSize; ++i)
            query.bindValue(i, QVariant::fromValue<qlonglong>(first + i));
        run(query);
        while (query.next()) {
            for (int c = 0; c < columns.size(); ++c)
                benchmark::DoNotOptimize(query.value(c));
        }
        query.finish();
    }
}

// --- Locate over values that exist, cycling through rows spread over the table --------------------------------

void LocateRecordSet(benchmark::State& state, const QString& field, bool bound)
{
    Register& r = registerOf(state);
    const QVariantList& values = field == Plate ? r.plates : r.addresses;
    if (!bound)
        r.source.Detach(&r.boxes);
    size_t i = 0;
    for (auto _ : state) {
        if (!r.table.Locate(field, values[static_cast<qsizetype>(i++ % static_cast<size_t>(values.size()))])) {
            state.SkipWithError("a value that exists was not found");
            break;
        }
    }
    if (!bound)
        r.source.Attach(&r.boxes);
}

void LocateBare(benchmark::State& state, const QString& field)
{
    Register& r = registerOf(state);
    const QVariantList& values = field == Plate ? r.plates : r.addresses;
    QSqlQuery query = prepared(r.bare, QStringLiteral("SELECT Id FROM Kelvo WHERE \"%1\" = ?").arg(field));
    size_t i = 0;
    for (auto _ : state) {
        query.bindValue(0, values[static_cast<qsizetype>(i++ % static_cast<size_t>(values.size()))]);
        run(query);
        if (!query.next()) {
            state.SkipWithError("a value that exists was not found");
            break;
        }
        benchmark::DoNotOptimize(query.value(0).toLongLong());
        query.finish();
    }
}

// The search and the found row's text columns, as Locate needs them for the edit boxes.
void LocateBareRow(benchmark::State& state, const QString& field)
{
    Register& r = registerOf(state);
    const QVariantList& values = field == Plate ? r.plates : r.addresses;
    QStringList columns;
    for (const Field& f : r.table.Fields()) {
        if (f.Kind() == FieldKind::Text)
            columns << QStringLiteral("\"%1\"").arg(f.FieldName());
    }
    QSqlQuery query = prepared(
        r.bare, QStringLiteral("SELECT %1 FROM Kelvo WHERE \"%2\" = ?").arg(columns.join(QStringLiteral(", ")), field));
    size_t i = 0;
    for (auto _ : state) {
        query.bindValue(0, values[static_cast<qsizetype>(i++ % static_cast<size_t>(values.size()))]);
        run(query);
        if (!query.next()) {
            state.SkipWithError("a value that exists was not found");
            break;
        }
        for (int c = 0; c < columns.size(); ++c)
            benchmark::DoNotOptimize(query.value(c).toString());
        query.finish();
    }
}

// The same search preparing its statement on every call, as Locate does: tells the statement's parsing apart
// from the record set's own work.
void LocateBarePreparingEach(benchmark::State& state, const QString& field)
{
    Register& r = registerOf(state);
    const QVariantList& values = field == Plate ? r.plates : r.addresses;
    const QString sql = QStringLiteral("SELECT Id FROM Kelvo WHERE \"%1\" = ?").arg(field);
    size_t i = 0;
    for (auto _ : state) {
        QSqlQuery query = prepared(r.bare, sql);
        query.bindValue(0, values[static_cast<qsizetype>(i++ % static_cast<size_t>(values.size()))]);
        run(query);
        if (!query.next()) {
            state.SkipWithError("a value that exists was not found");
            break;
        }
        benchmark::DoNotOptimize(query.value(0).toLongLong());
    }
}

// --- writes: each one commits on its own, under SQLite's default journal and synchronous settings ------------

void PostEdit(benchmark::State& state)
{
    Register& r = registerOf(state);
    r.moveToMiddle();
    Field& name = r.table.FieldByName(Name);
    const QString original = name.AsString();
    const QString values[2] = {QStringLiteral("王小明"), QStringLiteral("王小華")};
    int i = 0;
    for (auto _ : state) {
        r.table.Edit();
        name.SetAsString(values[i++ % 2]);
        r.table.Post();
    }
    r.table.Edit();
    name.SetAsString(original);
    r.table.Post();
}

void UpdateBare(benchmark::State& state)
{
    Register& r = registerOf(state);
    const qint64 id = r.count / 2 + 2; // not the record set's row
    QSqlQuery read = prepared(r.bare, QStringLiteral("SELECT \"姓名\" FROM Kelvo WHERE Id = ?"));
    read.bindValue(0, id);
    run(read);
    const QVariant original = read.next() ? read.value(0) : QVariant();
    read.finish();
    QSqlQuery update = prepared(r.bare, QStringLiteral("UPDATE Kelvo SET \"姓名\" = ? WHERE Id = ?"));
    const QString values[2] = {QStringLiteral("王小明"), QStringLiteral("王小華")};
    int i = 0;
    for (auto _ : state) {
        r.bare.transaction();
        update.bindValue(0, values[i++ % 2]);
        update.bindValue(1, id);
        run(update);
        if (!r.bare.commit())
            die(QStringLiteral("COMMIT"), r.bare.lastError());
    }
    exec(r.bare, QStringLiteral("UPDATE Kelvo SET \"姓名\" = ? WHERE Id = ?"), {original, id});
}

// The texts of the record set's middle row, a new permit number standing for a new registration.
std::vector<QString> newRecord(Register& r)
{
    r.moveToMiddle();
    std::vector<QString> texts;
    for (const Field& field : r.table.Fields()) {
        if (field.Kind() == FieldKind::Text)
            texts.push_back(field.AsString());
    }
    texts[1] = QStringLiteral("P2026-99999");
    return texts;
}

void PostInsert(benchmark::State& state)
{
    Register& r = registerOf(state);
    const std::vector<QString> texts = newRecord(r);
    for (auto _ : state) {
        r.table.Insert();
        size_t t = 0;
        for (int f = 0; f < static_cast<int>(r.table.Fields().size()); ++f) {
            Field& field = r.table.FieldAt(f);
            if (field.Kind() == FieldKind::Text)
                field.SetAsString(texts[t++]);
        }
        r.table.Post();
    }
    r.table.Close();
    r.deleteAbove(r.count);
    r.table.Open();
}

void InsertBare(benchmark::State& state)
{
    Register& r = registerOf(state);
    const std::vector<QString> texts = newRecord(r);
    QSqlQuery insert = prepared(
        r.bare, QStringLiteral("INSERT INTO Kelvo (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(InsertColumns));
    for (auto _ : state) {
        r.bare.transaction();
        for (int t = 0; t < static_cast<int>(texts.size()); ++t)
            insert.bindValue(t, texts[static_cast<size_t>(t)]);
        run(insert);
        if (!r.bare.commit())
            die(QStringLiteral("COMMIT"), r.bare.lastError());
    }
    r.deleteAbove(r.count);
}

// Per size: a minimum time, or a fixed number of iterations where each iteration must count the same work.
struct Runs
{
    double minTime = 0;
    int small = 0; // iterations at 1,000 records
    int large = 0; // at 100,000
};

template <class Function>
void add(const std::string& name, Function function, Runs runs, std::initializer_list<int> counts = {1000, 100000})
{
    for (const int count : counts) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), function);
        b->Arg(count)->Unit(benchmark::kMicrosecond)->UseRealTime();
        const int iterations = count == 1000 ? runs.small : runs.large;
        if (iterations > 0)
            b->Iterations(iterations);
        else
            b->MinTime(runs.minTime);
    }
}

bool registerAll()
{
    const Runs timed{0.3, 0, 0};
    const Runs writes{0, 40, 40};
    const Runs plates{0, 4 * PlateValues, 4 * PlateValues};
    const Runs platesShown{0, 4 * PlateValues, PlateValues};
    const Runs addresses{0, 16 * AddressValues, AddressValues};

    add("open/recordset", OpenRecordSet, timed);
    add("open/bare", OpenBare, timed);
    add("open/bare_ordered", OpenBareOrdered, timed);
    // A step's cost against the register's size, both sizes beyond the row cache: 10,000 and 100,000.
    const std::initializer_list<int> stepSizes{1000, 10000, 100000};
    add("step_next/recordset", StepNext, timed, stepSizes);
    add("step_prior/recordset", StepPrior, timed, stepSizes);
    add("step_first_last/recordset", StepFirstLast, timed, stepSizes);
    add(
        "chunk_read/bare", [](benchmark::State& s) { ChunkReadBare(s, false); }, timed);
    add(
        "chunk_read_random/bare", [](benchmark::State& s) { ChunkReadBare(s, true); }, timed);
    add(
        "locate_plate/recordset", [](benchmark::State& s) { LocateRecordSet(s, Plate, true); }, platesShown);
    add(
        "locate_plate/recordset_unbound", [](benchmark::State& s) { LocateRecordSet(s, Plate, false); }, plates);
    add(
        "locate_plate/bare", [](benchmark::State& s) { LocateBare(s, Plate); }, plates);
    add(
        "locate_plate/bare_row", [](benchmark::State& s) { LocateBareRow(s, Plate); }, plates);
    add(
        "locate_plate/bare_prepare_each", [](benchmark::State& s) { LocateBarePreparingEach(s, Plate); }, plates);
    add(
        "locate_address/recordset", [](benchmark::State& s) { LocateRecordSet(s, Address, true); }, addresses);
    add(
        "locate_address/recordset_unbound", [](benchmark::State& s) { LocateRecordSet(s, Address, false); }, addresses);
    add(
        "locate_address/bare", [](benchmark::State& s) { LocateBare(s, Address); }, addresses);
    add("post_edit/recordset", PostEdit, writes);
    add("post_edit/bare", UpdateBare, writes);
    add("post_insert/recordset", PostInsert, writes);
    add("post_insert/bare", InsertBare, writes);

    return true;
}

const bool registered = registerAll();

} // namespace

BENCHMARK_MAIN();
