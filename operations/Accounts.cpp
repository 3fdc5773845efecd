/*
 * Creates a data folder holding both databases and a first administrator, and reads and changes
 * the account table through parameterized statements on a Connection the caller supplies. Init
 * records each folder and file it makes in an InitRollback, whose destructor removes them unless
 * Done was reached, so any throw leaves the disk as it found it. Every statement that writes a
 * hash goes through writeAccount, which strips the server's DETAIL text from the error before
 * rethrowing. Column names come from Schema::AccountColumns by position.
 */
#include "operations/Accounts.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace Accounts {

namespace {

// These accessors rely on AccountColumns holding role, account and password at positions 0, 1 and
// 2; insertColumns joins the whole list, so the INSERTs' three placeholders match only while it
// has exactly three entries.
const QString& roleColumn()
{
    return Schema::AccountColumns().at(0);
}
const QString& accountColumn()
{
    return Schema::AccountColumns().at(1);
}
const QString& passwordColumn()
{
    return Schema::AccountColumns().at(2);
}

// A server's DETAIL line quotes the row a write failed on, the password's hash among its values: the error of a
// statement that writes an account keeps only what comes before it.
QSqlQuery writeAccount(const Connection& accounts, const QString& sql, const std::vector<QVariant>& values)
{
    // Lines are kept up to the first DETAIL: line, and everything after it is dropped as well; for
    // example "ERROR: duplicate key\nDETAIL: Key (...)=(...)" becomes "ERROR: duplicate key".
    try {
        return accounts.Exec(sql, values);
    } catch (const DatabaseError& e) {
        QStringList kept;
        for (const QString& line : e.Text().split(QLatin1Char('\n'))) {
            if (line.trimmed().startsWith(QLatin1String("DETAIL:")))
                break;
            kept << line;
        }
        throw DatabaseError(kept.join(QLatin1Char('\n')).trimmed());
    }
}

QString insertColumns()
{
    return Schema::AccountColumns().join(QStringLiteral(", "));
}

// Undoes a half-made init, so that a failed run leaves the folder as it found it.
class InitRollback
{
public:
    // Runs on every exit from Init. Unless Done was called, it removes each recorded database with
    // its -journal, then the folder only if this run created it; rmdir leaves a folder that is not
    // empty in place.
    ~InitRollback()
    {
        if (done_)
            return;
        for (const QString& path : files_) {
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-journal"));
        }
        if (!folder_.isEmpty())
            QDir().rmdir(folder_);
    }
    void CreatedFolder(const QString& path) { folder_ = path; }
    void CreatedFile(const QString& path) { files_.append(path); }
    void Done() { done_ = true; }

private:
    QString folder_;
    QStringList files_;
    bool done_ = false;
};

void createFolder(const QString& folder, InitRollback& rollback)
{
    // A folder that already exists is not recorded, so a rollback never removes a folder the user
    // had before.
    if (QFileInfo(folder).isDir())
        return;
    // A missing desktop 0755, the folder owner-only, whatever the umask.
    if (!DataFolder::MakeFolder(folder, 0700))
        throw Error(Kind::CannotCreate, {folder, QString::fromLocal8Bit(std::strerror(errno))});
    rollback.CreatedFolder(folder);
}

void createDatabase(void (*create)(const QString&), const QString& path, InitRollback& rollback)
{
    try {
        create(path);
    } catch (const DatabaseError& e) {
        throw Error(Kind::CannotCreate, {path, e.Text()});
    }
    rollback.CreatedFile(path);
}

} // namespace

bool PasswordFits(const QString& password)
{
    return password.size() <= MaxPasswordLength;
}

void CheckName(const QString& name)
{
    // InvisibleCharacter yields 0 when the name has no such character, so the initializer both
    // finds the character and tests for it.
    if (const char32_t c = Schema::InvisibleCharacter(name))
        throw Error(Kind::Invisible, {name, Schema::CharacterCode(c)});
}

void RefuseExisting(const Folder& folder)
{
    // Both paths are tested before anything is made, and the first one found is named in the
    // error.
    for (const QString& path : {folder.accounts, folder.records}) {
        if (QFileInfo::exists(path))
            throw Error(Kind::AlreadyExists, {path});
    }
}

