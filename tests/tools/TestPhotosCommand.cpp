/*
 * Drives kelvo-admin photos import and export against a register built fresh in each test, then
 * reads the results back from the KelvoPhoto table, the export folder and stderr. Import matches
 * file names to records by the --by field and stores each picture as a BMP, shrunk to a box but
 * never enlarged. It reports files that match no record, match several records, are not images, or
 * belong to a record that already has a photo. Export must not write outside its folder or through
 * a link, and it must make owner-only folders and files. init and cleanupTestCase remove the data
 * folder, so no test sees another test's register.
 */
#include "CommandTest.h"

#include "dataset/Connection.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;

class TestPhotosCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { removeDataFolder(); }
    void cleanupTestCase() { removeDataFolder(); }

    void photosImportByStudentNumber();
    void photosImportDryRunAndWebP();
    void photosExportStaysInFolder();
    void photosExportFoldersAreOwnerOnly();
    void photosRefusals_data();
    void photosRefusals();
};

void TestPhotosCommand::photosImportByStudentNumber()
{
    SKIP_ON_SERVER(); // reads the register's file back
    TestData::FreshDataFolder();
    const QByteArray existing = TestData::SampleBitmap();
    // Six records keyed by student number. A-4 already has a photo, and A-5 and A-6 share S005, so
    // one file can match two records.
    TestData::MakeRecordDatabase({{"A-1", {}, {}, {}, {}, {}, "S001"},
                                  {"A-2", {}, {}, {}, {}, {}, "S002"},
                                  {"A-3", {}, {}, {}, {}, {}, "S003"},
                                  {"A-4", {}, {}, {}, {}, {}, "S004", {}, {}, {}, existing},
                                  {"A-5", {}, {}, {}, {}, {}, "S005"},
                                  {"A-6", {}, {}, {}, {}, {}, "S005"}});
    QTemporaryDir dir;
    QImage wide(800, 600, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // The 800 × 600 picture is larger than the box and must be shrunk. The 40 × 90 one below is
    // smaller and must keep its size.
    QVERIFY(wide.save(dir.filePath(QStringLiteral("S001.jpg")), "JPG"));
    QImage small(40, 90, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    // The top ten rows are made fully transparent, and the stored BMP must show them white.
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 40; ++x)
            small.setPixel(x, y, qRgba(0, 0, 0, 0)); // see-through at the top
    }
    QVERIFY(small.save(dir.filePath(QStringLiteral("S002.png")), "PNG"));
    // A .png name with text inside is reported as no image, so the content is checked and not just
    // the extension.
    writeFile(dir.filePath(QStringLiteral("S003.png")), "this is no picture");
    QVERIFY(small.save(dir.filePath(QStringLiteral("S004.png")), "PNG"));
    QVERIFY(small.save(dir.filePath(QStringLiteral("S005.png")), "PNG"));
    QVERIFY(small.save(dir.filePath(QStringLiteral("S999.png")), "PNG"));

    // S001 and S002 are imported. S999 matches nobody, S003 is no image, S005 matches two records,
    // and S004 is listed because A-4 already has a photo and --replace is absent.
    const Run run = admin({"photos", "import", dir.path(), "--by", "學號"});
    QCOMPARE(run.code, 0);
    for (const char* listed : {"Imported 2 photos.", "match no record (1):\n  S999.png", "no image (1):\n  S003.png",
                               "more than one record (1):\n  S005.png", "(1):\n  S004.png"})
        QVERIFY2(run.out.contains(QString::fromUtf8(listed)), qPrintable(run.out));

    // ORDER BY k.Id puts A-1, A-2 and A-4 at indices 0, 1 and 2; A-3, A-5 and A-6 got no photo.
    const auto photos =
        rows(DataFolder::RecordDatabase(), QStringLiteral("SELECT k.\"學號\", p.\"相片\" FROM KelvoPhoto p "
                                                          "JOIN Kelvo k ON k.Id = p.Id ORDER BY k.Id"));
    QCOMPARE(photos.size(), 3);
    const QImage first = QImage::fromData(photos[0][1].toByteArray(), "BMP");
    // The photo is stored as a BMP whatever the source format: the bytes start with the BM
    // signature.
    QVERIFY(photos[0][1].toByteArray().startsWith("BM"));
    QCOMPARE(first.size(), QSize(193, 144)); // 800 x 600 scaled down to the box, aspect kept
    // The centre of the 193 × 144 result is still red after the JPEG round trip.
    QVERIFY(qRed(first.pixel(96, 72)) > 200);
    const QImage second = QImage::fromData(photos[1][1].toByteArray(), "BMP");
    QCOMPARE(second.size(), QSize(40, 90)); // never scaled up
    // Pixel (20, 5) lies in the transparent band and comes back white; (20, 50) stays blue.
    QCOMPARE(second.pixel(20, 5), qRgb(255, 255, 255));
    QCOMPARE(second.pixel(20, 50), qRgb(0, 0, 255));
    QCOMPARE(photos[2][0].toString(), QStringLiteral("S004"));
    // Without --replace, A-4's earlier photo is left byte for byte.
    QCOMPARE(photos[2][1].toByteArray(), existing);

    // With --replace, A-4's photo becomes S004.png, so Id 4 now decodes as 40 × 90.
    QCOMPARE(admin({"photos", "import", dir.path(), "--by", "學號", "--replace"}).code, 0);
    QCOMPARE(QImage::fromData(rows(DataFolder::RecordDatabase(),
                                   QStringLiteral("SELECT \"相片\" FROM KelvoPhoto WHERE Id = 4"))[0][0]
                                  .toByteArray(),
                              "BMP")
                 .size(),
             QSize(40, 90));
}

