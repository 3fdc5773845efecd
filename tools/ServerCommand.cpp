// server: puts the register and the accounts on a PostgreSQL server for several desks, and back on the files.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/GateRole.h"
#include "operations/ServerStore.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "tools/Command.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/StoreConnection.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Opens a connection named "kelvo-admin" to the server of a libpq connection string and hands the
// caller the open connection. Two failures are kept apart: a string that Store::SetServer rejects
// shows the engine's text as it is, while a server that does not answer is reported through
// StoreConnection::Unreachable, which keeps only the first line of the driver's text.
std::unique_ptr<Connection> openServer(const QString& conninfo)
{
    auto server = std::make_unique<Connection>(QStringLiteral("kelvo-admin"));
    try {
        Store::SetServer(*server, conninfo);
    } catch (const DatabaseError& e) {
        throw Failure(e.Text());
    }
    try {
        server->Open();
    } catch (const DatabaseError& e) {
        throw Failure(StoreConnection::Unreachable(e.Text()));
    }
    return server;
}

// A database of another encoding would take the accounts and the register and refuse the first character outside
// its set (𠮷 in EUC_TW) much later, at a desk.
void requireUtf8(const Connection& server, const QString& outcome)
{
    // An empty result means the database is in UTF8. Any other value names its encoding and is
    // shown with the caller's outcome phrase, such as "nothing was written" for connect.
    const QString encoding = ServerStore::ForeignEncoding(server);
    if (!encoding.isEmpty())
        throw Failure(QStringLiteral("The server's database is in %1, and Kelvo needs one in UTF8: create it with "
                                     "ENCODING 'UTF8' (createdb --encoding=UTF8 --template=template0) and name that "
                                     "one; %2")
                          .arg(encoding, outcome));
}

// Reads the connection string from the server file. If Store::OnServer finds no server file, it
// fails with a hint to run 'server connect'. A DatabaseError raised while reading the file becomes
// a Failure with the engine's text.
QString serverConnInfo()
{
    if (!Store::OnServer())
        throw Failure(QStringLiteral("No server is set up (%1 is missing); run 'kelvo-admin server connect' first")
                          .arg(DataFolder::ServerFile()));
    try {
        return Store::ServerConnInfo();
    } catch (const DatabaseError& e) {
        throw Failure(e.Text());
    }
}

// Opens a database file of the data folder for push. A failed open becomes an EngineFailure that
// puts the path before the engine's text. Unlike StoreConnection's routine, it neither checks that
// the file exists nor takes the data folder's lock, so PushCommand checks that both files exist
// before calling it.
std::unique_ptr<Connection> openFile(const QString& path)
{
    auto file = std::make_unique<Connection>(QStringLiteral("kelvo-admin"));
    file->SetDatabaseFile(path);
    try {
        file->Open();
    } catch (const DatabaseError& e) {
        throw EngineFailure(QStringLiteral("%1: %2").arg(path, e.Text()));
    }
    return file;
}

// 'server connect' checks the connection string in stages: its syntax, then anything distrusted in
// it, then whether the server answers, then the database's encoding. The server file is written
// only after all of these pass, so a failure at any stage leaves the desk on the store it already
// uses.
class ConnectCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("connect"); }
    QString Synopsis() const override { return QStringLiteral("CONNINFO"); }
    QString Summary() const override
    {
        return QStringLiteral("check the server and write %1").arg(DataFolder::ServerFile());
    }

