/*
 * Checks the import of photos from a folder and their export to files, each against a register
 * rebuilt before the test. `init` makes the records and a folder of pictures. An import test lists
 * the folder with `ImageFiles` or `Files`, matches file names to records with `MakePlan` on the 學號
 * column, and may call `DryRun` or `ReadHeaders`. It then calls `Import` and reads back what was
 * stored through `storedPhotos`. Findings are turned into "kind file records" strings by `named`
 * and `finding`, so whole lists compare as text, order included.
 */
#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/PhotoExport.h"
#include "operations/PhotoImport.h"
#include "schema/PhotoFormat.h"
#include "schema/Store.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Each call makes a new Connection. `Store::UseRegister` has to come before `Open`, so the
// connection opens the test's register.
std::unique_ptr<Connection> openRegister()
{
    auto connection = std::make_unique<Connection>(QStringLiteral("TestOperationPhotos"));
    Store::UseRegister(*connection);
    connection->Open();
    return connection;
}

// Each record's student number and its photo's bytes, for the records with one.
QMap<QString, QByteArray> storedPhotos()
{
    // The inner JOIN drops records with no KelvoPhoto row, so an empty map means no record holds a
    // photo. Keys are student numbers, so a later row with the same number replaces an earlier one
    // in the map.
    const auto connection = openRegister();
    QSqlQuery query =
        connection->Exec(QStringLiteral("SELECT k.\"學號\", p.\"相片\" FROM Kelvo k JOIN KelvoPhoto p ON p.Id = k.Id"));
    QMap<QString, QByteArray> photos;
    while (query.next())
        photos.insert(query.value(0).toString(), query.value(1).toByteArray());
    return photos;
}

// QVERIFY returns from this helper, not from the calling test. A failed open is still recorded
// against the running test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Masking with 07777 keeps only the permission bits: a regular file with st_mode 0100600 gives
// 0600. A path that cannot be stat'ed gives -1, which matches no expected mode.
int mode(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// One colour over the whole image. A test can then tell which file was stored by its size, and in
// one case by its centre pixel.
QImage picture(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Uses the same "%1 %2 %3" form as `finding`, so an expected list built from `finding` calls
// compares equal to the result.
QStringList named(const std::vector<PhotoImport::Finding>& findings)
{
    QStringList result;
    for (const auto& f : findings)
        result.append(QStringLiteral("%1 %2 %3").arg(int(f.kind)).arg(f.file).arg(f.records));
    return result;
}

// `records` defaults to 0, which is what every kind but SeveralRecords carries in these tests.
QString finding(PhotoImport::Finding::Kind kind, const QString& file, int records = 0)
{
    return QStringLiteral("%1 %2 %3").arg(int(kind)).arg(file).arg(records);
}

} // namespace

// `dir_` lives as long as the test object, so `init` empties and remakes it before each test.
// `existing_` keeps the bytes S002's record holds before any import, so a test can tell whether an
// import kept them or replaced them.
class TestPhotos : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void importPlansThenImports_data();
    void importPlansThenImports();
    void importStoppedWritesNothing();
    void importIsOneTransaction();
    void importReadsRegularFilesOnly_data();
    void importReadsRegularFilesOnly();
    void importAccountsForEveryFile();
    void headersPlanEveryFile();
    void cutPicturesAreDamaged_data();
    void cutPicturesAreDamaged();
    void exportFindings();
    void exportStoppedRemovesWhatItMade();

private:
    QTemporaryDir dir_;
    QByteArray existing_;
};

