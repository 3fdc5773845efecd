/*
 * Creates the data folder with its two databases and a first administrator, and adds, changes,
 * removes and lists accounts in the account database. Init works only on files it creates itself,
 * guarded by an InitRollback that deletes them again unless every step reached Done. The user
 * actions open the account store through StoreConnection instead, which need not be the local
 * file. Database errors pass through exec or createDatabase and come out as Failure with the file
 * or store named first. checkNames trims role and account before any query, so each action
 * compares the same text the rows hold.
 */
#include "tools/Accounts.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "tools/Console.h"
#include "schema/Store.h"
#include "tools/StoreConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace Accounts {

namespace {

// Puts the file or store a message concerns in front of it, as 'path: text'.
QString fileError(const QString& path, const QString& text)
{
    return QStringLiteral("%1: %2").arg(path, text);
}

std::unique_ptr<Connection> openAccounts() { return StoreConnection::OpenAccounts(); }

// Runs one statement with positional values. A DatabaseError becomes a Failure prefixed by the
// store's description, so callers here need to handle only Failure.
QSqlQuery exec(const Connection& connection, const QString& sql, const std::vector<QVariant>& values = {})
{
    try {
        return connection.Exec(sql, values);
    } catch (const DatabaseError& e) {
        throw Failure(fileError(StoreConnection::Describe(connection), e.Text()));
    }
}

// True when some row has this role in Name and this account in IDname; LIMIT 1 stops at the first
// match.
bool accountExists(const Connection& connection, const QString& role, const QString& account)
{
    QSqlQuery query = exec(connection, QStringLiteral("SELECT 1 FROM Userinfo WHERE Name = ? AND IDname = ? LIMIT 1"),
                           {role, account});
    return query.next();
}

// Used in every message: role 'admin' and account 'alice' give "account 'alice' with role
// 'admin'".
QString describe(const QString& role, const QString& account)
{
    return QStringLiteral("account '%1' with role '%2'").arg(account, role);
}

// Role and account are stored as the login window compares them: trimmed.
void checkNames(QString& role, QString& account)
{
    // Trims in place, so the caller's copies are what the queries use. An argument that trims to
    // nothing is refused as a usage error before any store is opened.
    role = Schema::Trim(role);
    account = Schema::Trim(account);
    if (role.isEmpty() || account.isEmpty())
        throw UsageError(QStringLiteral("ROLE and ACCOUNT must not be empty"));
}

// Undoes a half-made init, so that a failed run leaves the folder as it found it.
class InitRollback
{
public:
    // Runs on every way out of Init, a thrown Failure included. Unless Done was called, it removes
    // each registered file with its -journal companion, then the folder. QDir::rmdir removes only
    // an empty directory, so anything not registered here keeps the folder in place.
    ~InitRollback()
    {
        if (done_)
            return;
        for (const QString& path : files_) {
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-journal"));
        }
        // folder_ is set only when createFolder made the folder, so a folder that existed before
        // init is never removed.
        if (!folder_.isEmpty())
            QDir().rmdir(folder_);
    }
    void CreatedFolder(const QString& path) { folder_ = path; }
    void CreatedFile(const QString& path) { files_.append(path); }
    void Done() { done_ = true; }

private:
    // Set only when this run created the folder; empty means leave the folder alone.
    QString folder_;
    // Database files created so far, in the order they were made.
    QStringList files_;
    // Set by Done once the first account row is written; while false, the destructor undoes
    // everything.
    bool done_ = false;
};

void createFolder(const QString& folder, InitRollback& rollback)
{
    // An existing folder is used as it is and is not registered, so rollback leaves it.
    if (QFileInfo(folder).isDir())
        return;
    // The parents get default permissions; only the data folder itself is made with mode 0700
    // below.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray native = QFile::encodeName(folder);
    // A failed mkdir reports the system's text for errno, with the folder named first.
    if (::mkdir(native.constData(), 0700) != 0)
        throw Failure(fileError(folder, QString::fromLocal8Bit(std::strerror(errno))));
    rollback.CreatedFolder(folder);
    // mkdir's mode is narrowed by the umask, never widened; make it exactly owner-only.
    ::chmod(native.constData(), 0700);
}

// Calls one of Schema's creators on path and registers the file for rollback only once the creator
// has returned.
void createDatabase(void (*create)(const QString&), const QString& path, InitRollback& rollback)
{
    try {
        create(path);
    } catch (const DatabaseError& e) {
        // Schema's own messages already name the file; the engine's do not.
        const QString text = e.Text();
        throw Failure(text.contains(path) ? text : fileError(path, text));
    }
    rollback.CreatedFile(path);
}

// Copies a help file kept beside the program into the data folder. Nothing happens when the source
// is missing or the target already exists, and a failed copy is only a warning, because it runs
// after the init is done.
void copyHelpFile()
{
    const QString source =
        QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KELVO_HELP_RELATIVE)));
    const QString target = DataFolder::HelpFile();
    if (!QFileInfo(source).isFile() || QFileInfo::exists(target))
        return;
    if (!QFile::copy(source, target))
        Console::Err(QStringLiteral("Warning: could not copy the help file to %1").arg(target));
    else
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner); // like the databases
}

} // namespace