private:
    QString Syntax() const override { return QStringLiteral("CONNINFO"); }
    QString Description() const override
    {
        return QStringLiteral("Check that the PostgreSQL server answers, then write its connection string to "
                              "%1: Kelvo and kelvo-admin then use that server's register and accounts.\n"
                              "CONNINFO is a libpq connection string, such as 'host=db.school dbname=kelvo "
                              "user=clerk', without a password: libpq takes one from ~/.pgpass, PGPASSFILE, "
                              "or peer or certificate authentication.")
            .arg(DataFolder::ServerFile());
    }
    // Exactly one positional argument: both the minimum and the maximum are 1.
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("CONNINFO"), QStringLiteral("the libpq connection string"));
    }

    int Run(const CommandLine& line) override
    {
        // simplified() trims both ends and turns each inner run of whitespace into one space. A
        // string pasted across two lines therefore becomes a single-spaced one before it is parsed
        // and before it is written.
        const QString conninfo = line.Positional().at(0).simplified();
        std::vector<std::pair<QString, QString>> parts;
        try {
            parts = Engine::ParseConnInfo(conninfo);
        } catch (const DatabaseError& e) {
            line.Fail(QStringLiteral("not a connection string: %1").arg(e.Text()));
        }
        std::optional<Store::Distrust> distrust;
        bool tcpWithoutVerify = false;
        try {
            // CheckConnInfo returns a Distrust when the string holds a secret or names a socket
            // folder that is not trusted. TcpWithoutVerify is asked only when there is no
            // Distrust, since a distrusted string is refused in any case.
            distrust = Store::CheckConnInfo(conninfo);
            tcpWithoutVerify = !distrust && Store::TcpWithoutVerify(conninfo);
        } catch (const DatabaseError& e) {
            throw Failure(e.Text()); // a service that cannot be read
        }
        // A secret in the string is refused outright, so the server file never holds a password.
        // Any other Distrust is reported as an untrusted Unix socket folder, with
        // Store::DistrustReason giving the cause.
        if (distrust) {
            if (distrust->why == Store::Distrust::Why::Secret)
                throw Failure(
                    QStringLiteral("The connection string holds %1; Kelvo.server is never to hold a password. "
                                   "Keep it in ~/.pgpass (or PGPASSFILE) instead.")
                        .arg(distrust->what));
            throw Failure(QStringLiteral("The Unix socket folder %1 is not to be trusted (%2): another user could "
                                         "stand in for the server there and take the password; nothing written")
                              .arg(distrust->what, Store::DistrustReason(*distrust)));
        }
        // This is only a warning; the connection still goes ahead.
        if (tcpWithoutVerify)
            Console::Err(QStringLiteral("kelvo-admin: warning: the server is reached over the network without "
                                        "sslmode=verify-full, so nothing makes sure that it is the one named before "
                                        "libpq sends the password"));
        // The server is opened and its encoding checked before the file is written. An unreachable
        // server or a database in another encoding leaves the server file as it was.
        const std::unique_ptr<Connection> server = openServer(conninfo);
        requireUtf8(*server, QStringLiteral("nothing was written"));
        QStringList tables;
        try {
            // The list of Kelvo's tables is read before the file is written, and tells afterwards
            // whether the database already holds a register. A ServerStore::Error from either call
            // carries two values, shown as "first: second".
            tables = ServerStore::KelvoTables(*server);
            ServerStore::WriteServerFile(DataFolder::Path(), DataFolder::ServerFile(), conninfo);
        } catch (const ServerStore::Error& e) {
            throw Failure(QStringLiteral("%1: %2").arg(e.Value(0), e.Value(1)));
        }
        Console::Out(
            QStringLiteral("Wrote %1: Kelvo now uses the server (%2).").arg(DataFolder::ServerFile(), conninfo));
        // An empty list means a database without Kelvo's tables, which is where 'server push'
        // belongs.
        if (tables.isEmpty())
            Console::Out(QStringLiteral("Its database holds no register yet: 'kelvo-admin server push' copies this "
                                        "desk's accounts and register there."));
        // The server file is already written at this point, so a table this role may not read only
        // earns a warning. The loop stops at the first refusal, so the warning is printed at most
        // once.
        for (const QString& table : std::as_const(tables)) {
            const QString refused = ServerStore::Unreadable(*server, table);
            if (!refused.isEmpty()) {
                Console::Err(QStringLiteral("kelvo-admin: warning: the server holds the register, but this role may "
                                            "not read it: %1")
                                 .arg(refused));
                break;
            }
        }
        return 0;
    }
};