// S001 has two pictures, S002 a photo already, S003 two records, S004 a text file before its picture, S999 none.
void TestPhotos::init()
{
    // `existing_` is given to A-2 as its photo, the eleventh field, so S002 starts with a photo
    // and the others without one.
    TestData::FreshDataFolder();
    existing_ = TestData::SampleBitmap();
    TestData::MakeRecordDatabase({{"A-1", {}, {}, {}, {}, {}, "S001"},
                                  {"A-2", {}, {}, {}, {}, {}, "S002", {}, {}, {}, existing_},
                                  {"A-3", {}, {}, {}, {}, {}, "S003"},
                                  {"A-4", {}, {}, {}, {}, {}, "S003"},
                                  {"A-5", {}, {}, {}, {}, {}, "S004"}});
    // Removing and remaking the folder drops files an earlier test added, such as the WEBP and GIF
    // files of `importAccountsForEveryFile`.
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    // S001.bmp comes before S001.png in the listing. It is the one imported: at 800×600 it must be
    // fitted to a smaller box, and the PNG becomes a Duplicate naming it.
    QVERIFY(picture(800, 600, Qt::red).save(dir_.filePath(QStringLiteral("S001.bmp")), "BMP"));
    QVERIFY(picture(20, 20, Qt::green).save(dir_.filePath(QStringLiteral("S001.png")), "PNG"));
    QVERIFY(picture(20, 20, Qt::blue).save(dir_.filePath(QStringLiteral("S002.png")), "PNG"));
    QVERIFY(picture(20, 20, Qt::blue).save(dir_.filePath(QStringLiteral("S003.png")), "PNG"));
    // A BMP name holding text: it passes every name check and fails only when read, as NoImage.
    // The PNG after it is then used for S004.
    writeFile(dir_.filePath(QStringLiteral("S004.bmp")), "this is no picture");
    QVERIFY(picture(30, 10, Qt::blue).save(dir_.filePath(QStringLiteral("S004.png")), "PNG"));
    QVERIFY(picture(20, 20, Qt::blue).save(dir_.filePath(QStringLiteral("S999.png")), "PNG"));
    // `ImageFiles` leaves this file out, giving 7 files. `Files` lists it, giving 8, and it
    // becomes a NotImageType finding.
    writeFile(dir_.filePath(QStringLiteral("notes.txt")), "not an image file's name");
}

// In "keep" S002 already has a photo, so its file is a KeepsPhoto finding, not a match. In
// "replace" it is matched and imported, making 3 instead of 2. Findings found in the plan come
// before those found only when the files are read: NoImage for S004.bmp, and Duplicate for the
// second S001 file.
void TestPhotos::importPlansThenImports_data()
{
    using Kind = PhotoImport::Finding::Kind;
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QStringList>("matches");
    QTest::addColumn<QStringList>("findings");
    QTest::addColumn<int>("imported");
    const QStringList planned{finding(Kind::SeveralRecords, "S003.png", 2), finding(Kind::NoRecord, "S999.png")};
    const QStringList late{finding(Kind::NoImage, "S004.bmp"), finding(Kind::Duplicate, "S001.png")};
    QTest::newRow("keep") << false << QStringList{"S001.bmp", "S001.png", "S004.bmp", "S004.png"}
                          << QStringList{finding(Kind::KeepsPhoto, "S002.png")} + planned + late << 2;
    QTest::newRow("replace") << true << QStringList{"S001.bmp", "S001.png", "S002.png", "S004.bmp", "S004.png"}
                             << planned + late << 3;
}

