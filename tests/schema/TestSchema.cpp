// The register's definition: the tables it creates match the fields it declares, names are trimmed as the login
// window compares them, and only a hash of the right password verifies.
#include "dataset/Connection.h"
#include "schema/Schema.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The columns of a table, in order, as "name TYPE".
QStringList columnsOf(const QString& path, const QString& table)
{
    Connection connection(QStringLiteral("TestSchema"));
    connection.SetDatabaseFile(path);
    connection.Open();
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT name, type FROM pragma_table_info(?)"), {table});
    QStringList columns;
    while (query.next())
        columns << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
    return columns;
}

QStringList typed(const QStringList& names, const QStringList& types)
{
    QStringList result;
    for (qsizetype i = 0; i < names.size(); ++i)
        result << names[i] + QLatin1Char(' ') + types.value(i, QStringLiteral("TEXT"));
    return result;
}

} // namespace

class TestSchema : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldsInTheRecordSetsOrder()
    {
        const std::vector<FieldDef>& fields = Schema::Fields();
        QCOMPARE(fields.size(), size_t(12));
        QCOMPARE(fields[10].name, Schema::PhotoField);
        QCOMPARE(fields[10].kind, FieldKind::Blob);
        QCOMPARE(fields[11].name, QStringLiteral("部別"));
        // The text fields keep the table's order: the photo is left out, 部別 comes last.
        const std::vector<FieldDef>& text = Schema::TextFields();
        QCOMPARE(text.size(), size_t(11));
        QCOMPARE(text.back().name, QStringLiteral("部別"));
        for (const FieldDef& def : text) {
            QVERIFY(def.size > 0);
            QCOMPARE(Schema::TextField(def.name), &def);
        }
        QVERIFY(!Schema::TextField(Schema::PhotoField));
        QVERIFY(!Schema::TextField(QStringLiteral("車牌")));
    }

    // The tables made for a new data folder have exactly the columns the rest of the program names.
    void createdTablesMatchTheDefinition()
    {
        QTemporaryDir dir;
        const QString records = dir.filePath(QStringLiteral("Kelvo.mdb"));
        const QString accounts = dir.filePath(QStringLiteral("Password.mdb"));
        Schema::CreateRecordDatabase(records);
        Schema::CreateAccountDatabase(accounts);
        QCOMPARE(columnsOf(records, Schema::RecordTable), typed(Schema::RecordColumns(), {QStringLiteral("INTEGER")}));
        QCOMPARE(columnsOf(records, Schema::PhotoTable),
                 typed(Schema::PhotoColumns(), {QStringLiteral("INTEGER"), QStringLiteral("BLOB")}));
        QCOMPARE(columnsOf(accounts, Schema::AccountTable), typed(Schema::AccountColumns(), {}));
        // Never over an existing file.
        QVERIFY_THROWS_EXCEPTION(std::exception, Schema::CreateRecordDatabase(records));
        QCOMPARE(columnsOf(records, Schema::RecordTable).size(), Schema::RecordColumns().size());
    }

    void trim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("plain") << QStringLiteral("管理者") << QStringLiteral("管理者");
        QTest::newRow("spaces and controls") << QStringLiteral(" \t\x01管理者 \r\n") << QStringLiteral("管理者");
        QTest::newRow("inner space kept") << QStringLiteral(" a b ") << QStringLiteral("a b");
        // Only codes 0 to 32: an ideographic space is text.
        QTest::newRow("ideographic space") << QStringLiteral("\u3000a") << QStringLiteral("\u3000a");
        QTest::newRow("all blank") << QStringLiteral(" \t ") << QString();
    }
    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(Schema::Trim(text), trimmed);
    }

    void passwordHashes()
    {
        const QString hash = Schema::HashPassword(QStringLiteral("密碼 1"), false);
        QVERIFY(hash.startsWith(QLatin1String("$argon2id$")));
        QVERIFY(!hash.contains(QStringLiteral("密碼")));
        QVERIFY(Schema::VerifyPassword(hash, QStringLiteral("密碼 1")));
        QVERIFY(!Schema::VerifyPassword(hash, QStringLiteral("密碼 2")));
        QVERIFY(!Schema::VerifyPassword(hash, QString()));
        // A stored clear text, or another scheme, never matches, not even itself.
        QVERIFY(!Schema::VerifyPassword(QStringLiteral("secret"), QStringLiteral("secret")));
        QVERIFY(!Schema::VerifyPassword(QString(hash).replace(QLatin1String("argon2id"), QLatin1String("argon2i")),
                                        QStringLiteral("密碼 1")));
        // Each hash has its own salt.
        QVERIFY(Schema::HashPassword(QStringLiteral("密碼 1"), false) != hash);
    }
};

QTEST_APPLESS_MAIN(TestSchema)
#include "TestSchema.moc"