// 'server push' copies both local databases to the server named in the server file. Its checks run
// in this order: a server file, both files present, both files opened, the server opened, and its
// encoding. A missing file is therefore reported before any connection is tried.
class PushCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("push"); }
    QString Summary() const override { return QStringLiteral("copy this desk's accounts and register to the server"); }

private:
    QString Description() const override
    {
        return QStringLiteral("Create Kelvo's tables on the server of %1 and copy this desk's accounts and "
                              "register there, photos included, in one transaction. A database that already "
                              "holds Kelvo's tables is left alone.")
            .arg(DataFolder::ServerFile());
    }

    int Run(const CommandLine&) override
    {
        const QString conninfo = serverConnInfo();
        // Both files are checked before either is opened, so a missing one is named plainly rather
        // than through an engine error.
        for (const QString& path : {DataFolder::AccountDatabase(), DataFolder::RecordDatabase()}) {
            if (!QFileInfo(path).isFile())
                throw Failure(QStringLiteral("No %1 to push").arg(path));
        }
        const std::unique_ptr<Connection> accounts = openFile(DataFolder::AccountDatabase());
        const std::unique_ptr<Connection> records = openFile(DataFolder::RecordDatabase());
        const std::unique_ptr<Connection> server = openServer(conninfo);
        requireUtf8(*server, QStringLiteral("nothing was copied"));
        // The server's description is taken once, before the push, so every error message below
        // can name it.
        const QString where = StoreConnection::Describe(*server);
        ServerStore::Pushed pushed;
        try {
            pushed = ServerStore::Push(*accounts, *records, *server);
        } catch (const ServerStore::Error& e) {
            // An Error of kind TrailBroken means the register's audit trail did not verify, and
            // Value(0) says where. Every other kind is reported as Kelvo's tables already being on
            // the server, with Values listing them.
            if (e.What() == ServerStore::Kind::TrailBroken)
                throw Failure(QStringLiteral("The register's audit trail does not verify (%1); nothing was copied. "
                                             "'audit verify' shows it; a register restored from a backup made "
                                             "before the change verifies")
                                  .arg(e.Value(0)));
            throw Failure(QStringLiteral("The server's database already holds Kelvo's tables (%1); nothing was copied")
                              .arg(e.Values().join(QStringLiteral(", "))));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2; nothing was copied").arg(where, e.Text()));
        }
        // The arg calls fill %1 to %5 in order. The settings part appears only when
        // pushed.settings is nonzero: 3 gives ", 3 settings", and 0 fills %4 with an empty string.
        Console::Out(QStringLiteral("Copied %1 accounts and %2 records (%3 with a photo%4) to %5.")
                         .arg(pushed.accounts)
                         .arg(pushed.records)
                         .arg(pushed.photos)
                         .arg(pushed.settings ? QStringLiteral(", %1 settings").arg(pushed.settings) : QString())
                         .arg(where));
        Console::Out(
            QStringLiteral("The audit trail's %1 entries were carried, and the push recorded.").arg(pushed.entries));
        return 0;
    }
};

// 'server status' names the store in use and counts what it holds. It opens through
// StoreConnection, so it works the same way for the files and for the server.
class StatusCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("status"); }
    QString Summary() const override
    {
        return QStringLiteral("which store is in use, and how many records and accounts");
    }