void TestPhotos::importPlansThenImports()
{
    QFETCH(bool, replace);
    QFETCH(QStringList, matches);
    QFETCH(QStringList, findings);
    QFETCH(int, imported);
    const auto connection = openRegister();
    const QStringList files = PhotoImport::ImageFiles(dir_.path());
    QCOMPARE(files.size(), 7);
    // The plan matches by name alone, so both S001 files and both S004 files are in `matches`.
    // Which of them is stored is decided when they are read.
    const PhotoImport::Plan plan = PhotoImport::MakePlan(*connection, dir_.path(), files, "學號", replace);
    QStringList planned;
    for (const PhotoImport::Match& match : plan.matches) {
        planned.append(match.file);
        // `match.index` is the file's position in the list given to MakePlan.
        QCOMPARE(files.at(match.index), match.file);
    }
    QCOMPARE(planned, matches);

    // A dry run finds what the import will, and writes nothing.
    const PhotoImport::Result dry = PhotoImport::DryRun(plan);
    QCOMPARE(dry.imported, imported);
    QCOMPARE(named(dry.findings), findings);
    QCOMPARE(storedPhotos(), (QMap<QString, QByteArray>{{"S002", existing_}}));

    // The callback gets (done, total) and returns whether to go on. Returning `total == 7` lets
    // the import finish only if progress counts all 7 listed files, not just the matches.
    qint64 last = -1;
    const PhotoImport::Result result = PhotoImport::Import(*connection, plan, [&last](qint64 done, qint64 total) {
        last = done;
        return total == 7;
    });
    // The last call reports all 7 files done.
    QCOMPARE(last, 7);
    QCOMPARE(result.imported, imported);
    QCOMPARE(named(result.findings), findings);
    // The dry run and the import must name the same files as imported.
    QCOMPARE(result.importedFiles, dry.importedFiles);

    const auto stored = storedPhotos();
    QCOMPARE(stored.keys(), (QStringList{"S001", "S002", "S004"}));
    // Stored photos are BMP. The 800×600 picture is scaled down to 193×144, keeping about its 4:3
    // shape.
    QCOMPARE(QImage::fromData(stored["S001"], "BMP").size(), QSize(193, 144)); // the first file, fitted to the box
    // A 30×10 picture comes through at 30×10. This also shows that S004.png, not the text file,
    // was stored.
    QCOMPARE(QImage::fromData(stored["S004"], "BMP").size(), QSize(30, 10));   // the file after the text one
    // S002 keeps its old bytes exactly when `replace` is false.
    QCOMPARE(stored["S002"] == existing_, !replace);
}

void TestPhotos::importStoppedWritesNothing()
{
    // With `replace` true, three records can take a photo: S001, S002 and S004.
    const auto connection = openRegister();
    const QStringList files = PhotoImport::ImageFiles(dir_.path());
    const PhotoImport::Plan plan = PhotoImport::MakePlan(*connection, dir_.path(), files, "學號", true);
    int calls = 0;
    // The callback returns false on its third call, so `Import` throws `Operation::Stopped`
    // partway through the files.
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped,
                             PhotoImport::Import(*connection, plan, [&calls](qint64, qint64) { return ++calls < 3; }));
    // Even S002's old photo is untouched, though `replace` was true.
    QCOMPARE(storedPhotos(), (QMap<QString, QByteArray>{{"S002", existing_}}));
    // The connection is usable after the stop: no transaction left open.
    QCOMPARE(PhotoImport::Import(*connection, plan).imported, 3);
}

// More photos than any batch: a stop near the end leaves every photo as it was, not the first few hundred.
void TestPhotos::importIsOneTransaction()
{
    // 230 matches, and a stop at the 225th file: every photo must still be missing afterwards.
    constexpr int kFiles = 230;
    std::vector<std::vector<QVariant>> records;
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    for (int i = 0; i < kFiles; ++i) {
        // Zero-padded to three digits, from T000 to T229, so the names sort in number order.
        const QString student = QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
        records.push_back({QStringLiteral("B-%1").arg(i), {}, {}, {}, {}, {}, student});
        QVERIFY(picture(4, 4, Qt::red).save(dir_.filePath(student + QStringLiteral(".png")), "PNG"));
    }
    // The database is rebuilt only after the pictures exist, with one record for each file.
    TestData::MakeRecordDatabase(records);
    const auto connection = openRegister();
    const PhotoImport::Plan plan =
        PhotoImport::MakePlan(*connection, dir_.path(), PhotoImport::ImageFiles(dir_.path()), "學號", false);
    QCOMPARE(qsizetype(plan.matches.size()), qsizetype(kFiles));
    // The callback returns false once `done` reaches 225 (230 − 5), after most files have been
    // handled.
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped, PhotoImport::Import(*connection, plan, [](qint64 done, qint64) {
                                 return done < kFiles - 5;
                             }));
    QVERIFY(storedPhotos().isEmpty());
}

