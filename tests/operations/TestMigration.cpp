// The earlier program's Access files into a new data folder: every field and photo as mdbtools' own mdb-export
// reads them, the accounts signing in with their old passwords, and nothing left behind by any failure.
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/Query.h"
#include "operations/AccessFile.h"
#include "operations/Migration.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"
#include "signin/AccountStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kFixtures = QStringLiteral(KELVO_ACCESS_FIXTURES);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// mdb-export's CSV: quoted fields with doubled quotes inside; a null (unquoted, empty) reads as empty.
QList<QStringList> parseCsv(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"')
                field += text.at(++i);
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// The table as mdb-export prints it, binary as hexadecimal; skips the test where mdbtools is not installed.
QList<QStringList> mdbExport(const QString& file, const QString& table)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mdb-export"));
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, {QStringLiteral("-b"), QStringLiteral("hex"), file, table});
    process.waitForFinished(-1);
    return parseCsv(process.readAllStandardOutput());
}

QList<QVariantList> rows(const QString& path, const QString& sql)
{
    return TestData::Rows(path, sql);
}

// Rows given by a test, for what the fixtures do not hold: other pictures, long texts, extra or missing columns.
class FakeTable : public TableReader
{
public:
    FakeTable(const QStringList& names, QList<QVariantList> rows) : rows_(std::move(rows))
    {
        for (const QString& name : names)
            columns_.append({name, name == Schema::PhotoField ? Kind::Binary : Kind::Text, 0});
    }
    const QList<Column>& Columns() const override { return columns_; }
    qint64 RowCount() const override { return rows_.size(); }
    bool Next() override { return ++at_ < rows_.size(); }
    QString Text(int column) override { return rows_[at_].value(column).toString(); }
    QByteArray Bytes(int column) override { return rows_[at_].value(column).toByteArray(); }

private:
    QList<Column> columns_;
    QList<QVariantList> rows_;
    qsizetype at_ = -1;
};

QStringList registerColumns()
{
    QStringList names;
    for (const FieldDef& def : Schema::Fields())
        names << def.name;
    return names;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A folder holding both files, each either the fixture's or other bytes.
struct Source
{
    QTemporaryDir dir;
    QString Path() const { return dir.path(); }
    void Put(const QString& name, const QByteArray& bytes) { writeAll(QDir(Path()).filePath(name), bytes); }
    void PutFixtures()
    {
        for (const char* name : {"Kelvo.mdb", "Password.mdb"})
            Put(QLatin1String(name), readAll(QDir(kFixtures).filePath(QLatin1String(name))));
    }
};

Migration::Options cheap(bool dryRun = false)
{
    Migration::Options options;
    options.dryRun = dryRun;
    options.costlyHashes = false;
    return options;
}

} // namespace

class TestMigration : public QObject
{
    Q_OBJECT