private:
    QString Description() const override
    {
        return QStringLiteral("Say which store Kelvo uses, the files or the server, and how many records and "
                              "accounts it holds.");
    }

    int Run(const CommandLine&) override
    {
        // serverConnInfo can still throw here if the server file cannot be read.
        if (Store::OnServer())
            Console::Out(
                QStringLiteral("Store: the server (%1), from %2").arg(serverConnInfo(), DataFolder::ServerFile()));
        else
            Console::Out(QStringLiteral("Store: the files in %1").arg(DataFolder::Path()));
        // The register is opened first, then the accounts. A missing or unreadable one fails here,
        // before any count is printed. A DatabaseError from any of the counts is reported against
        // the register's description.
        const std::unique_ptr<Connection> records = StoreConnection::OpenRegister();
        const std::unique_ptr<Connection> accounts = StoreConnection::OpenAccounts();
        try {
            Console::Out(QStringLiteral("Records: %1 (%2 with a photo)")
                             .arg(ServerStore::CountRecords(*records))
                             .arg(ServerStore::CountPhotos(*records)));
            Console::Out(QStringLiteral("Accounts: %1").arg(ServerStore::CountAccounts(*accounts)));
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(StoreConnection::Describe(*records), e.Text()));
        }
        return 0;
    }
};

// 'server disconnect' removes only the server file; nothing on the server is touched.
class DisconnectCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("disconnect"); }
    QString Summary() const override
    {
        return QStringLiteral("remove %1: back to the files").arg(DataFolder::ServerFile());
    }

private:
    QString Description() const override
    {
        return QStringLiteral("Remove %1: Kelvo and kelvo-admin use the files of the data folder again. The "
                              "server's data stays where it is; 'kelvo-admin export' there and 'kelvo-admin "
                              "import' here bring records back.")
            .arg(DataFolder::ServerFile());
    }

    int Run(const CommandLine&) override
    {
        // Existence is checked apart from removal, so a missing file and one that cannot be
        // removed give different messages.
        if (!QFileInfo::exists(DataFolder::ServerFile()))
            throw Failure(QStringLiteral("No server is set up: %1 is missing").arg(DataFolder::ServerFile()));
        if (!QFile::remove(DataFolder::ServerFile()))
            throw Failure(QStringLiteral("Cannot remove %1").arg(DataFolder::ServerFile()));
        Console::Out(QStringLiteral("Removed %1: Kelvo uses the files in %2 again.")
                         .arg(DataFolder::ServerFile(), DataFolder::Path()));
        return 0;
    }
};

// 'server grant-gate' narrows a server role to what a gate desk needs, through GateRole::Grant.
class GrantGateCommand : public Command
{
public:
    QString Name() const override { return QStringLiteral("grant-gate"); }
    QString Synopsis() const override { return QStringLiteral("ROLE"); }
    QString Summary() const override
    {
        return QStringLiteral("let a server role do what a gate desk does, and nothing else");
    }

private:
    QString Syntax() const override { return QStringLiteral("ROLE"); }
    QString Description() const override
    {
        return QStringLiteral(
                   "Run as the owner of Kelvo's tables on the server of %1. Takes every right ROLE holds on them away, "
                   "then "
                   "grants it what the gate desk's lookup and sign-in need: SELECT on Kelvo's columns %2, on %3; the "
                   "trail's function to add entries; and two functions that give the sign-in the %4 accounts' roles "
                   "and "
                   "hashes, never Userinfo itself. The identity number, the address and the telephones stay "
                   "unreadable: a "
                   "right still reaching them (through PUBLIC or another role) undoes it all. Running it again changes "
                   "nothing. ROLE is a plain identifier (lower-case letters, digits and _), created beforehand "
                   "(CREATE ROLE kelvo_gate LOGIN).")
            .arg(DataFolder::ServerFile(), GateRole::LookupColumns().join(QStringLiteral(", ")),
                 QStringLiteral("KelvoPhoto, KelvoPermits, KelvoKey and Settings"), Schema::ViewerRole);
    }
    std::pair<int, int> Arguments() const override { return {1, 1}; }
    void AddOptions(CommandLine& line) const override
    {
        line.AddArgument(QStringLiteral("ROLE"), QStringLiteral("the gate desk's PostgreSQL role"));
    }

