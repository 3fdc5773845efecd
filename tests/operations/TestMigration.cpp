// The earlier program's Access files into a new data folder: every field and photo as mdbtools' own mdb-export
// reads them, the accounts signing in with their old passwords, and nothing left behind by any failure.
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/Query.h"
#include "operations/AccessFile.h"
#include "operations/AccessReader.h"
#include "operations/Migration.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/PhotoFormat.h"
#include "schema/Schema.h"
#include "signin/AccountStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Holds both Kelvo.mdb and Password.mdb. The path comes from a macro set by the build.
const QString kFixtures = QStringLiteral(KELVO_ACCESS_FIXTURES);

// Returns an empty array when the file cannot be opened, so a missing file reads as no bytes.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from this helper only, not from the test that called it.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// mdb-export's CSV: quoted fields with doubled quotes inside; a null (unquoted, empty) reads as empty.
QList<QStringList> parseCsv(const QByteArray& bytes)
{
    // Inside quotes, "" adds one quote and a lone quote ends the quoting. Outside quotes, a comma
    // ends a field and a newline ends a row. For example, `"a""b",,c` followed by a newline gives
    // {a"b, "", c}. A last row with no newline after it is not returned.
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
    // Searches PATH. An empty result means mdb-export is absent, and callers treat the empty list
    // as the cue to skip.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mdb-export"));
    if (program.isEmpty())
        return {};
    QProcess process;
    // "-b hex" prints binary columns as hexadecimal, decoded later with QByteArray::fromHex.
    process.start(program, {QStringLiteral("-b"), QStringLiteral("hex"), file, table});
    // -1 waits with no time limit.
    process.waitForFinished(-1);
    // The first row is mdb-export's header of column names.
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
    // Every column is Text except the photo field, which is Binary. The third member is 0 for both
    // kinds.
    FakeTable(const QStringList& names, QList<QVariantList> rows) : rows_(std::move(rows))
    {
        for (const QString& name : names)
            columns_.append({name, name == Schema::PhotoField ? Kind::Binary : Kind::Text, 0});
    }
    const QList<Column>& Columns() const override { return columns_; }
    qint64 RowCount() const override { return rows_.size(); }
    // at_ starts at -1, so the first Next moves to row 0; Next returns false once past the last
    // row.
    bool Next() override { return ++at_ < rows_.size(); }
    // QList::value returns an empty QVariant for a column beyond a short row, so a missing value
    // reads as empty text or empty bytes.
    QString Text(int column) override { return rows_[at_].value(column).toString(); }
    QByteArray Bytes(int column) override { return rows_[at_].value(column).toByteArray(); }

private:
    QList<Column> columns_;
    QList<QVariantList> rows_;
    qsizetype at_ = -1;
};

// The names of Schema::Fields() in order: the register's full column list, the photo field
// included.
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
    // The temporary folder and everything in it go when the Source is destroyed.
    QTemporaryDir dir;
    QString Path() const { return dir.path(); }
    void Put(const QString& name, const QByteArray& bytes) { writeAll(QDir(Path()).filePath(name), bytes); }
    // Copies both fixture files; tests then overwrite or remove one of them.
    void PutFixtures()
    {
        for (const char* name : {"Kelvo.mdb", "Password.mdb"})
            Put(QLatin1String(name), readAll(QDir(kFixtures).filePath(QLatin1String(name))));
    }
};

// The fixture's bytes with `patch` written at `offset`.
QByteArray patched(const QByteArray& bytes, qsizetype offset, const QByteArray& patch)
{
    // The patch replaces exactly as many bytes as it holds, so the file keeps its length.
    QByteArray out = bytes;
    out.replace(offset, patch.size(), patch);
    return out;
}