// A WebP as ImageMagick writes it; the dry run reports it and every other file, and writes nothing.
void TestPhotosCommand::photosImportDryRunAndWebP()
{
    SKIP_ON_SERVER(); // reads the register's file back
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"A-1", {}, {}, {}, {}, {}, "S001"}});
    QTemporaryDir dir;
    // This needs ImageMagick's convert on the PATH. It makes a plain green 50 × 60 S001.webp, and
    // a non-zero exit fails the test.
    QCOMPARE(QProcess::execute(QStringLiteral("convert"),
                               {QStringLiteral("-size"), QStringLiteral("50x60"), QStringLiteral("xc:green"),
                                dir.filePath(QStringLiteral("S001.webp"))}),
             0);
    writeFile(dir.filePath(QStringLiteral("notes.txt")), "not a picture");
    const QString photos = QStringLiteral("SELECT count(*) FROM KelvoPhoto");

    // The dry run counts the WebP and lists notes.txt as unsupported. The count query below still
    // returns a single row of 0.
    const Run dry = admin({"photos", "import", dir.path(), "--by", "學號", "--dry-run"});
    QCOMPARE(dry.code, 0);
    QCOMPARE(dry.out, QStringLiteral("Would import 1 photos; nothing was written (--dry-run).\n"
                                     "Files that are not JPEG, PNG, BMP or WebP (1):\n  notes.txt\n"));
    QCOMPARE(rows(DataFolder::RecordDatabase(), photos), (QList<QVariantList>{{0}}));

    const Run run = admin({"photos", "import", dir.path(), "--by", "學號"});
    QCOMPARE(run.code, 0);
    // Only the first line is compared; the report on notes.txt follows it.
    QVERIFY2(run.out.startsWith(QLatin1String("Imported 1 photos.\n")), qPrintable(run.out));
    const auto stored =
        rows(DataFolder::RecordDatabase(), QStringLiteral("SELECT \"相片\" FROM KelvoPhoto WHERE Id = 1"));
    QCOMPARE(stored.size(), 1);
    const QImage image = QImage::fromData(stored[0][0].toByteArray(), "BMP");
    QCOMPARE(image.size(), QSize(50, 60));
    // The size is unchanged because 50 × 60 fits the box, and the centre stays green after
    // conversion to BMP.
    QVERIFY(qGreen(image.pixel(25, 30)) > 100 && qRed(image.pixel(25, 30)) < 50);
}

void TestPhotosCommand::photosExportStaysInFolder()
{
    SKIP_ON_SERVER();
    TestData::FreshDataFolder();
    const QByteArray photo = TestData::SampleBitmap();
    std::vector<std::vector<QVariant>> records;
    // Nine records share one photo. Seven of the student numbers must not yield a file name: the
    // one with a path prefix, the empty one, the two dot names, the one with a slash, the one with
    // a tab and the one with a C1 control character. Both "ok" records map to ok.bmp.
    for (const char* name : {"../escape", "", ".", "..", "a/b", "tab\there", "c1\u0085here", "ok", "ok"})
        records.push_back({"P", {}, {}, {}, {}, {}, QString::fromUtf8(name), {}, {}, {}, photo});
    TestData::MakeRecordDatabase(records);
    QTemporaryDir parent;
    const QString dir = QDir(parent.path()).filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    // A link in DIR to a file outside: replacing it must not write through it.
    const QString outside = QDir(parent.path()).filePath(QStringLiteral("outside.bmp"));
    writeFile(outside, "untouched");
    // ok.bmp starts as a symlink to outside.bmp.
    QVERIFY(QFile::link(outside, QDir(dir).filePath(QStringLiteral("ok.bmp"))));

    const Run kept = admin({"photos", "export", dir, "--by", "學號"});
    QCOMPARE(kept.code, 0);
    // Seven names are refused. Without --replace the existing ok.bmp is kept, so the file behind
    // the link still reads untouched.
    QVERIFY2(kept.out.contains(QLatin1String("cannot name a file (7)")), qPrintable(kept.out));
    QCOMPARE(contents(outside), QByteArray("untouched"));
    const Run run = admin({"photos", "export", dir, "--by", "學號", "--replace"});
    QCOMPARE(run.code, 0);
    // After --replace, out holds only ok.bmp, now a plain file holding the photo instead of the
    // link. The parent holds nothing besides out and outside.bmp, so ../escape was written
    // nowhere.
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList{"ok.bmp"});
    QVERIFY(!QFileInfo(QDir(dir).filePath(QStringLiteral("ok.bmp"))).isSymLink());
    QCOMPARE(contents(QDir(dir).filePath(QStringLiteral("ok.bmp"))), photo);
    QCOMPARE(contents(outside), QByteArray("untouched"));
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"out", "outside.bmp"}));
}