    QTemporaryDir desktop_;
    QString dataFolder() const { return QDir(desktop_.path()).filePath(QStringLiteral("password")); }
    QStringList desktopEntries() const
    {
        return QDir(desktop_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void cleanup() { QDir(dataFolder()).removeRecursively(); }

    // Every text and photo of the small fixture, against mdbtools' own export of the same table.
    void registerAsMdbExportReadsIt()
    {
        const QString file = QDir(kFixtures).filePath(QStringLiteral("Kelvo.mdb"));
        const QList<QStringList> exported = mdbExport(file, Schema::RecordTable);
        if (exported.isEmpty())
            QSKIP("mdb-export (mdbtools) is not installed");
        const Migration::Report report = Migration::MigrateFolder(kFixtures, dataFolder(), cheap());
        QCOMPARE(report.records, exported.size() - 1);
        QCOMPARE(report.records, 24);

        const QStringList header = exported.first();
        const QString records = QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb"));
        const QList<QVariantList> stored =
            rows(records, QStringLiteral("SELECT k.*, p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p ON p.Id = k.Id "
                                         "ORDER BY k.Id"));
        QCOMPARE(stored.size(), exported.size() - 1);
        qint64 photos = 0, nulls = 0;
        for (qsizetype r = 0; r < stored.size(); ++r) {
            const QStringList& expected = exported[r + 1];
            QCOMPARE(stored[r][0].toLongLong(), r + 1);
            for (size_t f = 0; f < Schema::TextFields().size(); ++f) {
                const QString& name = Schema::TextFields()[f].name;
                QCOMPARE(stored[r][f + 1].toString(), expected.at(header.indexOf(name)));
                nulls += stored[r][f + 1].isNull();
            }
            const QByteArray photo = QByteArray::fromHex(expected.at(header.indexOf(Schema::PhotoField)).toLatin1());
            QCOMPARE(stored[r].last().toByteArray(), photo);
            photos += !photo.isEmpty();
        }
        QVERIFY(nulls > 0); // the fixture's nulls and empty texts, both an empty field
        QCOMPARE(report.photosKept, photos);
        QCOMPARE(report.photosConverted, 0);
        QVERIFY(report.photosListed.isEmpty());
        QVERIFY(report.cuts.isEmpty());
        QVERIFY(report.columnsLeftOut.isEmpty());
        QCOMPARE(report.accounts, 4);
        // Owner-only, as init makes it, and nothing left beside it.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(dataFolder()).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(desktopEntries(), QStringList{QStringLiteral("password")});
    }

    // The accounts exactly as stored, each signing in through the login window's match with its old password,
    // which is stored nowhere in the clear.
    void accountsSignInWithTheirOldPasswords()
    {
        Migration::MigrateFolder(kFixtures, dataFolder(), cheap());
        const QString path = QDir(dataFolder()).filePath(QStringLiteral("Password.mdb"));
        const QList<QVariantList> stored = rows(path, QStringLiteral("SELECT Name, IDname, Password FROM Userinfo"));
        const QList<QStringList> exported =
            mdbExport(QDir(kFixtures).filePath(QStringLiteral("Password.mdb")), Schema::AccountTable);
        if (!exported.isEmpty()) {
            QCOMPARE(stored.size(), exported.size() - 1);
            for (qsizetype r = 0; r < stored.size(); ++r) {
                QCOMPARE(stored[r][0].toString(), exported[r + 1][0]);
                QCOMPARE(stored[r][1].toString(), exported[r + 1][1]);
            }
        }
        const QByteArray file = readAll(path);
        for (const char* clear : {"kelvo123", "office 2024", "gate"})
            QVERIFY2(!file.contains(clear), clear);

        Connection connection(QStringLiteral("Login"));
        connection.SetDatabaseFile(path);
        connection.Open();
        Query query(QStringLiteral("ADOQuery1"), connection);
        struct Case
        {
            const char *role, *account, *password;
            int matches;
        };
        const Case cases[] = {{"管理者", "admin", "kelvo123", 1},  {"管理者", "陳小姐", "office 2024", 1},
                              {"瀏覽者", "guard", "gate", 1},      {"瀏覽者", "night", "", 1},
                              {"管理者", "admin", "kelvo1234", 0}, {"管理者", "陳小姐", "office2024", 0},
                              {"瀏覽者", "night", "gate", 0},      {"管理者", "guard", "gate", 0}};
        for (const Case& c : cases) {
            QCOMPARE(AccountStore::Matches(query, QString::fromUtf8(c.role), QString::fromUtf8(c.account),
                                           QString::fromUtf8(c.password)),
                     c.matches == 1);
        }
        QCOMPARE(stored.size(), 4);
        for (const QVariantList& row : stored)
            QVERIFY(row[2].toString().startsWith(QLatin1String("$argon2id$")));
    }

    void dryRunWritesNothing()
    {
        const Migration::Report dry = Migration::MigrateFolder(kFixtures, dataFolder(), cheap(true));
        QVERIFY(desktopEntries().isEmpty());
        const Migration::Report real = Migration::MigrateFolder(kFixtures, dataFolder(), cheap());
        QCOMPARE(dry.records, real.records);
        QCOMPARE(dry.photosKept, real.photosKept);
        QCOMPARE(dry.accounts, real.accounts);
    }

    void refusedWithNothingLeftBehind_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("failure");
        using F = Migration::Failure;
        QTest::newRow("register cut mid-page") << "cut" << int(F::Damaged);
        QTest::newRow("register cut to its first pages") << "pages" << int(F::Damaged);
        QTest::newRow("register that is no Access file") << "junk" << int(F::NotAccess);
        QTest::newRow("a SQLite file") << "sqlite" << int(F::NotAccess);
        QTest::newRow("folder lacking Password.mdb") << "noaccounts" << int(F::MissingFile);
        QTest::newRow("accounts file without Userinfo") << "notable" << int(F::MissingTable);
    }
    void refusedWithNothingLeftBehind()
    {
        QFETCH(QString, damage);
        QFETCH(int, failure);
        Source source;
        source.PutFixtures();
        const QByteArray fixture = readAll(QDir(kFixtures).filePath(QStringLiteral("Kelvo.mdb")));
        if (damage == "cut")
            source.Put(QStringLiteral("Kelvo.mdb"), fixture.left(fixture.size() / 2 + 100));
        else if (damage == "pages")
            source.Put(QStringLiteral("Kelvo.mdb"), fixture.left(fixture.size() / 4096 / 2 * 4096));
        else if (damage == "junk")
            source.Put(QStringLiteral("Kelvo.mdb"), QByteArray(8192, 'j'));
        else if (damage == "sqlite")
            source.Put(QStringLiteral("Kelvo.mdb"), QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0'));
        else if (damage == "noaccounts")
            QFile::remove(QDir(source.Path()).filePath(QStringLiteral("Password.mdb")));
        else if (damage == "notable")
            source.Put(QStringLiteral("Password.mdb"), fixture);
        for (bool dryRun : {false, true}) {
            try {
                Migration::MigrateFolder(source.Path(), dataFolder(), cheap(dryRun));
                QFAIL("migrated");
            } catch (const Migration::Error& e) {
                QCOMPARE(int(e.What()), failure);
                QVERIFY(!e.Values().isEmpty());
                QVERIFY(e.Value(0).startsWith(source.Path()));
            }
            QVERIFY(desktopEntries().isEmpty());
        }
    }

    void existingDataFolderIsRefused()
    {
        QVERIFY(QDir().mkpath(dataFolder()));
        writeAll(QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb")), "kept");
        try {
            Migration::MigrateFolder(kFixtures, dataFolder(), cheap());
            QFAIL("migrated");
        } catch (const Migration::Error& e) {
            QCOMPARE(e.What(), Migration::Failure::DataFolderExists);
            QCOMPARE(e.Value(0), dataFolder());
        }
        QCOMPARE(readAll(QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb"))), QByteArray("kept"));
        QCOMPARE(desktopEntries(), QStringList{QStringLiteral("password")});
    }

    // Stopped at any point: nothing stays.
    void stoppedLeavesNothing()
    {
        int calls = 0;
        QVERIFY_THROWS_EXCEPTION(
            Operation::Stopped,
            Migration::MigrateFolder(kFixtures, dataFolder(), cheap(), [&](qint64, qint64) { return ++calls < 1; }));
        QVERIFY(desktopEntries().isEmpty());
    }

    // What the fixtures do not show: each kind of photo, a text over its field's size, a column the register
    // lacks.
    void photosTextsAndColumns()
    {
        const QByteArray bitmap = PhotoFormat::Encode(QImage(QSize(6, 4), QImage::Format_RGB32));
        // The graphic header: count 1, type 0x0100, the bitmap's length, little-endian.
        QByteArray headed("\x01\x00\x00\x01", 4);
        for (int shift = 0; shift < 32; shift += 8)
            headed += char((bitmap.size() >> shift) & 0xFF);
        headed += bitmap;
        QImage picture(QSize(5, 7), QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QByteArray jpeg = encoded(picture, "JPG"), png = encoded(picture, "PNG");
        const QByteArray junk("no picture at all"), brokenBitmap = bitmap.left(bitmap.size() - 3);

        QStringList names = registerColumns();
        names.insert(3, QStringLiteral("備註"));
        QList<QVariantList> records;
        for (const QByteArray& photo : {bitmap, headed, jpeg, png, junk, brokenBitmap, QByteArray()}) {
            QVariantList row(names.size());
            row[0] = QStringLiteral("P-%1").arg(records.size() + 1);
            row[names.indexOf(Schema::PhotoField)] = photo;
            records << row;
        }
        const QString longAddress = QString(70, QChar(u'路'));
        records[1][names.indexOf(QStringLiteral("住址"))] = longAddress;
        records[2][names.indexOf(QStringLiteral("姓名"))] = QStringLiteral("王") + QString(20, u'a');
        FakeTable table(names, records);
        FakeTable accounts(Schema::AccountColumns(), {{Schema::AdministratorRole, " boss ", "pw"}});

        const Migration::Report report = Migration::Migrate(table, accounts, dataFolder(), cheap());
        QCOMPARE(report.records, 7);
        QCOMPARE(report.photosKept, 2);
        QCOMPARE(report.photosConverted, 2);
        QCOMPARE(report.photosListed, (QList<qint64>{5, 6}));
        QCOMPARE(report.columnsLeftOut, QStringList{QStringLiteral("Kelvo.備註")});
        QCOMPARE(report.cuts.size(), 2);
        QCOMPARE(report.cuts[0].record, 2);
        QCOMPARE(report.cuts[0].field, QStringLiteral("住址"));
        QCOMPARE(report.cuts[0].length, 70);
        QCOMPARE(report.cuts[1].record, 3);
        QCOMPARE(report.cuts[1].field, QStringLiteral("姓名"));

        const QString path = QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb"));
        const QList<QVariantList> photos =
            rows(path, QStringLiteral("SELECT Id, \"相片\" FROM KelvoPhoto ORDER BY Id"));
        QCOMPARE(photos.size(), 6);
        QCOMPARE(photos[0][1].toByteArray(), bitmap);
        QCOMPARE(photos[1][1].toByteArray(), headed);
        for (int converted : {2, 3}) {
            const QImage image = PhotoFormat::Decode(photos[converted][1].toByteArray());
            QCOMPARE(image.size(), picture.size());
            QVERIFY(photos[converted][1].toByteArray().startsWith("BM"));
        }
        QCOMPARE(photos[4][1].toByteArray(), junk);
        QCOMPARE(photos[5][1].toByteArray(), brokenBitmap);
        const QList<QVariantList> text =
            rows(path, QStringLiteral("SELECT \"住址\", \"姓名\" FROM Kelvo WHERE Id IN (2, 3) ORDER BY Id"));
        QCOMPARE(text[0][0].toString(), longAddress.left(60));
        QCOMPARE(text[1][1].toString(), QStringLiteral("王") + QString(19, u'a'));
        const QList<QVariantList> stored = rows(QDir(dataFolder()).filePath(QStringLiteral("Password.mdb")),
                                                QStringLiteral("SELECT Name, IDname FROM Userinfo"));
        QCOMPARE(stored[0][1].toString(), QStringLiteral(" boss "));
    }

    void missingFieldIsNamed_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::newRow("a text field") << Schema::RecordTable << QStringLiteral("班級");
        QTest::newRow("the photo") << Schema::RecordTable << Schema::PhotoField;
        QTest::newRow("the password") << Schema::AccountTable << QStringLiteral("Password");
    }
    void missingFieldIsNamed()
    {
        QFETCH(QString, table);
        QFETCH(QString, field);
        QStringList recordNames = registerColumns(), accountNames = Schema::AccountColumns();
        (table == Schema::RecordTable ? recordNames : accountNames).removeAll(field);
        FakeTable records(recordNames, {QVariantList(recordNames.size())});
        FakeTable accounts(accountNames, {});
        try {
            Migration::Migrate(records, accounts, dataFolder(), cheap());
            QFAIL("migrated");
        } catch (const Migration::Error& e) {
            QCOMPARE(e.What(), Migration::Failure::MissingField);
            QCOMPARE(e.Values(), (QStringList{table, field}));
        }
        QVERIFY(desktopEntries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMigration)
#include "TestMigration.moc"