// Frames as the helper sends them (AccessReader.h).
struct Frames
{
    QByteArray bytes;
    Frames& Tag(char tag)
    {
        bytes += tag;
        return *this;
    }
    // Little-endian in four bytes: 0x0102 is written 02 01 00 00.
    Frames& Number(quint32 value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes += char((value >> shift) & 0xFF);
        return *this;
    }
    // A four-byte length followed by the bytes themselves.
    Frames& Value(const QByteArray& value)
    {
        Number(quint32(value.size()));
        bytes += value;
        return *this;
    }
    // Two columns, a text of 10 characters and a binary.
    Frames& Header(quint32 rows)
    {
        // A header is its tag, the row count and the column count, followed by each column as its
        // kind tag, a number and its name.
        Tag(AccessReader::Header).Number(rows).Number(2);
        Tag(char(AccessReader::Text)).Number(10).Value("名");
        return Tag(char(AccessReader::Binary)).Number(0).Value("相片");
    }
    // A row is its tag, then the text and the binary, each with its own length.
    Frames& Row(const QByteArray& text, const QByteArray& binary)
    {
        return Tag(AccessReader::Row).Value(text).Value(binary);
    }
};

// Every test migrates with costlyHashes off; dryRun is the only option that varies.
Migration::Options cheap(bool dryRun = false)
{
    Migration::Options options;
    options.dryRun = dryRun;
    options.costlyHashes = false;
    return options;
}

} // namespace

// Each test migrates into a "password" folder inside a temporary desktop. cleanup deletes that
// folder after every test, and desktopEntries shows anything a migration left beside it.
class TestMigration : public QObject
{
    Q_OBJECT

