#pragma once

// What the tests of kelvo-admin's commands share: running a command, and reading the data folder back.
#include "AdminRun.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "schema/DataFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>
#include <sys/stat.h>

namespace CommandTest {

using Run = TestData::ProgramRun;

inline Run admin(const QStringList& args, const QByteArray& input = {})
{
    return RunAdmin(args, input);
}

inline void removeDataFolder()
{
    QDir(DataFolder::Path()).removeRecursively();
}

inline int mode(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

inline QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rows of a query on one of the data folder's databases, each row's values in column order.
inline QList<QVariantList> rows(const QString& path, const QString& sql)
{
    return TestData::Rows(path, sql);
}

inline QStringList columns(const QString& path, const QString& table)
{
    QStringList result;
    for (const QVariantList& row : rows(path, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table)))
        result.append(QStringLiteral("%1 %2%3").arg(row[1].toString(), row[2].toString(),
                                                    row[5].toInt() ? QStringLiteral(" key") : QString()));
    return result;
}

struct Account
{
    QString role, account, hash;
};

inline QList<Account> accounts()
{
    QList<Account> result;
    for (const QVariantList& row : rows(DataFolder::AccountDatabase(),
                                        QStringLiteral("SELECT Name, IDname, Password FROM Userinfo ORDER BY rowid")))
        result.append({row[0].toString(), row[1].toString(), row[2].toString()});
    return result;
}

// Taiwanese identity number: letter, 1 or 2, seven digits and a check digit that makes the weighted sum end in 0.
inline bool validIdentity(const QString& id)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Z][12][0-9]{8}$"));
    if (!shape.match(id).hasMatch())
        return false;
    static const QString letters = QStringLiteral("ABCDEFGHJKLMNPQRSTUVXYWZIO"); // codes 10 to 35 in this order
    const int code = 10 + static_cast<int>(letters.indexOf(id.at(0)));
    int sum = code / 10 + code % 10 * 9;
    const int weights[] = {8, 7, 6, 5, 4, 3, 2, 1, 1};
    for (int i = 0; i < 9; ++i)
        sum += (id.at(i + 1).unicode() - '0') * weights[i];
    return sum % 10 == 0;
}

// Everything the register holds, photos as digests, for comparing two runs.
inline QStringList registerDump()
{
    QStringList dump;
    for (const QVariantList& row :
         rows(DataFolder::RecordDatabase(), QStringLiteral("SELECT k.*, p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p "
                                                           "ON p.Id = k.Id ORDER BY k.Id"))) {
        QStringList fields;
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            fields.append(row[i].toString());
        fields.append(QString::fromLatin1(
            QCryptographicHash::hash(row.last().toByteArray(), QCryptographicHash::Sha256).toHex()));
        dump.append(fields.join(QLatin1Char('|')));
    }
    return dump;
}

inline const QString kPassword = QStringLiteral("Tr0ub4dor&3 horse");

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The register's text fields, row by row, as export and import see them.
inline QStringList registerText()
{
    QStringList text;
    for (const QString& line : registerDump())
        text.append(line.section(QLatin1Char('|'), 1, 11));
    return text;
}

} // namespace CommandTest
