// The gate desk's lookup window: what a guard types or scans, what the window shows, and what it never shows
// nor writes.
#include "../print/PdfTools.h"
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "lookup/LookupWindow.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "schema/PhotoFormat.h"
#include "schema/PrintSettings.h"
#include "schema/RecordLookup.h"
#include "schema/Store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// What must never be on the gate's screen, one value of each kind.
const QStringList Private{"F123456789", "台北市中山路一段1號", "0911222333", "02-23456789"};

// 60 × 30: the top half red, the bottom half blue, so that a stretched or flipped photo shows.
QImage twoColourPhoto()
{
    QImage image(60, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter(&image).fillRect(0, 15, 60, 15, Qt::blue);
    return image;
}

void makeRegister()
{
    TestData::FreshDataFolder();
    const QByteArray photo = PhotoFormat::Encode(twoColourPhoto());
    TestData::MakeRecordDatabase({
        {"WEQ-1951", "P2024-00001", Private[0], "張家銘", "電機工程系", "電機一甲", "B10901", Private[1], Private[2],
         Private[3], photo, "日間部"},
        {"ABC-1234", "P2024-00002", "F2", "林怡君", "資訊工程系", "資工二乙", "B10902", "", "", "", {}, "日間部"},
        {"ABC-1234", "P2024-00003", "F3", "陳志明", "", "", "N3", "", "", "", {}, "進修部"},
        {"xyz 0001", "", "F4", "王小明", "機械工程系", "機械一甲", "B10904", "", "", "", {}, "日間部"},
    });
}

void setValidity(const QString& text)
{
    Connection connection(QStringLiteral("Settings"));
    Store::UseRegister(connection);
    connection.Open();
    PrintSettings::Set(connection, PrintSettings::Validity, text);
}

struct Gate
{
    Gate() : window(dialogs) { window.show(); }

    void Type(const QString& text)
    {
        QTest::keyClicks(window.Input, text);
        QTest::keyClick(window.Input, Qt::Key_Return);
    }

    // Every text the window shows, its list included.
    QStringList Texts() const
    {
        QStringList texts{window.windowTitle()};
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&window))
                texts << label->text();
        }
        for (int i = 0; i < window.Matches->count(); ++i)
            texts << window.Matches->item(i)->text();
        return texts;
    }

    ScriptedDialogs dialogs;
    LookupWindow window;
};

QByteArray registerHash()
{
    QFile file(DataFolder::RecordDatabase());
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

} // namespace

class TestLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { makeRegister(); }

    void typedLoosely_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("name");
        QTest::newRow("plate as stored") << "WEQ-1951"
                                         << "已登記"
                                         << "張家銘";
        QTest::newRow("plate, lower case and a space") << "weq 1951"
                                                       << "已登記"
                                                       << "張家銘";
        QTest::newRow("plate spaced out") << " w e q - 1 9 5 1 "
                                          << "已登記"
                                          << "張家銘";
        QTest::newRow("permit without its dash") << "p202400001"
                                                 << "已登記"
                                                 << "張家銘";
        QTest::newRow("student number") << "b10901"
                                        << "已登記"
                                        << "張家銘";
        QTest::newRow("stored loosely, typed as printed") << "XYZ-0001"
                                                          << "已登記"
                                                          << "王小明";
        QTest::newRow("a plate twice") << "abc1234"
                                       << "找到 2 筆"
                                       << "林怡君";
        QTest::newRow("part of a plate") << "WEQ-195"
                                         << "查無此車"
                                         << "";
        QTest::newRow("identity number is no key") << Private[0] << "查無此車"
                                                   << "";
        QTest::newRow("telephone is no key") << Private[2] << "查無此車"
                                             << "";
        QTest::newRow("only blanks and dashes") << " - "
                                                << ""
                                                << "";
    }
    void typedLoosely()
    {
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, name);
        Gate gate;
        gate.Type(typed);
        QCOMPARE(gate.window.Status->text(), status);
        QCOMPARE(gate.window.Name->text(), name);
        QCOMPARE(gate.window.Details->isVisible(), !name.isEmpty());
        // Selected, so that the next scan or typing replaces it.
        QCOMPARE(gate.window.focusWidget(), gate.window.Input);
        QCOMPARE(gate.window.Input->selectedText(), typed);
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    void foundShowsTheRecordAndNothingPrivate()
    {
        setValidity("有效期限：115 學年度");
        Gate gate;
        gate.window.resize(1000, 700);
        gate.Type("weq 1951");
        const QStringList texts = gate.Texts();
        for (const QString& expected : QStringList{"已登記", "WEQ-1951", "P2024-00001", "張家銘",
                                                   "日間部 / 電機工程系 / 電機一甲", "B10901", "有效期限：115 學年度"})
            QVERIFY2(texts.contains(expected), qPrintable(expected));
        QCOMPARE(gate.window.Status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        for (const QString& text : texts) {
            for (const QString& hidden : Private)
                QVERIFY2(!text.contains(hidden), qPrintable(text));
        }
        QVERIFY(!gate.window.Photo->Image().isNull());
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    void photoFitsUprightUnstretched()
    {
        Gate gate;
        gate.window.resize(1000, 700);
        gate.Type("WEQ-1951");
        PhotoView* photo = gate.window.Photo;
        QVERIFY(photo->height() * 2 > photo->width()); // the box is less wide than the photo: fit to its width
        const QImage shot = photo->grab().toImage();
        QRect painted;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if ((c.red() > 200 || c.blue() > 200) && c.green() < 60)
                    painted |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(painted.width() >= shot.width() - 2);
        QVERIFY2(qAbs(painted.width() - 2 * painted.height()) <= 3, qPrintable(QString::number(painted.height())));
        QCOMPARE(shot.pixelColor(painted.center().x(), painted.top() + 2), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(painted.center().x(), painted.bottom() - 2), QColor(Qt::blue));
    }

    void severalToPickFrom()
    {
        Gate gate;
        gate.Type("ABC-1234");
        QCOMPARE(gate.window.Status->text(), QString("找到 2 筆"));
        QVERIFY(gate.window.Matches->isVisible());
        QCOMPARE(gate.window.Matches->count(), 2);
        QCOMPARE(gate.window.Permit->text(), QString("P2024-00002"));
        QListWidget* list = gate.window.Matches;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(gate.window.Name->text(), QString("陳志明"));
        QCOMPARE(gate.window.Group->text(), QString("進修部"));
        // Picking leaves the input line with the keys, for the next scan.
        QCOMPARE(gate.window.focusWidget(), gate.window.Input);
    }

    void noneLeavesNothingOfTheRecordBefore()
    {
        Gate gate;
        gate.Type("WEQ-1951");
        gate.Type("ABC-1234");
        gate.Type("NOPE-0000");
        QCOMPARE(gate.window.Status->text(), QString("查無此車"));
        QCOMPARE(gate.window.Status->palette().color(QPalette::WindowText), QColor(192, 0, 0));
        QVERIFY(!gate.window.Matches->isVisible());
        QVERIFY(!gate.window.Details->isVisible());
        QVERIFY(gate.window.Photo->Image().isNull());
        for (const QString& text : gate.Texts()) {
            for (const char* before : {"WEQ", "ABC", "P2024", "張家銘", "林怡君", "B109", "電機"})
                QVERIFY2(!text.contains(QString::fromUtf8(before)), qPrintable(text));
        }
    }

    // A card printed by kelvo-admin, its QR code read back and typed as a scanner types it: each line and Enter.
    void scannedCard()
    {
        QTemporaryDir out;
        const QString pdf = out.filePath("card.pdf");
        const TestData::ProgramRun print =
            TestData::RunProgram(KELVO_ADMIN, {"print", "permits", "--plate", "WEQ-1951", "-o", pdf});
        QVERIFY2(print.code == 0, qPrintable(print.err));
        const QString payload = PdfTools::QrCodes(pdf, 1);
        QCOMPARE(payload.count('\n'), 2);

        Gate gate;
        gate.Type("ABC-1234"); // the guard's last lookup, to be replaced by the scan
        const QStringList lines = payload.split('\n', Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            QTest::keyClicks(gate.window.Input, line);
            QTest::keyClick(gate.window.Input, Qt::Key_Return);
            QCOMPARE(gate.window.Input->text(), line);
            QCOMPARE(gate.window.Status->text(), QString("已登記"));
            QCOMPARE(gate.window.Plate->text(), QString("WEQ-1951"));
            QCOMPARE(gate.window.Permit->text(), QString("P2024-00001"));
        }
    }

    void nothingWritesOnTheFiles()
    {
        SKIP_ON_SERVER();
        const QByteArray before = registerHash();
        Gate gate;
        gate.Type("WEQ-1951");
        // A paste aimed at the photo reaches no editor.
        QTest::keyClick(gate.window.Photo, Qt::Key_V, Qt::ControlModifier);
        gate.Type("ABC-1234");
        gate.Type("NOPE");
        gate.window.close();
        QCOMPARE(registerHash(), before);
        const QStringList left = QDir(DataFolder::Path()).entryList({"*-journal", "*-wal"}, QDir::Files);
        QCOMPARE(left, QStringList());
        // The one editable control is the input line.
        QCOMPARE(gate.window.findChildren<QLineEdit*>(), QList<QLineEdit*>{gate.window.Input});
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    // The server restarts between two lookups: the second is answered as the first. While it is away one box says
    // so; once it is back the lookups go on.
    void serverGoesAway()
    {
        TestData::OwnServer* server = TestData::OwnServer::Get();
        if (!server)
            QSKIP("needs a server: KELVO_TEST_PG and KELVO_TEST_PG_BIN");
        makeRegister();
        Gate gate;
        gate.Type("weq 1951");
        QCOMPARE(gate.window.Status->text(), QString("已登記"));
        server->Restart();
        gate.Type("abc1234");
        QCOMPARE(gate.window.Status->text(), QString("找到 2 筆"));
        QCOMPARE(gate.dialogs.Take(), QStringList());
        server->Stop();
        gate.Type("weq 1951");
        const QStringList shown = gate.dialogs.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith("error: 目前連不上伺服器"), qPrintable(shown[0]));
        server->Start();
        gate.Type("weq 1951");
        QCOMPARE(gate.window.Status->text(), QString("已登記"));
        QCOMPARE(gate.dialogs.Take(), QStringList());
    }

    // The gate desk's server role may only read: everything works all the same.
    void readOnlyServerRole()
    {
        SKIP_WITHOUT_SERVER();
        setValidity("有效期限：115 學年度");
        TestData::UseReadOnlyRole({"Kelvo", "KelvoPhoto", "Settings"});
        {
            // The role really may not write.
            Connection gate(QStringLiteral("GateCheck"));
            Store::UseRegister(gate);
            gate.Open();
            QVERIFY_THROWS_EXCEPTION(DatabaseError, gate.Exec("UPDATE Kelvo SET \"姓名\" = 'x'"));
        }

        Gate gate;
        gate.Type("weq 1951");
        QCOMPARE(gate.window.Status->text(), QString("已登記"));
        QVERIFY(gate.Texts().contains("有效期限：115 學年度"));
        QVERIFY(!gate.window.Photo->Image().isNull());
        gate.Type("abc1234");
        QCOMPARE(gate.window.Status->text(), QString("找到 2 筆"));
        gate.Type("NOPE");
        QCOMPARE(gate.window.Status->text(), QString("查無此車"));
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    // A register made before the key indexes: looked up all the same, by reading the whole table, until the
    // administrator's record window adds them; never at start-up, where every desk creates that window.
    void registerWithoutTheIndexes()
    {
        TestData::ExecOnRecords({"DROP INDEX KelvoPlateKey", "DROP INDEX KelvoStudentKey"});
        const auto indexed = [] {
            Connection connection(QStringLiteral("Check"));
            Store::UseRegister(connection);
            connection.Open();
            return RecordLookup::HasIndexes(connection);
        };
        Gate gate;
        gate.Type("weq 1951");
        QCOMPARE(gate.window.Name->text(), QString("張家銘"));

        ScriptedDialogs dialogs;
        TForm2 records(dialogs);
        QVERIFY(!indexed());
        QTimer::singleShot(0, &records, [&records] {
            QTRY_VERIFY(records.isVisible());
            records.close();
        });
        records.ShowModal();
        QVERIFY(indexed());
        QCOMPARE(dialogs.Lines(), QStringList());
        gate.Type("b10901");
        QCOMPARE(gate.window.Name->text(), QString("張家銘"));
    }

    void escapeCloses()
    {
        Gate gate;
        QTest::keyClick(gate.window.Input, Qt::Key_Escape);
        QVERIFY(!gate.window.isVisible());
    }
};

QTEST_MAIN(TestLookup)
#include "TestLookup.moc"