    QTemporaryDir desktop_;
    QString dataFolder() const { return QDir(desktop_.path()).filePath(QStringLiteral("password")); }
    QStringList desktopEntries() const
    {
        // Hidden is included so that staging folders whose names start with "." are listed too.
        return QDir(desktop_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void cleanup() { QDir(dataFolder()).removeRecursively(); }

    // Every text and photo of the small fixture, against mdbtools' own export of the same table.
    void registerAsMdbExportReadsIt()
    {
        const QString file = QDir(kFixtures).filePath(QStringLiteral("Kelvo.mdb"));
        const QList<QStringList> exported = mdbExport(file, Schema::RecordTable);
        // Without mdbtools the test cannot compare against the export, so it is skipped.
        if (exported.isEmpty())
            QSKIP("mdb-export (mdbtools) is not installed");
        const Migration::Report report = Migration::MigrateFolder(kFixtures, dataFolder(), cheap());
        // One record per exported row, less the header: 24 in this fixture.
        QCOMPARE(report.records, exported.size() - 1);
        QCOMPARE(report.records, 24);

        const QStringList header = exported.first();
        const QString records = QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb"));
        // The LEFT JOIN keeps records that have no photo row, with a null photo.
        const QList<QVariantList> stored =
            rows(records, QStringLiteral("SELECT k.*, p.\"相片\" FROM Kelvo k LEFT JOIN KelvoPhoto p ON p.Id = k.Id "
                                         "ORDER BY k.Id"));
        QCOMPARE(stored.size(), exported.size() - 1);
        qint64 photos = 0, nulls = 0;
        for (qsizetype r = 0; r < stored.size(); ++r) {
            const QStringList& expected = exported[r + 1];
            // Ids run from 1 in source order.
            QCOMPARE(stored[r][0].toLongLong(), r + 1);
            for (size_t f = 0; f < Schema::TextFields().size(); ++f) {
                const QString& name = Schema::TextFields()[f].name;
                // Column 0 of a stored row is Id, so text field f sits at f + 1. The export is
                // looked up by name in its header, so its column order does not matter.
                QCOMPARE(stored[r][f + 1].toString(), expected.at(header.indexOf(name)));
                nulls += stored[r][f + 1].isNull();
            }
            // A null photo exports as empty hex, which decodes to empty bytes; this is what a
            // record with no photo row reads as.
            const QByteArray photo = QByteArray::fromHex(expected.at(header.indexOf(Schema::PhotoField)).toLatin1());
            QCOMPARE(stored[r].last().toByteArray(), photo);
            photos += !photo.isEmpty();
        }
        QVERIFY(nulls > 0); // the fixture's nulls and empty texts, both an empty field
        // Every permit valid with no date, which is a permit without a row; every plate keyed.
        QCOMPARE(rows(records, QStringLiteral("SELECT count(*) FROM KelvoPermits")), (QList<QVariantList>{{0}}));
        // The LEFT JOIN counts records without a key row too, so the equal sizes below mean every
        // record has a key row.
        const QList<QVariantList> keys = rows(records, QStringLiteral("SELECT k.\"車牌號碼\", x.PlateKey FROM Kelvo k "
                                                                      "LEFT JOIN KelvoKey x ON x.Id = k.Id"));
        QCOMPARE(keys.size(), stored.size());
        for (const QVariantList& key : keys)
            QCOMPARE(key[1].toString(), Permits::PlateKey(key[0].toString()));
        // photosKept must equal the number of non-empty exported photos.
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
        // Only the group and other permission bits are kept, and none of them may be set.
        QCOMPARE(QFileInfo(dataFolder()).permissions() & others, QFileDevice::Permissions());
        // Only the data folder remains on the desktop; no staging folder is left.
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
        // Names are compared only when mdb-export is available; the rest of the test runs either
        // way.
        if (!exported.isEmpty()) {
            QCOMPARE(stored.size(), exported.size() - 1);
            for (qsizetype r = 0; r < stored.size(); ++r) {
                QCOMPARE(stored[r][0].toString(), exported[r + 1][0]);
                QCOMPARE(stored[r][1].toString(), exported[r + 1][1]);
            }
        }
        const QByteArray file = readAll(path);
        // None of the old passwords appear anywhere in the new file's bytes.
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
        // Each account matches with its own role and password; "night" signs in with an empty
        // password. A password one character off, another account's password or another role must
        // not match.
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
        // Every stored password is an Argon2id hash string.
        for (const QVariantList& row : stored)
            QVERIFY(row[2].toString().startsWith(QLatin1String("$argon2id$")));
    }

    // The new register's trail begins with the migration: its records' 新增 by who migrated, and one 移轉 naming the
    // files and what came of them, all sealed. A migration that fails leaves no register, so no entry either.
    void migrationIsAnEntry()
    {
        // The three values name who migrates. Every entry below must carry "root" as its account.
        Audit::SetActor({QStringLiteral("root"), QStringLiteral("kelvo-admin"), QStringLiteral("office-1")});
        Migration::MigrateFolder(kFixtures, dataFolder(), cheap());
        Connection records(QStringLiteral("MigratedTrail"));
        records.SetDatabaseFile(QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb")));
        records.Open();
        const std::vector<Audit::Entry> entries = Audit::List(records, {});
        QVERIFY(!entries.empty());
        const Audit::Entry& migrated = entries.front();
        QCOMPARE(migrated.kind, QStringLiteral("移轉"));
        QCOMPARE(migrated.account, QStringLiteral("root"));
        // The detail is JSON: "from" lists both source files in order, followed by the record and
        // account counts.
        const QJsonObject detail = QJsonDocument::fromJson(migrated.detail.toUtf8()).object();
        QCOMPARE(detail.value(QStringLiteral("from")).toArray().toVariantList(),
                 (QVariantList{QDir(kFixtures).filePath(QStringLiteral("Kelvo.mdb")),
                               QDir(kFixtures).filePath(QStringLiteral("Password.mdb"))}));
        QCOMPARE(detail.value(QStringLiteral("records")).toInteger(), 24);
        QCOMPARE(detail.value(QStringLiteral("accounts")).toInteger(), 4);
        qint64 added = 0;
        for (const Audit::Entry& e : entries) {
            QCOMPARE(e.account, QStringLiteral("root"));
            QVERIFY(!e.hash.isEmpty());
            // One 新增 per record: 24, the same count as the records.
            added += e.kind == QStringLiteral("新增");
        }
        QCOMPARE(added, 24);
        QVERIFY(!Audit::Verify(records));
    }

    void dryRunWritesNothing()
    {
        // A dry run reports the same counts as a real run but leaves the desktop empty.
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
        // "cut" keeps half the file plus 100 bytes, ending inside a page. "pages" keeps half the
        // whole 4096-byte pages: a 409600-byte file keeps 50 pages, 204800 bytes. "junk" is 8192
        // bytes of 'j', and "sqlite" is a 16-byte SQLite header padded with zeros to 4096 bytes.
        // "notable" copies the register in as Password.mdb, an Access file without Userinfo.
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
        // A real run and a dry run must fail the same way, with a first value that starts with the
        // source folder and an empty desktop afterwards.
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
        // A data folder that already exists is refused: the error names it, and its file keeps its
        // bytes.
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
        // ++calls < 1 is false at the first call, so the run is stopped at its first progress
        // report and throws Operation::Stopped.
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
        // The length is written little-endian, so a 300-byte bitmap gives 2C 01 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            headed += char((bitmap.size() >> shift) & 0xFF);
        headed += bitmap;
        QImage picture(QSize(5, 7), QImage::Format_RGB32);
        picture.fill(Qt::red);
        // JPEG and PNG are expected to be converted to bitmaps. The junk and the bitmap short by 3
        // bytes are stored as they are, but listed. The empty photo gets no photo row.
        const QByteArray jpeg = encoded(picture, "JPG"), png = encoded(picture, "PNG");
        const QByteArray junk("no picture at all"), brokenBitmap = bitmap.left(bitmap.size() - 3);

        QStringList names = registerColumns();
        // A column the register lacks, inserted at index 3; it is reported as "Kelvo.備註".
        names.insert(3, QStringLiteral("備註"));
        QList<QVariantList> records;
        // Seven rows, P-1 to P-7, each with one photo. A row's position plus one is its record Id.
        for (const QByteArray& photo : {bitmap, headed, jpeg, png, junk, brokenBitmap, QByteArray()}) {
            QVariantList row(names.size());
            row[0] = QStringLiteral("P-%1").arg(records.size() + 1);
            row[names.indexOf(Schema::PhotoField)] = photo;
            records << row;
        }
        // 70 characters in a field that keeps 60: the cut is reported for record 2 with length 70.
        const QString longAddress = QString(70, QChar(u'路'));
        records[1][names.indexOf(QStringLiteral("住址"))] = longAddress;
        // 21 characters; 20 are stored, the 王 and 19 a's.
        records[2][names.indexOf(QStringLiteral("姓名"))] = QStringLiteral("王") + QString(20, u'a');
        FakeTable table(names, records);
        // The account name " boss " keeps its spaces when stored.
        FakeTable accounts(Schema::AccountColumns(), {{Schema::AdministratorRole, " boss ", "pw"}});

        const Migration::Report report = Migration::Migrate(table, accounts, dataFolder(), cheap());
        QCOMPARE(report.records, 7);
        // Kept: records 1 and 2. Converted: records 3 and 4. Listed: records 5 and 6. Record 7 has
        // no photo.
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
        // Six photo rows, since record 7's empty photo is not stored.
        QCOMPARE(photos.size(), 6);
        QCOMPARE(photos[0][1].toByteArray(), bitmap);
        QCOMPARE(photos[1][1].toByteArray(), headed);
        for (int converted : {2, 3}) {
            // Converted photos decode back to the 5 × 7 picture and are stored as bitmaps starting
            // with "BM".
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

    // The frames are judged before anything is kept: whatever the helper sends, a row out of bounds, too few or
    // too many rows, or anything after the end is a damaged file.
    void framesOutOfBoundsAreDamage_data()
    {
        QTest::addColumn<QByteArray>("frames");
        // 2 is the number of rows read; the other rows of the table expect an error.
        QTest::addColumn<int>("rows"); // read before the end; -1: Damaged, -2: MissingTable
        const QByteArray photo(9, 'p');
        QTest::newRow("two rows") << Frames().Header(2).Row("a", photo).Row("", "").Tag('E').bytes << 2;
        // The limit passed below is 10 bytes. A binary of 11, one byte more, is still accepted,
        // and 12 is damage.
        QTest::newRow("a binary at the limit and one byte more")
            << Frames().Header(1).Row("a", QByteArray(11, 'p')).Tag('E').bytes << 1;
        QTest::newRow("a binary beyond it") << Frames().Header(1).Row("a", QByteArray(12, 'p')).Tag('E').bytes << -1;
        QTest::newRow("a text beyond a bound value")
            << Frames().Header(1).Row(QByteArray(AccessReader::MaxTextBytes + 1, 'a'), "").Tag('E').bytes << -1;
        // A length prefix of 0xFFFFFFFF must be refused without trying to read that many bytes.
        QTest::newRow("a length of 4 GB") << Frames().Header(1).Tag('R').Number(0xFFFFFFFF).bytes << -1;
        QTest::newRow("cut in a row") << Frames().Header(2).Row("a", photo).bytes.chopped(3) << -1;
        QTest::newRow("no end") << Frames().Header(1).Row("a", photo).bytes << -1;
        QTest::newRow("fewer rows than the table counts") << Frames().Header(3).Row("a", photo).Tag('E').bytes << -1;
        QTest::newRow("more rows than it counts")
            << Frames().Header(1).Row("a", photo).Row("b", photo).Tag('E').bytes << -1;
        QTest::newRow("bytes after the end") << Frames().Header(1).Row("a", photo).Tag('E').Tag('E').bytes << -1;
        QTest::newRow("the helper found damage") << Frames().Header(2).Row("a", photo).Tag('D').bytes << -1;
        // A header with zero columns is damage even with an end tag after it.
        QTest::newRow("no columns") << Frames().Tag('H').Number(0).Number(0).Tag('E').bytes << -1;
        QTest::newRow("more columns than Jet has")
            << Frames().Tag('H').Number(0).Number(AccessReader::MaxColumns + 1).bytes << -1;
        QTest::newRow("an unknown tag") << Frames().Tag('X').bytes << -1;
        QTest::newRow("nothing") << QByteArray() << -1;
        QTest::newRow("no such table") << Frames().Tag('M').bytes << -2;
    }
    void framesOutOfBoundsAreDamage()
    {
        QFETCH(QByteArray, frames);
        QFETCH(int, rows);
        int read = 0;
        try {
            // 10 is the binary limit that the rows above are built around.
            const std::unique_ptr<TableReader> table = AccessFile::FromFrames(frames, QStringLiteral("x.mdb"), 10);
            QCOMPARE(table->Columns().size(), 2);
            QCOMPARE(table->Columns()[0].name, QStringLiteral("名"));
            while (table->Next())
                ++read;
            // Next keeps returning false once the end has been reached.
            QVERIFY(!table->Next());
            QCOMPARE(read, rows);
        } catch (const AccessFile::Error& e) {
            // Only rows marked -1 or -2 may throw; -2 expects MissingTable and every other error
            // is Damaged.
            QCOMPARE(int(e.What()), int(rows == -2 ? AccessFile::Failure::MissingTable : AccessFile::Failure::Damaged));
            QVERIFY(rows < 0);
        }
    }

    // The helper reads a photo no further than it is asked to: the first bytes of the whole, one byte more than
    // the limit.
    void readerStopsAtItsLimit()
    {
        const QString file = QDir(kFixtures).filePath(QStringLiteral("Kelvo.mdb"));
        AccessFile access(file);
        // The whole photos read with LargestPhoto as the limit, the cut ones with 100.
        const std::unique_ptr<TableReader> whole = access.Table(Schema::RecordTable, PhotoFormat::LargestPhoto);
        const std::unique_ptr<TableReader> cut = access.Table(Schema::RecordTable, 100);
        const int photo = int(Schema::Fields().size()) - 2; // "相片", 11th of the fixture's twelve
        QCOMPARE(whole->Columns()[photo].name, Schema::PhotoField);
        int atLimit = 0, rows = 0;
        while (whole->Next()) {
            QVERIFY(cut->Next());
            ++rows;
            const QByteArray full = whole->Bytes(photo), part = cut->Bytes(photo);
            // Each cut photo equals the first 101 bytes of the whole one: the limit plus one byte.
            QCOMPARE(part, full.left(101));
            atLimit += full.size() > 101;
        }
        QVERIFY(!cut->Next());
        QCOMPARE(rows, 24);
        // At least one photo is longer than 101 bytes, so the cut really shortened something.
        QVERIFY(atLimit > 0);
    }

    // What crashed libmdb, or made it warn and go on with wrong rows, when it read in this process: each a
    // damaged file, with nothing left on the desktop.
    void damagedFileThatTripsLibmdb_data()
    {
        QTest::addColumn<qsizetype>("offset");
        QTest::addColumn<QByteArray>("bytes");
        // Found by scripts/access-mutants.py: bytes of the fixture's table definitions and catalog.
        QTest::newRow("a column's definition: libmdb crashes") << qsizetype(98359) << QByteArray::fromHex("ab");
        QTest::newRow("a table definition: libmdb cannot read its columns, which crashed the reader")
            << qsizetype(98316)
            << QByteArray::fromHex(
                   "230600001800000000000000010000000000000000000000000000004e0c000c000c0000000000004be3");
        QTest::newRow("a usage map pointing past the end: warned, rows read all the same")
            << qsizetype(119454) << QByteArray::fromHex("01000080");
        QTest::newRow("a photo page's row offsets: the photo read short without a word")
            << qsizetype(200725) << QByteArray::fromHex("00");
        QTest::newRow("a catalog row's offsets: Invalid data location")
            << qsizetype(60334) << QByteArray::fromHex("ffffffff");
        QTest::newRow("a catalog page's row table: Invalid page buffer")
            << qsizetype(57357)
            << QByteArray::fromHex("1ab50f640f0b00b40e5f0e100ebb0d5a0dfd0cb40c670c1a0ccd0b820bdf0a7e0a33");
    }
    void damagedFileThatTripsLibmdb()
    {
        // The fixture with one patch applied must fail as Damaged, naming the Kelvo.mdb path, in
        // both a dry and a real run, and must leave nothing on the desktop.
        QFETCH(qsizetype, offset);
        QFETCH(QByteArray, bytes);
        Source source;
        source.PutFixtures();
        source.Put(QStringLiteral("Kelvo.mdb"),
                   patched(readAll(QDir(kFixtures).filePath(QStringLiteral("Kelvo.mdb"))), offset, bytes));
        for (bool dryRun : {true, false}) {
            try {
                Migration::MigrateFolder(source.Path(), dataFolder(), cheap(dryRun));
                QFAIL("migrated");
            } catch (const Migration::Error& e) {
                QCOMPARE(e.What(), Migration::Failure::Damaged);
                QCOMPARE(e.Value(0), QDir(source.Path()).filePath(QStringLiteral("Kelvo.mdb")));
            }
            QCOMPARE(desktopEntries(), QStringList());
        }
    }

    // What a migration that was killed left beside the data folder goes; a migration still writing keeps its own.
    void staleStagingFolderIsRemoved()
    {
        const QDir desktop(desktop_.path());
        // Two staging folders beside the data folder, each holding a half-written file.
        const QString stale = desktop.filePath(QStringLiteral(".password.migrating-Ab12Cd"));
        const QString live = desktop.filePath(QStringLiteral(".password.migrating-Ef34Gh"));
        for (const QString& folder : {stale, live}) {
            QVERIFY(QDir().mkpath(folder));
            writeAll(QDir(folder).filePath(QStringLiteral("Kelvo.mdb")), "half written");
        }
        // An exclusive flock on the live folder's descriptor, held for the whole migration, marks
        // it as in use.
        const int lock = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX), 0);
        // The migration removes the unlocked stale folder and keeps the locked one.
        Migration::MigrateFolder(kFixtures, dataFolder(), cheap());
        ::close(lock);
        QCOMPARE(desktopEntries(),
                 (QStringList{QStringLiteral(".password.migrating-Ef34Gh"), QStringLiteral("password")}));
        // The test removes the live folder itself, since the migration kept it.
        QVERIFY(QDir(live).removeRecursively());
    }

    // The import's rule for outside values: a control or invisible character keeps the text out; a record keeps
    // its other fields, an account stays out whole. The password is only ever hashed.
    void forbiddenCharactersAreLeftOut()
    {
        const QStringList names = registerColumns();
        const int plate = 0, name = int(names.indexOf(QStringLiteral("姓名"))),
                  address = int(names.indexOf(QStringLiteral("住址")));
        QList<QVariantList> records;
        // Four records, Ids 1 to 4, each with a plate and the same name.
        for (int i = 0; i < 4; ++i) {
            QVariantList row(names.size());
            row[plate] = QStringLiteral("ABC-%1").arg(i);
            row[name] = QStringLiteral("王小明");
            records << row;
        }
        // An escape sequence in the plate: record 1's plate is left empty while its name is kept.
        records[0][plate] = QStringLiteral("VLB\x1b[2J");
        // Record 2 has forbidden characters in two fields; each field is reported and left empty.
        records[1][name] = QStringLiteral("王\u202E明");
        records[1][address] = QStringLiteral("路\t1號"); // a second field of the same record
        records[2][address] = QString(QStringLiteral("路\u200B")) + QString(80, u'段'); // judged before the cut
        records[3][name] = QStringLiteral("Zoë 陳 \u00A0"); // no-break space and accents are ordinary text
        FakeTable table(names, records);
        // A control character in a password does not keep the account out, since passwords are
        // only hashed. A forbidden character in IDname or Name leaves that whole account out, so
        // two of the four remain.
        FakeTable accounts(Schema::AccountColumns(), {{Schema::AdministratorRole, "admin", "pw\x01"},
                                                      {Schema::AdministratorRole, "ad\u200Dmin", "pw"},
                                                      {"管理者\x7F", "boss", "pw"},
                                                      {QStringLiteral("瀏覽者"), "guard", "gate"}});
        const Migration::Report report = Migration::Migrate(table, accounts, dataFolder(), cheap());
        QCOMPARE(report.records, 4);
        QCOMPARE(report.accounts, 2);
        QVERIFY(report.cuts.isEmpty());
        struct Expected
        {
            QString table;
            qint64 record;
            QString field;
            char32_t character;
        };
        // Each finding names the table, the 1-based record, the field and the character's code
        // point, in the order reported.
        const QList<Expected> expected{{Schema::RecordTable, 1, Schema::Fields()[plate].name, 0x1B},
                                       {Schema::RecordTable, 2, QStringLiteral("姓名"), 0x202E},
                                       {Schema::RecordTable, 2, QStringLiteral("住址"), 0x09},
                                       {Schema::RecordTable, 3, QStringLiteral("住址"), 0x200B},
                                       {Schema::AccountTable, 2, QStringLiteral("IDname"), 0x200D},
                                       {Schema::AccountTable, 3, QStringLiteral("Name"), 0x7F}};
        QCOMPARE(report.forbidden.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(report.forbidden[i].table, expected[i].table);
            QCOMPARE(report.forbidden[i].record, expected[i].record);
            QCOMPARE(report.forbidden[i].field, expected[i].field);
            QCOMPARE(uint(report.forbidden[i].character), uint(expected[i].character));
        }
        const QList<QVariantList> stored =
            rows(QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb")),
                 QStringLiteral("SELECT \"車牌號碼\", \"姓名\", \"住址\" FROM Kelvo ORDER BY Id"));
        // Record 1 lost only its plate.
        QCOMPARE(stored[0][0].toString(), QString());
        QCOMPARE(stored[0][1].toString(), QStringLiteral("王小明"));
        QCOMPARE(stored[1][0].toString(), QStringLiteral("ABC-1"));
        QCOMPARE(stored[1][1].toString(), QString());
        QCOMPARE(stored[1][2].toString(), QString());
        QCOMPARE(stored[2][2].toString(), QString());
        QCOMPARE(stored[3][1].toString(), QStringLiteral("Zoë 陳 \u00A0"));
        const QList<QVariantList> kept = rows(QDir(dataFolder()).filePath(QStringLiteral("Password.mdb")),
                                              QStringLiteral("SELECT Name, IDname FROM Userinfo"));
        QCOMPARE(kept, (QList<QVariantList>{{Schema::AdministratorRole, QStringLiteral("admin")},
                                            {QStringLiteral("瀏覽者"), QStringLiteral("guard")}}));
    }

    // A photo the register would not take is left out, its record kept: over the limit as stored, or as the
    // bitmap a small compressed picture becomes.
    void oversizedPhotoIsLeftOut()
    {
        QImage wide(QSize(2400, 2400), QImage::Format_RGB32); // a 17 MB bitmap, a few KB as PNG
        wide.fill(Qt::blue);
        const QByteArray png = encoded(wide, "PNG");
        QVERIFY(png.size() < 1024 * 1024);
        // A photo of exactly LargestPhoto bytes is kept but listed, since it is no picture. One
        // byte more is too large.
        const QByteArray atLimit(PhotoFormat::LargestPhoto, 'j'), over(PhotoFormat::LargestPhoto + 1, 'j');
        const QStringList names = registerColumns();
        QList<QVariantList> records;
        for (const QByteArray& photo : {atLimit, over, png}) {
            QVariantList row(names.size());
            row[0] = QStringLiteral("P-%1").arg(records.size() + 1);
            row[names.indexOf(Schema::PhotoField)] = photo;
            records << row;
        }
        FakeTable table(names, records);
        FakeTable accounts(Schema::AccountColumns(), {});
        const Migration::Report report = Migration::Migrate(table, accounts, dataFolder(), cheap());
        QCOMPARE(report.records, 3);
        // Record 3's small PNG is too large once converted, as is record 2; only record 1's photo
        // is stored.
        QCOMPARE(report.photosTooLarge, (QList<qint64>{2, 3}));
        QCOMPARE(report.photosListed, QList<qint64>{1});
        QCOMPARE(report.photosConverted, 0);
        const QString path = QDir(dataFolder()).filePath(QStringLiteral("Kelvo.mdb"));
        // The only photo row is record 1's, of exactly LargestPhoto bytes, while all three records
        // are kept.
        QCOMPARE(rows(path, QStringLiteral("SELECT Id, length(\"相片\") FROM KelvoPhoto")),
                 (QList<QVariantList>{{1, PhotoFormat::LargestPhoto}}));
        QCOMPARE(rows(path, QStringLiteral("SELECT count(*) FROM Kelvo")).value(0).value(0).toInt(), 3);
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
        // The field is removed from whichever column list belongs to its table; the records table
        // gets one empty row.
        QStringList recordNames = registerColumns(), accountNames = Schema::AccountColumns();
        (table == Schema::RecordTable ? recordNames : accountNames).removeAll(field);
        FakeTable records(recordNames, {QVariantList(recordNames.size())});
        FakeTable accounts(accountNames, {});
        try {
            Migration::Migrate(records, accounts, dataFolder(), cheap());
            QFAIL("migrated");
        } catch (const Migration::Error& e) {
            // The error names the table and then the field, and the desktop stays empty.
            QCOMPARE(e.What(), Migration::Failure::MissingField);
            QCOMPARE(e.Values(), (QStringList{table, field}));
        }
        QVERIFY(desktopEntries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMigration)
#include "TestMigration.moc"