// The order matters. Both files are checked before anything is asked. The name and password are
// asked before anything is created. rollback.Done comes only after the first account row is
// written, so a failure at any step leaves neither database behind.
void Init()
{
    const QString folder = DataFolder::Path();
    const QString accounts = DataFolder::AccountDatabase();
    const QString records = DataFolder::RecordDatabase();
    for (const QString& path : {accounts, records}) {
        // Either file existing refuses init, even when the other is missing.
        if (QFileInfo::exists(path))
            throw Failure(
                QStringLiteral("%1 already exists; init changes nothing in an existing data folder").arg(path));
    }

    const QString account = Console::AskAccount();
    // Only the hash goes further; the password itself is used for nothing else.
    const QString hash = Schema::HashPassword(Console::AskNewPassword());

    // Declared after the questions, so a refused or interrupted answer leaves nothing to undo.
    InitRollback rollback;
    createFolder(folder, rollback);
    createDatabase(Schema::CreateAccountDatabase, accounts, rollback);
    createDatabase(Schema::CreateRecordDatabase, records, rollback);
    {
        // Into the file just made, even where Kelvo.server points elsewhere.
        Connection connection(QStringLiteral("kelvo-admin"));
        connection.SetDatabaseFile(accounts);
        try {
            // An open failure becomes a Failure naming the account file. That file is still
            // registered, so the rollback removes it.
            connection.Open();
        } catch (const DatabaseError& e) {
            throw Failure(fileError(accounts, e.Text()));
        }
        // The first account always gets the administrator role.
        exec(connection, QStringLiteral("INSERT INTO Userinfo (Name, IDname, Password) VALUES (?, ?, ?)"),
             {Schema::AdministratorRole, account, hash});
    }
    // From here the folder and databases stay, even if the help copy or the message below fails.
    rollback.Done();
    copyHelpFile();
    Console::Out(QStringLiteral("Created %1 with %2 and %3; %4 may sign in.")
                     .arg(folder, QFileInfo(accounts).fileName(), QFileInfo(records).fileName(),
                          describe(Schema::AdministratorRole, account)));
}

// On a server, both stores are opened and the branch can only return true, so a store that cannot
// be opened shows up through the open calls rather than as false. Locally, both paths must be
// regular files.
bool Exists()
{
    if (Store::OnServer()) {
        StoreConnection::OpenAccounts();
        StoreConnection::OpenRegister();
        return true;
    }
    return QFileInfo(DataFolder::AccountDatabase()).isFile() && QFileInfo(DataFolder::RecordDatabase()).isFile();
}

void UserAdd(const QString& roleArgument, const QString& accountArgument)
{
    // Copies, because checkNames trims in place.
    QString role = roleArgument, account = accountArgument;
    checkNames(role, account);
    const std::unique_ptr<Connection> connection = openAccounts();
    // An early refusal, made before the password is asked; the insert below checks again.
    if (accountExists(*connection, role, account))
        throw Failure(
            QStringLiteral("%1 already exists in %2").arg(describe(role, account), StoreConnection::Describe(*connection)));
    const QString hash = Schema::HashPassword(Console::AskNewPassword());
    // One statement, so that an account added meanwhile is still refused.
    const QSqlQuery insert =
        exec(*connection,
             QStringLiteral("INSERT INTO Userinfo (Name, IDname, Password) SELECT ?, ?, ? "
                            "WHERE NOT EXISTS (SELECT 1 FROM Userinfo WHERE Name = ? AND IDname = ?)"),
             {role, account, hash, role, account});
    // One row is affected only when NOT EXISTS held. Zero means the same role and account were
    // added after the first check.
    if (insert.numRowsAffected() != 1)
        throw Failure(
            QStringLiteral("%1 already exists in %2").arg(describe(role, account), StoreConnection::Describe(*connection)));
    Console::Out(QStringLiteral("Added %1.").arg(describe(role, account)));
}

void UserPasswd(const QString& roleArgument, const QString& accountArgument)
{
    QString role = roleArgument, account = accountArgument;
    checkNames(role, account);
    const std::unique_ptr<Connection> connection = openAccounts();
    // A missing account is refused before the password is asked.
    if (!accountExists(*connection, role, account))
        throw Failure(QStringLiteral("No %1 in %2").arg(describe(role, account), StoreConnection::Describe(*connection)));
    const QString hash = Schema::HashPassword(Console::AskNewPassword());
    const QSqlQuery update =
        exec(*connection, QStringLiteral("UPDATE Userinfo SET Password = ? WHERE Name = ? AND IDname = ?"),
             {hash, role, account});
    // Fewer than one row means the account went away between the check and the update.
    if (update.numRowsAffected() < 1)
        throw Failure(QStringLiteral("No %1 in %2").arg(describe(role, account), StoreConnection::Describe(*connection)));
    Console::Out(QStringLiteral("Changed the password of %1.").arg(describe(role, account)));
}

void UserRemove(const QString& roleArgument, const QString& accountArgument)
{
    QString role = roleArgument, account = accountArgument;
    checkNames(role, account);
    const std::unique_ptr<Connection> connection = openAccounts();
    // No prior check here: zero rows affected is the only sign that the account was not there.
    const QSqlQuery removal =
        exec(*connection, QStringLiteral("DELETE FROM Userinfo WHERE Name = ? AND IDname = ?"), {role, account});
    if (removal.numRowsAffected() < 1)
        throw Failure(QStringLiteral("No %1 in %2").arg(describe(role, account), StoreConnection::Describe(*connection)));
    Console::Out(QStringLiteral("Removed %1.").arg(describe(role, account)));
}

void UserList()
{
    // The ORDER BY clause is the text the engine's InsertionOrder returns, spliced into the
    // statement rather than bound as a value. Each row prints as role, a tab, then account.
    const std::unique_ptr<Connection> connection = openAccounts();
    QSqlQuery query = exec(*connection, QStringLiteral("SELECT Name, IDname FROM Userinfo ORDER BY %1")
                                            .arg(connection->GetEngine().InsertionOrder()));
    while (query.next())
        Console::Out(query.value(0).toString() + QLatin1Char('\t') + query.value(1).toString());
}

} // namespace Accounts
