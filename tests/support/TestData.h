#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

// Builds the databases a test needs in its own data folder (under the test's HOME).
namespace TestData {

// Empties the data folder and creates it anew; returns its path.
QString FreshDataFolder();

struct Account
{
    QString role, account, password;
};
// Password.mdb with the given accounts; passwords stored as low-cost Argon2id hashes.
void MakeAccountDatabase(const std::vector<Account>& accounts);
// Runs raw statements on the account database (to build broken or unusual tables).
void ExecOnAccounts(const QStringList& statements);

// Kelvo.mdb with the schema and the given rows (values in field order, the photo 11th; a null photo: none).
void MakeRecordDatabase(const std::vector<std::vector<QVariant>>& rows = {});
void ExecOnRecords(const QStringList& statements);
// One column of the register's rows in the order they were added, a null as "<null>".
QStringList StoredColumn(const QString& column = QStringLiteral("車牌號碼"));

// A small, valid bitmap file.
QByteArray SampleBitmap(int width = 4, int height = 3);

} // namespace TestData
