#include "schema/Schema.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <sodium.h>

namespace Schema {

namespace {

// Creates a new SQLite file (owner-only) and runs the statements on it in one transaction.
void createDatabase(const QString& path, const QStringList& statements)
{
    if (QFileInfo::exists(path))
        throw DatabaseError(QStringLiteral("%1 already exists").arg(path));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw DatabaseError(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    try {
        Connection connection(QStringLiteral("Schema"));
        connection.SetDatabaseFile(path);
        connection.Open();
        connection.Transaction();
        try {
            for (const QString& statement : statements)
                connection.Exec(statement);
            connection.Commit();
        } catch (...) {
            connection.Rollback();
            throw;
        }
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

} // namespace

void CreateAccountDatabase(const QString& path)
{
    createDatabase(path, {QStringLiteral("CREATE TABLE Userinfo (Name TEXT, IDname TEXT, Password TEXT)")});
}

void CreateRecordDatabase(const QString& path)
{
    createDatabase(path, {
        QStringLiteral("CREATE TABLE Kelvo (Id INTEGER PRIMARY KEY, \"車牌號碼\" TEXT, \"停車證號\" TEXT, "
                       "\"身分證字號\" TEXT, \"姓名\" TEXT, \"科系\" TEXT, \"班級\" TEXT, \"學號\" TEXT, "
                       "\"住址\" TEXT, \"聯絡電話 (手機)\" TEXT, \"聯絡電話 (宅)\" TEXT, \"部別\" TEXT)"),
        QStringLiteral("CREATE TABLE KelvoPhoto (Id INTEGER PRIMARY KEY REFERENCES Kelvo(Id) ON DELETE CASCADE, "
                       "\"相片\" BLOB NOT NULL)"),
        QStringLiteral("CREATE INDEX KelvoPlate ON Kelvo (\"車牌號碼\")"),
        QStringLiteral("CREATE INDEX KelvoPermit ON Kelvo (\"停車證號\")"),
        QStringLiteral("CREATE INDEX KelvoIdentity ON Kelvo (\"身分證字號\")"),
        // The printed documents read in this index's order; the tab 群體's grouped count scans the smaller one.
        QStringLiteral("CREATE INDEX KelvoGroup ON Kelvo (\"部別\", \"科系\", \"班級\", \"學號\", \"車牌號碼\")"),
        QStringLiteral("CREATE INDEX KelvoClass ON Kelvo (\"部別\", \"科系\", \"班級\")"),
    });
}

QString Trim(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QString HashPassword(const QString& password, bool interactive)
{
    if (sodium_init() < 0)
        throw DatabaseError(QStringLiteral("libsodium could not be initialised"));
    const QByteArray utf8 = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    const auto ops = interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN;
    const auto mem = interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN;
    if (crypto_pwhash_str(hash, utf8.constData(), static_cast<unsigned long long>(utf8.size()), ops, mem) != 0)
        throw DatabaseError(QStringLiteral("Out of memory while hashing the password"));
    return QString::fromLatin1(hash);
}

bool VerifyPassword(const QString& hash, const QString& password)
{
    if (sodium_init() < 0)
        return false;
    const QByteArray stored = hash.toLatin1();
    if (!hash.startsWith(QLatin1String("$argon2id$")) || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

} // namespace Schema
