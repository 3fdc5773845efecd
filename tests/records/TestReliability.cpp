// Bad register files at start-up and oversized photos: the errors of the record set, no crash, and the file
// left exactly as it was.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "about/Unit3.h"
#include "controls/DBEdit.h"
#include "controls/DBImage.h"
#include "dataset/Connection.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "signin/Unit1.h"
#include "ui_Form2.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTest>

namespace {

// Reads the whole register file as it is now. A file that cannot be opened gives an empty array,
// so a later comparison treats it as empty rather than stopping here.
QByteArray fileBytes()
{
    QFile file(DataFolder::RecordDatabase());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the register's contents. Truncate drops any older, longer content, so writing half the
// bytes leaves exactly that half. A failed open is recorded as a failure, but it returns only from
// this helper.
void writeFile(const QByteArray& bytes)
{
    QFile file(DataFolder::RecordDatabase());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// Each slot that has a _data partner runs once per row added there. QFETCH reads that row's
// columns by name.
class TestReliability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // kind picks how the register is spoiled. errors is the exact, ordered list of boxes expected
    // while the record window is built: two identical boxes for junk and truncated files, one box
    // for the other kinds.
    void badFileAtStartUp_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("errors");
        const QString notADb = QStringLiteral("error: file is not a database.");
        QTest::newRow("not a database") << "junk" << QStringList{notADb, notADb};
        QTest::newRow("zero-length file") << "empty" << QStringList{"error: no such table: Kelvo."};
        const QString malformed = QStringLiteral("error: database disk image is malformed.");
        QTest::newRow("truncated file") << "truncated" << QStringList{malformed, malformed};
        QTest::newRow("a field missing") << "nofield" << QStringList{"error: ADOTable1: Field '班級' not found."};
        QTest::newRow("a field of another kind")
            << "kind"
            << QStringList{"error: ADOTable1: Type mismatch for field '學號', expecting: WideString actual: Float."};
    }
    // The snapshot is taken after all the spoiling. After the window has been built, clicked and
    // destroyed, the file must still match it byte for byte.
    void badFileAtStartUp()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, errors);
        TestData::FreshDataFolder();
        if (kind == "junk") {
            // Each of the 8192 bytes is computed from its index alone, so the junk is the same on
            // every run.
            QByteArray junk(8192, '\0');
            for (int i = 0; i < junk.size(); ++i)
                junk[i] = static_cast<char>((i * 7919) % 251);
            writeFile(junk);
        } else if (kind == "empty") {
            writeFile({});
        } else {
            // Every case except junk and empty first writes 2000 rows, P-0 to P-1999. Only their
            // first and fourth fields are set.
            std::vector<std::vector<QVariant>> rows;
            for (int i = 0; i < 2000; ++i)
                rows.push_back({QStringLiteral("P-%1").arg(i), {}, {}, QStringLiteral("名%1").arg(i)});
            TestData::MakeRecordDatabase(rows);
            // A column in an index cannot be dropped.
            if (kind != "truncated")
                TestData::ExecOnRecords({"DROP INDEX IF EXISTS KelvoGroup", "DROP INDEX IF EXISTS KelvoClass",
                                         "DROP INDEX IF EXISTS KelvoStudentKey"});
            // A file of N bytes keeps its first N/2 (integer division), e.g. 10001 bytes become
            // 5000. Both fileBytes calls read the same unchanged file.
            if (kind == "truncated")
                writeFile(fileBytes().left(fileBytes().size() / 2));
            else if (kind == "nofield")
                TestData::ExecOnRecords(TestData::DropTrailTriggers() << "ALTER TABLE Kelvo DROP COLUMN \"班級\"");
            else
                TestData::ExecOnRecords(TestData::DropTrailTriggers() << "ALTER TABLE Kelvo DROP COLUMN \"學號\""
                                                                      << "ALTER TABLE Kelvo ADD COLUMN \"學號\" REAL");
        }
        // The re-added REAL column from the "kind" case holds null in every existing row. Only
        // what the window itself does is measured against this snapshot.
        const QByteArray before = fileBytes();
        {
            // Dialogs and form live in an inner scope. Both are destroyed, and anything they do on
            // closing has happened, before the file is compared.
            ScriptedDialogs dialogs;
            TForm2 form(dialogs);
            QCOMPARE(dialogs.Take(), errors);
            QTest::mouseClick(form.ui->BitBtn5, Qt::LeftButton); // the window still answers
            // Take returns only the boxes gathered since the previous call, so the click must add
            // exactly one. Its text is not checked.
            QCOMPARE(dialogs.Take().size(), 1);
        }
        QCOMPARE(fileBytes(), before);
    }

    // The three windows created in start-up's order: the boxes about the register all come while they are
    // created, before the login window is shown. The rows themselves are read when the record window is
    // first shown, so a first photo that is no bitmap is reported then, the edit boxes left as they were.
    void boxesAtStartUp_data()
    {
        // created holds the boxes expected while the three windows are built. shown holds those
        // expected when the record window is first shown. The %1 in the missing file's text
        // becomes the register path.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QStringList>("shown");
        const QString missing = QStringLiteral("error: Could not find file '%1'.");
        const QString notADb = QStringLiteral("error: file is not a database.");
        QTest::newRow("missing") << "missing" << QStringList{missing, missing} << QStringList{};
        QTest::newRow("not a database") << "junk" << QStringList{notADb, notADb} << QStringList{};
        QTest::newRow("a field missing") << "nofield" << QStringList{"error: ADOTable1: Field '班級' not found."}
                                         << QStringList{};
        QTest::newRow("a first photo that is no bitmap")
            << "photo" << QStringList{} << QStringList{"error: Bitmap image is not valid."};
        QTest::newRow("a good register") << "good" << QStringList{} << QStringList{};
    }
    void boxesAtStartUp()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, created);
        QFETCH(QStringList, shown);
        TestData::FreshDataFolder();
        // The account database is the same in every case; only the register varies. For "missing",
        // nothing writes a register.
        TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}});
        if (kind == "junk") {
            writeFile(QByteArray(8192, 'j'));
        } else if (kind != "missing") {
            // Only the photo case puts a value in the eleventh field of row A, and those bytes are
            // no image.
            const QVariant photo = kind == "photo" ? QVariant(QByteArray("not a picture at all")) : QVariant();
            // Row A comes first, so its fields are the ones the edit boxes show after the first
            // show.
            TestData::MakeRecordDatabase({{"A", {}, {}, {}, {}, {}, {}, {}, {}, {}, photo}, {"B"}});
            if (kind == "nofield")
                TestData::ExecOnRecords(TestData::DropTrailTriggers() << "DROP INDEX KelvoGroup"
                                                                      << "DROP INDEX KelvoClass"
                                                                      << "ALTER TABLE Kelvo DROP COLUMN \"班級\"");
        }
        ScriptedDialogs dialogs;
        // The windows are built in start-up order. One Take collects every box raised during
        // construction.
        TForm1 form1(dialogs);
        TForm2 form2(dialogs);
        TAboutBox aboutBox(dialogs);
        // replaceInStrings changes the fetched list in place and returns it. For "missing", both
        // boxes name the register path.
        QCOMPARE(dialogs.Take(), created.replaceInStrings("%1", DataFolder::RecordDatabase()));
        form1.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form1));
        QCOMPARE(dialogs.Take(), QStringList{});
        form2.show();
        // Only the photo case reports here, because the rows are first read at this show.
        QCOMPARE(dialogs.Take(), shown);
        // Only the good register shows A. In the photo case the error leaves the box empty.
        QCOMPARE(form2.ui->DBEdit1->text(), kind == "good" ? QStringLiteral("A") : QString());
    }

    // The rows are first read when the window is shown: a register another program holds locked then gives the
    // engine's error there and at the grid's next key, never a crash, and the rows come once the lock is gone.
    void registerLockedAtFirstShow()
    {
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase({{"A"}, {"B"}});
        ScriptedDialogs dialogs;
        TForm2 form(dialogs);
        // A second connection, under its own name and with a busy timeout of zero, takes the lock.
        Connection other(QStringLiteral("other"));
        other.SetDatabaseFile(DataFolder::RecordDatabase());
        other.SetBusyTimeout(0);
        other.Open();
        // The exclusive transaction holds the lock until the ROLLBACK below, so every read by the
        // form is refused. The form was built before this, and its construction raised no box.
        other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        form.show();
        const QString locked = QStringLiteral("error: database is locked.");
        QCOMPARE(dialogs.Take(), QStringList{locked});
        // Ctrl+Delete and then Down each raise exactly one locked box.
        for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Down}) {
            QTest::keyClick(form.ui->DBGrid1, key, key == Qt::Key_Delete ? Qt::ControlModifier : Qt::NoModifier);
            QCOMPARE(dialogs.Take(), QStringList{locked});
        }
        // The rollback frees the lock without changing anything. After the click, the edit box
        // shows B, the second row, with no box.
        other.Exec(QStringLiteral("ROLLBACK"));
        QTest::mouseClick(form.ui->BitBtn4, Qt::LeftButton);
        QCOMPARE(dialogs.Take(), QStringList{});
        QCOMPARE(form.ui->DBEdit1->text(), QStringLiteral("B"));
    }

    // A 50 MB photo: one that is no bitmap gives its error at once, a real one is shown.
    void fiftyMegabytePhoto_data()
    {
        QTest::addColumn<bool>("bitmap");
        QTest::newRow("no bitmap") << false;
        QTest::newRow("a 4096 x 4096 bitmap") << true;
    }
    void fiftyMegabytePhoto()
    {
        QFETCH(bool, bitmap);
        QByteArray photo;
        if (bitmap) {
            // At 3 bytes per pixel, 4096 × 4096 is 50331648 bytes of pixels. Each 12288-byte row
            // is already a multiple of 4, so the rows need no padding.
            QImage image(4096, 4096, QImage::Format_RGB888);
            image.fill(Qt::darkCyan);
            QBuffer buffer(&photo);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "BMP"));
        } else {
            photo = QByteArray(50 * 1024 * 1024, 'B');
        }
        // 48 MiB is 50331648 bytes, so the bitmap passes only because of its header. The
        // non-bitmap is 52428800 bytes.
        QVERIFY(photo.size() > 48 * 1024 * 1024);
        TestData::FreshDataFolder();
        // The large photo sits in row B; row A has none.
        TestData::MakeRecordDatabase({{"A"}, {"B", {}, {}, {}, {}, {}, {}, {}, {}, {}, photo}});
        ScriptedDialogs dialogs;
        TForm2 form(dialogs);
        // After BitBtn3 is clicked, the image control holds row B's photo, as the size and null
        // checks below show.
        QTest::mouseClick(form.ui->BitBtn3, Qt::LeftButton);
        if (bitmap) {
            QCOMPARE(dialogs.Lines(), QStringList{});
            QCOMPARE(form.ui->DBImage1->Picture().size(), QSize(4096, 4096));
        } else {
            QCOMPARE(dialogs.Lines(), QStringList{"error: Bitmap image is not valid."});
            // The invalid photo leaves the picture null rather than showing the previous one.
            QVERIFY(form.ui->DBImage1->Picture().isNull());
        }
    }
};

QTEST_MAIN(TestReliability)
#include "TestReliability.moc"
