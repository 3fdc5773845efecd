#pragma once

#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

// Kelvo's own QtSql driver for a PostgreSQL server, on libpq (pqdriver/ says how it saves round trips and bounds a
// silent link). It is a module of its own, loaded when a server is first used: linked into the program, libpq and
// the dozens of libraries it needs would be loaded and bound at every start-up, for a server that most desks never
// use. The program reaches it through this interface, which the module implements.
// The database name is the whole libpq connection string; the connection options are libpq's `options`, the
// server settings sent with the start-up message (they replace the string's own).
class PqDriver : public QSqlDriver
{
public:
    static const QString Name;
    // Loads the module and registers the driver under Name, once. Throws DatabaseError naming the module's file
    // where it cannot be loaded.
    static void Register();

    explicit PqDriver(QObject* parent = nullptr) : QSqlDriver(parent) {}

    // Whether the connection is gone (libpq's status bad).
    virtual bool Broken() const = 0;
    // Why the connection was closed as lost, where the server answered no new connection either; else empty.
    virtual QString Unanswered() const = 0;
    // The server database's encoding as the server reported it at opening; empty when not open.
    virtual QString ServerEncoding() const = 0;

    // The longest a silent link keeps a statement or an opening waiting.
    static constexpr int SilenceSeconds = 5;
    // libpq's shortest connect_timeout: what a probe of the server takes at most.
    static constexpr int ProbeSeconds = 2;

    // Statements with bound values sent together, their answers awaited once (libpq's pipeline); a BEGIN not yet
    // sent goes first. Each one's rows affected and first value; on failure false, `error` the first failure's
    // (the statements after it are not run).
    struct Ran
    {
        int affected = -1;
        QVariant first;
    };
    virtual bool RunTogether(const std::vector<std::pair<QString, QVariantList>>& statements, std::vector<Ran>& ran,
                             QSqlError& error) const = 0;
};

// What the driver's module offers, through its one entry point KelvoPqModule.
class PqModule
{
public:
    virtual ~PqModule() = default;

    virtual PqDriver* MakeDriver() const = 0;
    // libpq's reading of a connection string: the options it sets. False, with libpq's reason in `error`, where
    // libpq cannot read it.
    virtual bool ParseConnInfo(const QString& conninfo, std::vector<std::pair<QString, QString>>& set,
                               QString& error) const = 0;
    // Every keyword libpq knows.
    virtual QStringList ConnInfoKeywords() const = 0;

    // The module, loaded once and kept. Throws DatabaseError naming its file where it cannot be loaded.
    static const PqModule& Get();
};

// The module's entry point, KelvoPqModule.
using PqModuleEntry = const PqModule* (*)();