// A pipe named like a student number would block the read for ever, a device might do anything when opened, and a
// link may lead out of the folder: none is opened. A thread opens a blocked pipe's other end after a while, so
// that a read that did block ends and fails here rather than hanging the test.
void TestPhotos::importReadsRegularFilesOnly_data()
{
    // Each row plants a different non-regular entry named S001.png in the photo folder.
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "fifo";
    QTest::newRow("link to a pipe") << "link to fifo";
    QTest::newRow("link to a picture") << "link to picture";
}

void TestPhotos::importReadsRegularFilesOnly()
{
    using Kind = PhotoImport::Finding::Kind;
    QFETCH(QString, kind);
    QTemporaryDir elsewhere;
    // In the "fifo" row the pipe itself is S001.png in the folder. In the link rows it sits in
    // `elsewhere`, and the folder holds a link to it. In "link to picture" no pipe is made at this
    // path, so the rescue thread's opens just fail until `done` is set.
    const QString fifo = (kind == "fifo" ? dir_ : elsewhere).filePath(QStringLiteral("S001.png"));
    // Both of S001's real files go, so the planted entry is the only file for S001.
    QVERIFY(QFile::remove(dir_.filePath(QStringLiteral("S001.bmp"))));
    QVERIFY(QFile::remove(dir_.filePath(QStringLiteral("S001.png"))));
    if (kind == "link to picture") {
        QVERIFY(picture(20, 20, Qt::red).save(elsewhere.filePath(QStringLiteral("real.png")), "PNG"));
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("real.png")), dir_.filePath(QStringLiteral("S001.png"))));
    } else {
        // Read and write for the owner only. `mkfifo` returns 0 on success.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == "link to fifo")
            QVERIFY(QFile::link(fifo, dir_.filePath(QStringLiteral("S001.png"))));
    }
    std::atomic<bool> done{false};
    // The thread waits up to 200 × 50 ms, about 10 s, then keeps opening the pipe's write end
    // without blocking and closing it. A reader stuck on the pipe then gets end of file, and the
    // test fails instead of hanging.
    std::thread rescue([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (!done) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto connection = openRegister();
    const PhotoImport::Plan plan =
        PhotoImport::MakePlan(*connection, dir_.path(), PhotoImport::Files(dir_.path()), "學號", true);
    const PhotoImport::Result dry = PhotoImport::DryRun(plan);
    const PhotoImport::Result result = PhotoImport::Import(*connection, plan);
    // Set only after both runs, then joined, so the thread can still free a blocked read during
    // either of them.
    done = true;
    rescue.join();
    // Both the dry run and the import must report the entry as NotRegularFile, each with its
    // findings printed if the check fails.
    for (const PhotoImport::Result* r : {&dry, &result})
        QVERIFY2(named(r->findings).contains(finding(Kind::NotRegularFile, "S001.png")),
                 qPrintable(named(r->findings).join(u'\n')));
    // The record gets no photo, not even from the linked picture.
    QVERIFY(!storedPhotos().contains("S001"));
}

// Whatever the folder holds, each file is imported or in one finding: none is passed over in silence.
// The window's plan: every file by name before anything is read whole; a record's second file names the first.
void TestPhotos::headersPlanEveryFile()
{
    using Kind = PhotoImport::Finding::Kind;
    // `Files` lists all 8 entries, notes.txt included, and MakePlan runs with `replace` false.
    const auto connection = openRegister();
    const QStringList files = PhotoImport::Files(dir_.path());
    PhotoImport::Plan plan = PhotoImport::MakePlan(*connection, dir_.path(), files, "學號", false);
    // `ReadHeaders` changes the plan in place. It drops the matches whose files fail on reading
    // and moves them to findings, before any import.
    PhotoImport::ReadHeaders(plan);
    QStringList matches;
    for (const PhotoImport::Match& match : plan.matches)
        matches.append(match.file);
    // Of the four name matches, only S001.bmp and S004.png survive the headers.
    QCOMPARE(matches, (QStringList{"S001.bmp", "S004.png"}));
    QStringList findings;
    for (const PhotoImport::Finding& f : plan.findings)
        findings.append(QStringLiteral("%1 %2 %3").arg(int(f.kind)).arg(f.file, f.other));
    QCOMPARE(findings, (QStringList{QStringLiteral("%1 notes.txt ").arg(int(Kind::NotImageType)),
                                    QStringLiteral("%1 S001.png S001.bmp").arg(int(Kind::Duplicate)),
                                    QStringLiteral("%1 S002.png ").arg(int(Kind::KeepsPhoto)),
                                    QStringLiteral("%1 S003.png ").arg(int(Kind::SeveralRecords)),
                                    QStringLiteral("%1 S004.bmp ").arg(int(Kind::NoImage)),
                                    QStringLiteral("%1 S999.png ").arg(int(Kind::NoRecord))}));
    // Each of the 8 files is in exactly one of the two lists: 2 matches + 6 findings.
    QCOMPARE(qsizetype(plan.matches.size() + plan.findings.size()), files.size());
    const PhotoImport::Result result = PhotoImport::Import(*connection, plan);
    // Importing a plan whose headers were already read stores the 2 matches, and S002 keeps its
    // photo.
    QCOMPARE(result.imported, 2);
    QCOMPARE(storedPhotos().keys(), (QStringList{"S001", "S002", "S004"}));
}

// A picture whose file ends early decodes without an error, grey or short where the rest was: never stored.
void TestPhotos::cutPicturesAreDamaged_data()
{
    // Each format in two rows: whole, which must be stored, and cut in half, which must not.
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("cut");
    for (const char* format : {"JPEG", "BMP", "PNG"}) {
        QTest::addRow("%s whole", format) << QByteArray(format) << false;
        QTest::addRow("%s cut in half", format) << QByteArray(format) << true;
    }
}

void TestPhotos::cutPicturesAreDamaged()
{
    using Kind = PhotoImport::Finding::Kind;
    QFETCH(QByteArray, format);
    QFETCH(bool, cut);
    // A gradient that differs at every pixel, so the encoded data runs through the whole file and
    // half of it leaves a visible part missing.
    QImage image(300, 300, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(image.save(&buffer, format.constData()));
    if (cut)
        bytes.truncate(bytes.size() / 2);
    // The extension is the lowercased format, for example "S999.jpeg". It matches the one record
    // made below.
    const QString name = QStringLiteral("S999.") + QString::fromLatin1(format.toLower());
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    writeFile(dir_.filePath(name), bytes);
    // A register with S999 only, so the file has exactly one record.
    TestData::MakeRecordDatabase({{"A-9", {}, {}, {}, {}, {}, "S999"}});
    const auto connection = openRegister();
    const PhotoImport::Plan plan =
        PhotoImport::MakePlan(*connection, dir_.path(), PhotoImport::Files(dir_.path()), "學號", false);
    const PhotoImport::Result result = PhotoImport::Import(*connection, plan);
    // A whole file is stored, a cut one never. A cut file yields exactly one finding.
    QCOMPARE(result.imported, cut ? 0 : 1);
    if (cut) {
        QCOMPARE(result.findings.size(), size_t(1));
        // PNG's reader refuses a cut file itself: no picture at all.
        QCOMPARE(result.findings.front().kind, format == "PNG" ? Kind::NoImage : Kind::Damaged);
    }
}

void TestPhotos::importAccountsForEveryFile()
{
    using Kind = PhotoImport::Finding::Kind;
    // An extra format: WEBP is read and stored, as the checks below show.
    QVERIFY(picture(800, 600, Qt::green).save(dir_.filePath(QStringLiteral("S005.webp")), "WEBP"));
    // A hidden file: listed by `Files`, and accounted for as NotImageType.
    writeFile(dir_.filePath(QStringLiteral(".DS_Store")), "junk");
    // Holds only the GIF signature. It is still a NotImageType finding, by its type, not a reading
    // failure.
    writeFile(dir_.filePath(QStringLiteral("S004.gif")), "GIF89a");
    // A directory with an image's name. `Files` leaves it out.
    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("sub.png")));
    // No records for S002 and S004 here, so their files become findings. S005 is a record now.
    TestData::MakeRecordDatabase({{"A-1", {}, {}, {}, {}, {}, "S001"},
                                  {"A-3", {}, {}, {}, {}, {}, "S003"},
                                  {"A-5", {}, {}, {}, {}, {}, "S005"}});

    const auto connection = openRegister();
    QStringList files = PhotoImport::Files(dir_.path());
    // The 8 files from `init` plus the three new files make 11.
    QCOMPARE(files.size(), 11); // not the folder
    const PhotoImport::Plan plan = PhotoImport::MakePlan(*connection, dir_.path(), files, "學號", false);
    const PhotoImport::Result result = PhotoImport::Import(*connection, plan);
    QStringList accounted = result.importedFiles;
    for (const PhotoImport::Finding& f : result.findings)
        accounted.append(f.file);
    // Both lists are sorted because imports and findings come in their own orders. Only the set of
    // names must match.
    accounted.sort();
    files.sort();
    QCOMPARE(accounted, files);
    QCOMPARE(result.importedFiles, (QStringList{"S001.bmp", "S003.png", "S005.webp"}));
    // Only the first three findings are compared in order. S004.gif is checked by `contains`.
    QCOMPARE(named(result.findings).mid(0, 3),
             (QStringList{finding(Kind::NotImageType, ".DS_Store"), finding(Kind::NotImageType, "notes.txt"),
                          finding(Kind::NoRecord, "S002.png")}));
    QVERIFY(named(result.findings).contains(finding(Kind::NotImageType, "S004.gif")));
    // The WEBP is stored as BMP at 193×144, like the 800×600 BMP. A green centre pixel shows the
    // picture itself was kept.
    const QImage webp = QImage::fromData(storedPhotos()["S005"], "BMP");
    QCOMPARE(webp.size(), QSize(193, 144));
    QVERIFY(qGreen(webp.pixel(96, 72)) > 100 && qRed(webp.pixel(96, 72)) < 50);
}