    int Run(const CommandLine& line) override
    {
        // The name is passed as it was typed; GateRole::Grant checks that it is a plain identifier
        // and reports NotPlain otherwise.
        const QString role = line.Positional().at(0);
        // This needs a server file. The connection runs as the role of the stored connection
        // string, which Grant expects to own Kelvo's tables and otherwise reports as NotOwner.
        const std::unique_ptr<Connection> server = openServer(serverConnInfo());
        const QString where = StoreConnection::Describe(*server);
        GateRole::Granted granted;
        try {
            granted = GateRole::Grant(*server, role);
        } catch (const GateRole::Error& e) {
            // NotPlain becomes a usage error through line.Fail; each of the other cases becomes a
            // Failure. Value(0) and Value(1) carry the names each message shows.
            switch (e.What()) {
            case GateRole::Kind::NotPlain:
                line.Fail(QStringLiteral("'%1' is not a plain role name: lower-case letters, digits and _, not "
                                         "beginning with a digit")
                              .arg(Operation::Shown(e.Value(0))));
                break;
            case GateRole::Kind::NoRole:
                throw Failure(
                    QStringLiteral("No role %1 on %2: create it first (CREATE ROLE %1 LOGIN)").arg(e.Value(0), where));
            case GateRole::Kind::NoRegister:
                throw Failure(QStringLiteral("%1 holds no %2: 'kelvo-admin server push' first").arg(where, e.Value(0)));
            case GateRole::Kind::NotOwner:
                throw Failure(QStringLiteral("%1 belongs to %2: run this as that role").arg(e.Value(0), e.Value(1)));
            case GateRole::Kind::TooStrong:
                throw Failure(QStringLiteral("%1 is %2, whom no grant limits; name a role of its own for the gate")
                                  .arg(e.Value(0), e.Value(1)));
            // StillReads means a right reaching the private data remains through PUBLIC or a role
            // ROLE belongs to. The message says the role's rights were left unchanged.
            case GateRole::Kind::StillReads:
                throw Failure(QStringLiteral("%1 would still be allowed %2, through PUBLIC or a role it belongs to: "
                                             "revoke it there; its rights were left as they were")
                                  .arg(e.Value(0), e.Value(1)));
            }
        } catch (const DatabaseError& e) {
            throw EngineFailure(QStringLiteral("%1: %2").arg(where, e.Text()));
        }
        // granted lists the columns, tables and functions that were actually granted.
        // PrivateColumns names the record columns that stay unreadable.
        Console::Out(QStringLiteral("Granted %1 SELECT on %2 (%3) and on %4; EXECUTE on %5 (the sign-in's, for %6 "
                                    "accounts only). Nothing else of Kelvo's tables: not %7, Userinfo nor the "
                                    "trail's entries.")
                         .arg(role, Schema::RecordTable, granted.columns.join(QStringLiteral(", ")),
                              granted.tables.join(QStringLiteral(", ")), granted.functions.join(QStringLiteral(", ")),
                              Schema::ViewerRole, GateRole::PrivateColumns().join(QStringLiteral(", "))));
        return 0;
    }
};

class ServerCommand : public CommandGroup
{
public:
    // Registers the five actions of the 'server' group.
    ServerCommand()
    {
        Add(std::make_unique<ConnectCommand>());
        Add(std::make_unique<PushCommand>());
        Add(std::make_unique<StatusCommand>());
        Add(std::make_unique<DisconnectCommand>());
        Add(std::make_unique<GrantGateCommand>());
    }
    QString Name() const override { return QStringLiteral("server"); }
    QString Synopsis() const override { return QStringLiteral("ACTION [CONNINFO]"); }
    QString Summary() const override
    {
        return QStringLiteral(
            "connect to a PostgreSQL server, push the register there, status, disconnect, grant a gate role");
    }

private:
    QString Introduction() const override
    {
        return QStringLiteral("Keep the register and the accounts on a PostgreSQL server, for several desks.");
    }
};

} // namespace

// Builds the 'server' command group.
std::unique_ptr<Command> MakeServerCommand()
{
    return std::make_unique<ServerCommand>();
}