// The files are named by student or identity numbers: under umask 000 every folder the export makes, those on the
// way to its folder too, is the owner's only; one that was there keeps its mode.
void TestPhotosCommand::photosExportFoldersAreOwnerOnly()
{
    SKIP_ON_SERVER();
    TestData::FreshDataFolder();
    TestData::MakeRecordDatabase({{"P", {}, {}, {}, {}, {}, "S001", {}, {}, {}, TestData::SampleBitmap()}});
    QTemporaryDir parent;
    // The parent gets 0751 so that any change to it would show. Under umask 0 the modes the export
    // requests land unmasked, so 0700 and 0600 come from the program and not from the umask.
    QVERIFY(::chmod(QFile::encodeName(parent.path()).constData(), 0751) == 0);
    const QString dir = parent.filePath(QStringLiteral("a/b/out"));
    // The umask is process-wide, so it is restored right after the call and later tests create
    // files normally.
    const mode_t before = ::umask(0);
    const Run run = admin({"photos", "export", dir, "--by", "學號"});
    ::umask(before);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(mode(parent.path()), 0751);
    // a and a/b are made on the way, and a/b/out is the target; each must be 0700.
    for (const char* made : {"a", "a/b", "a/b/out"})
        QCOMPARE(mode(parent.filePath(QString::fromLatin1(made))), 0700);
    QCOMPARE(mode(parent.filePath(QStringLiteral("a/b/out/S001.bmp"))), 0600);
}

void TestPhotosCommand::photosRefusals_data()
{
    // code is the exit status: 2 for bad arguments, which also print usage, and 1 for a folder or
    // register that is not there. message must be a prefix of stderr.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no action") << QStringList{"photos"} << 2 << "kelvo-admin: ";
    QTest::newRow("unknown action") << QStringList{"photos", "copy", "x"} << 2
                                    << "kelvo-admin: photos: unknown action 'copy'\nUsage: kelvo-admin photos ";
    QTest::newRow("no --by") << QStringList{"photos", "import", "x"} << 2
                             << "kelvo-admin: --by FIELD is needed: 學號|車牌號碼|停車證號|身分證字號\n"
                                "Usage: kelvo-admin photos import [options] DIR";
    QTest::newRow("wrong --by") << QStringList{"photos", "export", "x", "--by", "姓名"} << 2
                                << "kelvo-admin: --by must be one of 學號|車牌號碼|停車證號|身分證字號, not '姓名'";
    QTest::newRow("wrong --format") << QStringList{"photos", "export", "x", "--by", "學號", "--format", "GIF"} << 2
                                    << "kelvo-admin: --format must be bmp, png or jpeg, not 'GIF'";
    QTest::newRow("no folder") << QStringList{"photos", "import", "/nonexistent/kelvo", "--by", "學號"} << 1
                               << "kelvo-admin: /nonexistent/kelvo: no such folder\n";
    // %1 becomes a temporary folder. init has removed the data folder, so export stops at the
    // missing register.
    QTest::newRow("no register") << QStringList{"photos", "export", "%1", "--by", "學號"} << 1
                                 << "kelvo-admin: No register at ";
}

// Each line as it was: the words, the exit code, and nothing written.
void TestPhotosCommand::photosRefusals()
{
    SKIP_ON_SERVER(); // "no register" is the file's case
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Only the no-register row contains %1; the other rows pass through unchanged.
    args.replaceInStrings(QStringLiteral("%1"), dir.path());
    const Run run = admin(args);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // A refusal writes nothing to stdout.
    QCOMPARE(run.out, QString());
}

QTEST_GUILESS_MAIN(TestPhotosCommand)
#include "TestPhotosCommand.moc"