void TestPhotos::exportFindings()
{
    using Kind = PhotoExport::Finding::Kind;
    // SampleBitmap is 4×3, as the size checks below show.
    const QByteArray photo = TestData::SampleBitmap();
    // Record numbers in the findings count from 1 in this order. "ok" appears at 1 and 3, "a/b"
    // holds a slash, "kept" meets a file already there, "broken" holds bytes that are no bitmap,
    // and "none" has no photo.
    TestData::MakeRecordDatabase({{"P", {}, {}, {}, {}, {}, "ok", {}, {}, {}, photo},
                                  {"P", {}, {}, {}, {}, {}, "a/b", {}, {}, {}, photo},
                                  {"P", {}, {}, {}, {}, {}, "ok", {}, {}, {}, photo},
                                  {"P", {}, {}, {}, {}, {}, "kept", {}, {}, {}, photo},
                                  {"P", {}, {}, {}, {}, {}, "broken", {}, {}, {}, QByteArray("BMnot a bitmap")},
                                  {"P", {}, {}, {}, {}, {}, "none"},
                                  // A photo of no bytes is none: no empty file, and not counted.
                                  {"P", {}, {}, {}, {}, {}, "empty", {}, {}, {}, QByteArray("")}});
    const QString out = QDir(dir_.path()).filePath(QStringLiteral("out/deeper"));
    // MakeFolder creates both levels. The deeper one is checked for mode 0700 below.
    PhotoExport::MakeFolder(out);
    // A file the export must not overwrite, since the last argument below, the overwrite flag, is
    // false.
    writeFile(QDir(out).filePath(QStringLiteral("kept.png")), "mine");
    const auto connection = openRegister();
    // Only the first "ok" is written. Each other record with a photo is one finding, and "none"
    // and "empty" give none.
    const PhotoExport::Result result = PhotoExport::Export(*connection, out, "學號", PhotoExport::Format::Png, false);
    QCOMPARE(result.exported, 1);
    QCOMPARE(result.folder, out);
    QStringList findings;
    for (const PhotoExport::Finding& f : result.findings)
        findings.append(QStringLiteral("%1 %2 %3 %4").arg(int(f.kind)).arg(f.record).arg(f.value, f.file));
    QCOMPARE(findings, (QStringList{QStringLiteral("%1 2 a/b ").arg(int(Kind::CannotNameFile)),
                                    QStringLiteral("%1 3 ok ok.png").arg(int(Kind::SharedValue)),
                                    QStringLiteral("%1 4 kept kept.png").arg(int(Kind::FileKept)),
                                    QStringLiteral("%1 5 broken broken.png").arg(int(Kind::Unreadable))}));
    // The Unreadable finding carries a text besides its kind.
    QVERIFY(!result.findings.back().text.isEmpty());
    // Only the file written and the one kept. No temporary or partial file is left.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"kept.png", "ok.png"}));
    QCOMPARE(QImage(QDir(out).filePath(QStringLiteral("ok.png")), "PNG").size(), QSize(4, 3));
    // Named by student numbers, holding faces: the owner's only, the folder made for them too.
    QCOMPARE(mode(QDir(out).filePath(QStringLiteral("ok.png"))), 0600);
    QCOMPARE(mode(out), 0700);
    // The same photos as JPEG files, named .jpg.
    const QString jpegs = QDir(dir_.path()).filePath(QStringLiteral("jpegs"));
    PhotoExport::MakeFolder(jpegs);
    // Into an empty folder both "ok" and "kept" are written, so 2. The second "ok" is still a
    // shared value.
    QCOMPARE(PhotoExport::Export(*connection, jpegs, "學號", PhotoExport::Format::Jpeg, false).exported, 2);
    QCOMPARE(QImage(QDir(jpegs).filePath(QStringLiteral("ok.jpg")), "JPEG").size(), QSize(4, 3));
    // Naming the files by 姓名 makes the export throw PhotoExport::Error.
    QVERIFY_THROWS_EXCEPTION(PhotoExport::Error,
                             PhotoExport::Export(*connection, out, "姓名", PhotoExport::Format::Png, false));
}

