#include "TestData.h"

#include "dataset/Connection.h"
#include "desktop/DataFolder.h"
#include "schema/Schema.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <optional>

namespace {

// The tests empty the data folder. CTest gives each program a home under the build folder; a program started by
// hand gets a temporary one instead, so it never touches the user's own data folder.
struct OwnHome
{
    OwnHome()
    {
        if (qEnvironmentVariable("HOME").startsWith(QStringLiteral(KELVO_TEST_HOMES)))
            return;
        home.emplace();
        qputenv("HOME", home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/.config")).toLocal8Bit());
    }
    std::optional<QTemporaryDir> home;
};
const OwnHome ownHome;

} // namespace

namespace TestData {

namespace {

void exec(const QString& path, const QStringList& statements)
{
    Connection connection(QStringLiteral("TestData"));
    connection.SetDatabaseFile(path);
    connection.Open();
    for (const QString& statement : statements)
        connection.Exec(statement);
}

} // namespace

QString FreshDataFolder()
{
    QDir folder(DataFolder::Path());
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    return folder.path();
}

void MakeAccountDatabase(const std::vector<Account>& accounts)
{
    QFile::remove(DataFolder::AccountDatabase());
    QDir().mkpath(DataFolder::Path());
    Schema::CreateAccountDatabase(DataFolder::AccountDatabase());
    Connection connection(QStringLiteral("TestData"));
    connection.SetDatabaseFile(DataFolder::AccountDatabase());
    connection.Open();
    for (const Account& a : accounts)
        connection.Exec(QStringLiteral("INSERT INTO Userinfo (Name, IDname, Password) VALUES (?, ?, ?)"),
                        {a.role, a.account, Schema::HashPassword(a.password, false)});
}

void ExecOnAccounts(const QStringList& statements) { exec(DataFolder::AccountDatabase(), statements); }

void MakeRecordDatabase(const std::vector<std::vector<QVariant>>& rows)
{
    QFile::remove(DataFolder::RecordDatabase());
    QDir().mkpath(DataFolder::Path());
    Schema::CreateRecordDatabase(DataFolder::RecordDatabase());
    Connection connection(QStringLiteral("TestData"));
    connection.SetDatabaseFile(DataFolder::RecordDatabase());
    connection.Open();
    connection.Transaction();
    for (const auto& row : rows) {
        std::vector<QVariant> text;
        for (size_t i = 0; i < 12; ++i) {
            if (i != 10)
                text.push_back(i < row.size() ? row[i] : QVariant());
        }
        const QSqlQuery insert = connection.Exec(
            QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\", \"停車證號\", \"身分證字號\", \"姓名\", \"科系\", \"班級\", "
                           "\"學號\", \"住址\", \"聯絡電話 (手機)\", \"聯絡電話 (宅)\", \"部別\") "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            text);
        if (row.size() > 10 && !row[10].isNull())
            connection.Exec(QStringLiteral("INSERT INTO KelvoPhoto (Id, \"相片\") VALUES (?, ?)"),
                            {insert.lastInsertId(), row[10]});
    }
    connection.Commit();
}

void ExecOnRecords(const QStringList& statements) { exec(DataFolder::RecordDatabase(), statements); }

QStringList StoredColumn(const QString& column)
{
    Connection connection(QStringLiteral("TestData"));
    connection.SetDatabaseFile(DataFolder::RecordDatabase());
    connection.Open();
    QSqlQuery query = connection.Exec(
        QStringLiteral("SELECT ifnull(\"%1\", '<null>') FROM Kelvo ORDER BY Id").arg(column));
    QStringList values;
    while (query.next())
        values << query.value(0).toString();
    return values;
}

QByteArray SampleBitmap(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

} // namespace TestData
