#pragma once

// What the record-set benchmarks share: where a generated register lives, a link that reads the row the way
// the record window's edit boxes do, and for the benches that make a register of their own on either engine, its
// making, the trail's triggers and the timing.

#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace BenchRegister {

// The register of `count` records that bench/run.sh generated with kelvo-admin: HOME is pointed at
// $KELVO_BENCH_DATA/home-<count> so that the path comes from DataFolder, as in Kelvo itself.
inline QString RecordDatabase(int count)
{
    const QByteArray root = qgetenv("KELVO_BENCH_DATA");
    if (root.isEmpty()) {
        std::fprintf(stderr, "KELVO_BENCH_DATA is not set; run bench/run.sh\n");
        std::exit(2);
    }
    const QString home = QDir(QString::fromLocal8Bit(root)).filePath(QStringLiteral("home-%1").arg(count));
    qputenv("HOME", QFile::encodeName(home));
    // A desktop named by the caller's XDG settings would point outside the generated home.
    qunsetenv("XDG_CONFIG_HOME");
    const QString path = DataFolder::RecordDatabase();
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "no register at %s; run bench/run.sh\n", qPrintable(path));
        std::exit(2);
    }
    return path;
}

// Reads every text field of the current row on each notification, as the edit boxes do; never the photo.
class EditBoxes : public DataLink
{
public:
    explicit EditBoxes(Table& table) : table_(table) {}

    void RecordChanged(const Field*) override
    {
        texts_.resize(table_.Fields().size());
        for (const Field& field : table_.Fields()) {
            if (field.Kind() == FieldKind::Text)
                texts_[static_cast<size_t>(field.Index())] = field.AsString();
        }
        ++refreshes_;
    }

    const std::vector<QString>& Texts() const { return texts_; }
    long long Refreshes() const { return refreshes_; }

private:
    Table& table_;
    std::vector<QString> texts_;
    long long refreshes_ = 0;
};

// The server KELVO_TEST_PG names, or none: the files.
inline QString Server()
{
    return qEnvironmentVariable("KELVO_TEST_PG");
}

// A number from the environment, or `otherwise`.
inline int FromEnvironment(const char* name, int otherwise)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : otherwise;
}

// An empty register with its trail: Kelvo.mdb made afresh in the folder the command line names, or the register's
// tables on the server. Exits with the usage when neither is given.
inline void OpenEmpty(Connection& c, int argc, char** argv)
{
    if (Server().isEmpty() && argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER (or KELVO_TEST_PG for a server)\n", argv[0]);
        std::exit(2);
    }
    if (Server().isEmpty()) {
        const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("Kelvo.mdb"));
        QFile::remove(path);
        Schema::CreateRecordDatabase(path);
        c.SetDatabaseFile(path);
        c.Open();
    } else {
        c.SetServer(Server());
        c.Open();
        for (const QString& statement : Schema::RecordStatements(Engine::Kind::PostgreSQL))
            c.Exec(statement);
    }
    Audit::CreateMissing(c);
}

// The trail's triggers on the register's tables, dropped for a baseline and made again. The trail's own table and
// a server's function stay.
inline void DropTrailTriggers(Connection& c)
{
    const Engine::Kind kind = c.GetEngine().Which();
    static const QRegularExpression trigger(QStringLiteral("^CREATE TRIGGER (\\w+) .*? ON (\\w+)"));
    for (const QString& statement : Audit::TriggerStatements(kind)) {
        const QRegularExpressionMatch match = trigger.match(statement);
        if (!match.hasMatch())
            continue;
        c.Exec(kind == Engine::Kind::PostgreSQL
                   ? QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(match.captured(1), match.captured(2))
                   : QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(match.captured(1)));
    }
}

inline void MakeTrailTriggers(Connection& c)
{
    for (const QString& statement : Audit::TriggerStatements(c.GetEngine().Which()))
        c.Exec(statement);
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double Seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace BenchRegister