void TestPhotos::exportStoppedRemovesWhatItMade()
{
    // Three records, each with the 4×3 sample photo.
    const QByteArray photo = TestData::SampleBitmap();
    TestData::MakeRecordDatabase({{"P", {}, {}, {}, {}, {}, "one", {}, {}, {}, photo},
                                  {"P", {}, {}, {}, {}, {}, "two", {}, {}, {}, photo},
                                  {"P", {}, {}, {}, {}, {}, "three", {}, {}, {}, photo}});
    const QString out = QDir(dir_.path()).filePath(QStringLiteral("out"));
    PhotoExport::MakeFolder(out);
    // "one.bmp" exists before the run. With overwrite true, it is replaced.
    writeFile(QDir(out).filePath(QStringLiteral("one.bmp")), "old");
    const auto connection = openRegister();
    // The callback returns false once `done` reaches 2, so the export stops after two records and
    // "three" is never written.
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped,
                             PhotoExport::Export(*connection, out, "學號", PhotoExport::Format::Bitmap, true,
                                                 [](qint64 done, qint64) { return done < 2; }));
    // "two" was made by the stopped run and goes; "one" was there before and holds the photo now.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"one.bmp"});
    // The old file was overwritten by the stopped run, and the overwrite stays: it now holds the
    // record's photo bytes.
    QFile one(QDir(out).filePath(QStringLiteral("one.bmp")));
    QVERIFY(one.open(QIODevice::ReadOnly));
    QCOMPARE(one.readAll(), photo);
}

QTEST_MAIN(TestPhotos)
#include "TestPhotos.moc"