void Init(const Folder& folder, const QString& account, const QString& hash)
{
    // The refusal and the name check come before anything is created, so their throws leave
    // nothing to undo.
    RefuseExisting(folder);
    CheckName(account);
    InitRollback rollback;
    createFolder(folder.path, rollback);
    createDatabase(Schema::CreateAccountDatabase, folder.accounts, rollback);
    createDatabase(Schema::CreateRecordDatabase, folder.records, rollback);
    {
        // Into the file just made, even where Kelvo.server points elsewhere.
        Connection connection(QStringLiteral("kelvo-admin"));
        connection.SetDatabaseFile(folder.accounts);
        try {
            connection.Open();
        } catch (const DatabaseError& e) {
            throw Error(Kind::CannotOpen, {folder.accounts, e.Text()});
        }
        writeAccount(connection,
                     QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?)").arg(Schema::AccountTable, insertColumns()),
                     {Schema::AdministratorRole, account, hash});
    }
    // Reached only after the insert succeeded; from here on the rollback's destructor keeps
    // everything.
    rollback.Done();
}

bool CopyHelpFile(const QString& source, const QString& target)
{
    // A missing source and an existing target both count as success; only a copy that fails
    // returns false.
    if (!QFileInfo(source).isFile() || QFileInfo::exists(target))
        return true;
    if (!QFile::copy(source, target))
        return false;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner); // like the databases
    return true;
}

bool Has(const Connection& accounts, const QString& role, const QString& account)
{
    QSqlQuery query = accounts.Exec(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND %3 = ? LIMIT 1")
                                        .arg(Schema::AccountTable, roleColumn(), accountColumn()),
                                    {role, account});
    return query.next();
}

bool HasRole(const Connection& accounts, const QString& role)
{
    QSqlQuery query = accounts.Exec(
        QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? LIMIT 1").arg(Schema::AccountTable, roleColumn()), {role});
    return query.next();
}

bool Verifies(const Connection& accounts, const QString& role, const QString& account, const QString& password)
{
    QSqlQuery query = accounts.Exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? AND %4 = ?")
                                        .arg(passwordColumn(), Schema::AccountTable, roleColumn(), accountColumn()),
                                    {role, account});
    // The typed password is trimmed as the stored names are. Every matching row's hash is tried,
    // and the first one that verifies succeeds.
    const QString typed = Schema::Trim(password);
    while (query.next()) {
        if (Schema::VerifyPassword(query.value(0).toString(), typed))
            return true;
    }
    return false;
}

void Add(const Connection& accounts, const QString& role, const QString& account, const QString& hash)
{
    CheckName(role);
    CheckName(account);
    const QSqlQuery insert =
        writeAccount(accounts,
                     QStringLiteral("INSERT INTO %1 (%2) SELECT ?, ?, ? "
                                    "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE %3 = ? AND %4 = ?)")
                         .arg(Schema::AccountTable, insertColumns(), roleColumn(), accountColumn()),
                     {role, account, hash, role, account});
    // Role and account are bound twice, once as values and once for the NOT EXISTS test. When the
    // pair exists, the SELECT yields no row, 0 rows are affected, and Duplicate is thrown.
    if (insert.numRowsAffected() != 1)
        throw Error(Kind::Duplicate, {role, account});
}

void SetPassword(const Connection& accounts, const QString& role, const QString& account, const QString& hash)
{
    const QSqlQuery update =
        writeAccount(accounts,
                     QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ? AND %4 = ?")
                         .arg(Schema::AccountTable, passwordColumn(), roleColumn(), accountColumn()),
                     {hash, role, account});
    // Any count above zero is success; zero means no row had that role and account.
    if (update.numRowsAffected() < 1)
        throw Error(Kind::Missing, {role, account});
}

void Remove(const Connection& accounts, const QString& role, const QString& account)
{
    const QSqlQuery removal = writeAccount(accounts,
                                           QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 = ?")
                                               .arg(Schema::AccountTable, roleColumn(), accountColumn()),
                                           {role, account});
    if (removal.numRowsAffected() < 1)
        throw Error(Kind::Missing, {role, account});
}

std::vector<std::pair<QString, QString>> List(const Connection& accounts)
{
    QSqlQuery query = accounts.Exec(
        QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %4")
            .arg(roleColumn(), accountColumn(), Schema::AccountTable, accounts.GetEngine().InsertionOrder()));
    std::vector<std::pair<QString, QString>> list;
    while (query.next())
        list.emplace_back(query.value(0).toString(), query.value(1).toString());
    return list;
}

} // namespace Accounts
