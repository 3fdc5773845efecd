// The gate desk's lookup window: what a guard types or scans, the verdict it reads from the permit, what the window
// shows, and what it never shows nor writes.
#include "../print/PdfTools.h"
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "lookup/LookupWindow.h"
#include "operations/GateRole.h"
#include "records/Unit2.h"
#include "schema/Audit.h"
#include "schema/DataFolder.h"
#include "schema/Permits.h"
#include "schema/PhotoFormat.h"
#include "schema/PrintSettings.h"
#include "schema/RecordLookup.h"
#include "schema/Store.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// What must never be on the gate's screen, one value of each kind.
const QStringList Private{"F123456789", "台北市中山路一段1號", "0911222333", "02-23456789"};

const QDate Today(2026, 12, 17);

// 60 × 30: the top half red, the bottom half blue, so that a stretched or flipped photo shows.
QImage twoColourPhoto()
{
    QImage image(60, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter(&image).fillRect(0, 15, 60, 15, Qt::blue);
    return image;
}

// Runs `work` on a connection of the office's.
template <class Work> void atOffice(Work&& work)
{
    Connection connection(QStringLiteral("Office"));
    Store::UseRegister(connection);
    connection.Open();
    work(connection);
}

// The permits' tables as the record window leaves them; without them, a register made before.
void addPermitTables()
{
    atOffice([](Connection& c) {
        Permits::CreateMissing(c);
        Permits::RefreshKeys(c);
    });
}

// Records 1 to 5. ABC-1234 is two records' plate; record 5's plate is stored in full-width forms and its 學號 is
// record 1's plate.
void makeRegister(bool permitTables = true)
{
    TestData::FreshDataFolder();
    const QByteArray photo = PhotoFormat::Encode(twoColourPhoto());
    TestData::MakeRecordDatabase({
        {"WEQ-1951", "P2024-00001", Private[0], "張家銘", "電機工程系", "電機一甲", "B10901", Private[1], Private[2],
         Private[3], photo, "日間部"},
        {"ABC-1234", "P2024-00002", "F2", "林怡君", "資訊工程系", "資工二乙", "B10902", "", "", "", {}, "日間部"},
        {"ABC-1234", "P2024-00003", "F3", "陳志明", "", "", "N3", "", "", "", {}, "進修部"},
        {"xyz 0001", "", "F4", "王小明", "機械工程系", "機械一甲", "B10904", "", "", "", {}, "日間部"},
        {"ＸＹＺ－５６７８", "P2024-00005", "F5", "李大同", "", "", "WEQ1951", "", "", "", {}, "日間部"},
    });
    if (permitTables)
        addPermitTables();
    else // a register made before them
        TestData::ExecOnRecords({"DROP TABLE KelvoKey", "DROP TABLE KelvoPermits"});
}

void setValidity(const QString& text)
{
    atOffice([&](Connection& c) { PrintSettings::Set(c, PrintSettings::Validity, text); });
}

// Keys as a keyboard or a scanner sends them, characters beyond Latin-1 included (as an input method sends them).
void keys(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

struct Gate
{
    Gate() : window(dialogs)
    {
        window.SetToday([] { return Today; });
        window.SetClock([this] { return now; });
        window.SetCuePlayer([this](LookupWindow::Cue cue) { cues << cue; });
        window.show();
    }

    // Typed by hand: a second apart.
    void Type(const QString& text)
    {
        now += 1000;
        window.Input->selectAll();
        keys(window.Input, text);
        QTest::keyClick(window.Input, Qt::Key_Return);
    }

    // A scanner types a card's lines `gap` ms apart.
    void Scan(const QStringList& lines, qint64 gap = 20)
    {
        now += 1000 - gap;
        for (const QString& line : lines) {
            now += gap;
            keys(window.Input, line);
            QTest::keyClick(window.Input, Qt::Key_Return);
        }
    }

    QString Status() const { return window.Status->text(); }
    QString Detail() const { return window.Detail->isVisibleTo(&window) ? window.Detail->text() : QString(); }
    QString Name() const { return window.Details->isVisibleTo(&window) ? window.Name->text() : QString(); }

    // Every text the window shows, its lists included.
    QStringList Texts() const
    {
        QStringList texts{window.windowTitle()};
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&window))
                texts << label->text();
        }
        for (const QListWidget* list : {window.Matches, window.History}) {
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text();
        }
        return texts;
    }

    ScriptedDialogs dialogs;
    LookupWindow window;
    qint64 now = 0;
    QList<LookupWindow::Cue> cues;
};

// Every row of the register's tables but the trail's, which a lookup adds its entry to.
QStringList registerRows()
{
    QStringList rows;
    atOffice([&](Connection& c) {
        QSqlQuery tables = c.Exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                                 "IN (?, ?) ORDER BY name"),
                                  {Audit::Table, Audit::SessionTable});
        QStringList names;
        while (tables.next())
            names << tables.value(0).toString();
        for (const QString& table : std::as_const(names)) {
            QSqlQuery all = c.Exec(QStringLiteral("SELECT * FROM \"%1\"").arg(table));
            while (all.next()) {
                QStringList values{table};
                for (int i = 0; i < all.record().count(); ++i)
                    values << all.value(i).toString();
                rows << values.join(u'|');
            }
        }
    });
    return rows;
}

// The trail's 查詢 entries, oldest first: what was looked up, the verdict, the record and plate, who.
QList<QStringList> lookupEntries()
{
    QList<QStringList> entries;
    atOffice([&](Connection& c) {
        Audit::Filter filter;
        filter.kind = QStringLiteral("查詢");
        for (const Audit::Entry& e : Audit::List(c, filter)) {
            const QJsonObject detail = QJsonDocument::fromJson(e.detail.toUtf8()).object();
            entries.prepend({detail.value(QStringLiteral("typed")).toString(),
                             detail.value(QStringLiteral("verdict")).toString(), QString::number(e.record), e.plate,
                             e.account});
        }
    });
    return entries;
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
                                         << "有效"
                                         << "張家銘";
        QTest::newRow("plate, lower case and a space") << "weq 1951"
                                                       << "有效"
                                                       << "張家銘";
        QTest::newRow("plate spaced out") << " w e q - 1 9 5 1 "
                                          << "有效"
                                          << "張家銘";
        QTest::newRow("plate in full-width forms") << "ＷＥＱ－１９５１"
                                                   << "有效"
                                                   << "張家銘";
        QTest::newRow("full-width dash") << "WEQ－1951"
                                         << "有效"
                                         << "張家銘";
        QTest::newRow("ideographic space") << "WEQ　1951"
                                           << "有效"
                                           << "張家銘";
        QTest::newRow("en dash") << "WEQ–1951"
                                 << "有效"
                                 << "張家銘";
        QTest::newRow("stored in full-width forms, typed in ASCII") << "XYZ-5678"
                                                                    << "有效"
                                                                    << "李大同";
        QTest::newRow("stored loosely, typed as printed") << "XYZ-0001"
                                                          << "有效"
                                                          << "王小明";
        // Record 5's 學號 is WEQ1951: what is some plate looks only at plates.
        QTest::newRow("a plate and another's student number") << "weq1951"
                                                              << "有效"
                                                              << "張家銘";
        QTest::newRow("permit without its dash") << "p202400001"
                                                 << "有效"
                                                 << "張家銘";
        QTest::newRow("student number") << "b10901"
                                        << "有效"
                                        << "張家銘";
        QTest::newRow("a plate twice: none shown until picked") << "abc1234"
                                                                << "找到 2 筆"
                                                                << "";
        QTest::newRow("part of a plate") << "WEQ-195"
                                         << "查無此車"
                                         << "";
        QTest::newRow("identity number is no key") << Private[0] << "查無此車"
                                                   << "";
        QTest::newRow("telephone is no key") << Private[2] << "查無此車"
                                             << "";
        QTest::newRow("only blanks and dashes") << " －　- "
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
        QCOMPARE(gate.Status(), status);
        QCOMPARE(gate.Name(), name);
        // Selected, so that the next scan or typing replaces it.
        QCOMPARE(gate.window.focusWidget(), gate.window.Input);
        QCOMPARE(gate.window.Input->selectedText(), typed);
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    // The verdict is the permit's today, as the office left it just before: each case looked up once as it was
    // (valid, no date), then again after the office's change.
    void verdictFromThePermit_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("change"); // extend:DATE, revoke:REASON
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("valid until a date") << 1 << "extend:2027-07-31"
                                            << "WEQ-1951"
                                            << "有效"
                                            << "有效期限 2027-07-31";
        QTest::newRow("valid through its last day") << 1 << "extend:2026-12-17"
                                                    << "WEQ-1951"
                                                    << "有效"
                                                    << "有效期限 2026-12-17";
        QTest::newRow("expired yesterday") << 1 << "extend:2026-12-16"
                                           << "WEQ-1951"
                                           << "已過期"
                                           << "有效期限 2026-12-16 已過";
        QTest::newRow("no date set again") << 1 << "extend:"
                                           << "WEQ-1951"
                                           << "有效"
                                           << "";
        for (Permits::Reason reason : {Permits::Reason::Withdrawn, Permits::Reason::Violation, Permits::Reason::Other,
                                       Permits::Reason::Graduated, Permits::Reason::Reissued}) {
            const QString text = Permits::ReasonText(reason);
            QTest::addRow("revoked: %s", qPrintable(text)) << 2 << "revoke:" + text << "P2024-00002"
                                                           << "已註銷"
                                                           << "註銷原因：" + text;
        }
        QTest::newRow("a record with no permit number") << 4 << ""
                                                        << "XYZ-0001"
                                                        << "有效"
                                                        << "";
    }
    void verdictFromThePermit()
    {
        QFETCH(int, record);
        QFETCH(QString, change);
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        Gate gate;
        gate.Type(typed);
        QCOMPARE(gate.Status(), QString("有效"));
        QCOMPARE(gate.Detail(), QString());
        atOffice([&](Connection& c) {
            const QString value = change.section(':', 1);
            if (change.startsWith("extend:"))
                Permits::Extend(c, record, Permits::DateOf(value));
            else if (change.startsWith("revoke:"))
                Permits::Revoke(c, record, *Permits::ReasonOf(value), Today.addDays(-3));
        });
        gate.Type(typed);
        QCOMPARE(gate.Status(), status);
        QCOMPARE(gate.Detail(), detail);
        const QColor colour = status == "有效" ? QColor(0, 128, 0) : QColor(192, 0, 0);
        QCOMPARE(gate.window.Status->palette().color(QPalette::WindowText), colour);
        QVERIFY(gate.window.Details->isVisible());
        const auto cue = status == "有效" ? LookupWindow::Cue::Valid : LookupWindow::Cue::Refused;
        QCOMPARE(gate.cues.last(), cue);
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    // A lost card replaced: the old number, typed or on its card, is revoked; the new one is valid as the old was.
    void reissuedCard()
    {
        QString fresh;
        atOffice([&](Connection& c) {
            Permits::Extend(c, 1, QDate(2027, 7, 31));
            fresh = Permits::Reissue(c, 1, Today);
        });
        Gate gate;
        gate.Type("P2024-00001");
        QCOMPARE(gate.Status(), QString("已註銷"));
        QCOMPARE(gate.Detail(), QString("註銷原因：遺失補發"));
        QCOMPARE(gate.window.Permit->text(), QString("P2024-00001"));
        QCOMPARE(gate.Name(), QString("張家銘")); // whose card it was, for the guard to compare
        gate.Scan({"P2024-00001", "WEQ-1951"});
        QCOMPARE(gate.Status(), QString("已註銷"));
        gate.Scan({Permits::CardText(fresh, "WEQ-1951")});
        QCOMPARE(gate.Status(), QString("有效"));
        QCOMPARE(gate.Detail(), QString("有效期限 2027-07-31"));
        QCOMPARE(gate.window.Permit->text(), fresh);
        gate.Type("WEQ-1951");
        QCOMPARE(gate.Status(), QString("有效"));
        // A record removed leaves its old permits judged, with nothing of the record.
        TestData::ExecOnRecords({"DELETE FROM Kelvo WHERE Id = 1"});
        gate.Type("P2024-00001");
        QCOMPARE(gate.Status(), QString("已註銷"));
        QCOMPARE(gate.Name(), QString());
        gate.Type(fresh);
        QCOMPARE(gate.Status(), QString("有效"));
        QCOMPARE(gate.Name(), QString());
    }

    // A card names its own record: permit and plate together, though the plate is another record's too.
    void cards_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("gap");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("name");
        QTest::newRow("new card") << QStringList{"P2024-00003|ABC-1234"} << 0 << "有效"
                                  << "陳志明";
        QTest::newRow("new card, plate in full-width forms")
            << QStringList{"p2024-00002|ＡＢＣ－１２３４"} << 0 << "有效"
            << "林怡君";
        QTest::newRow("old card's two lines") << QStringList{"P2024-00003", "ABC-1234"} << 20 << "有效"
                                              << "陳志明";
        QTest::newRow("old card, at the bound")
            << QStringList{"P2024-00002", "ABC-1234"} << int(LookupWindow::CardLineGapMs) << "有效"
            << "林怡君";
        QTest::newRow("two lines typed apart: the second alone")
            << QStringList{"P2024-00003", "ABC-1234"} << int(LookupWindow::CardLineGapMs) + 1 << "找到 2 筆"
            << "";
        QTest::newRow("new card, another plate") << QStringList{"P2024-00003|WEQ-1951"} << 0 << "車證與車牌不符"
                                                 << "";
        QTest::newRow("old card, another plate") << QStringList{"P2024-00003", "WEQ-1951"} << 20 << "車證與車牌不符"
                                                 << "";
        QTest::newRow("new card, unknown number") << QStringList{"P1999-9|ABC-1234"} << 0 << "查無此車"
                                                  << "";
        // Two plates typed fast are no card: the second is looked up alone.
        QTest::newRow("two plates in a row") << QStringList{"WEQ-1951", "XYZ-0001"} << 20 << "有效"
                                             << "王小明";
    }
    void cards()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, gap);
        QFETCH(QString, status);
        QFETCH(QString, name);
        Gate gate;
        gate.Type("WEQ-1951"); // the guard's last lookup, to be replaced by the scan
        gate.Scan(lines, gap);
        QCOMPARE(gate.Status(), status);
        QCOMPARE(gate.Name(), name);
        QCOMPARE(gate.window.Input->selectedText(), lines.last());
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    // A card printed by kelvo-admin, its QR code read back and typed as a scanner types it.
    void printedCard()
    {
        QTemporaryDir out;
        const QString pdf = out.filePath("card.pdf");
        const TestData::ProgramRun print =
            TestData::RunProgram(KELVO_ADMIN, {"print", "permits", "--plate", "WEQ-1951", "-o", pdf});
        QVERIFY2(print.code == 0, qPrintable(print.err));
        const QStringList lines = PdfTools::QrCodes(pdf, 1).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        Gate gate;
        gate.Type("ABC-1234");
        gate.Scan(lines);
        QCOMPARE(gate.Status(), QString("有效"));
        QCOMPARE(gate.window.Plate->text(), QString("WEQ-1951"));
        QCOMPARE(gate.window.Permit->text(), QString("P2024-00001"));
    }

    void foundShowsTheRecordAndNothingPrivate()
    {
        setValidity("有效期限：115 學年度");
        Gate gate;
        gate.window.resize(1000, 700);
        gate.Type("weq 1951");
        const QStringList texts = gate.Texts();
        for (const QString& expected : QStringList{"有效", "WEQ-1951", "P2024-00001", "張家銘",
                                                   "日間部 / 電機工程系 / 電機一甲", "B10901", "有效期限：115 學年度"})
            QVERIFY2(texts.contains(expected), qPrintable(expected));
        QCOMPARE(gate.window.Status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        for (const QString& text : texts) {
            for (const QString& hidden : Private)
                QVERIFY2(!text.contains(hidden), qPrintable(text));
        }
        QVERIFY(!gate.window.Photo->Image().isNull());
        // A date of the permit's own stands instead of the cards' line.
        atOffice([](Connection& c) { Permits::Extend(c, 1, QDate(2027, 7, 31)); });
        gate.Type("weq 1951");
        QVERIFY(gate.Texts().contains("有效期限 2027-07-31"));
        QVERIFY(!gate.Texts().contains("有效期限：115 學年度"));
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

    // Several matches show no record until one is picked, by the keys or the mouse; the keys stay with the input
    // line, for the next scan.
    void severalToPickFrom()
    {
        atOffice([](Connection& c) { Permits::Revoke(c, 3, Permits::Reason::Violation, Today); });
        Gate gate;
        gate.Type("ABC-1234");
        QListWidget* list = gate.window.Matches;
        QCOMPARE(gate.Status(), QString("找到 2 筆"));
        QCOMPARE(gate.window.Status->palette().color(QPalette::WindowText), QColor(48, 48, 48));
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 2);
        QVERIFY(!gate.window.Details->isVisible());
        QVERIFY(gate.window.Photo->Image().isNull());
        QVERIFY(gate.cues.isEmpty());

        QTest::keyClick(gate.window.Input, Qt::Key_Down);
        QTest::keyClick(gate.window.Input, Qt::Key_Down);
        QVERIFY(!gate.window.Details->isVisible()); // marked, not yet picked
        QTest::keyClick(gate.window.Input, Qt::Key_Return);
        QCOMPARE(gate.Name(), QString("陳志明"));
        QCOMPARE(gate.Status(), QString("已註銷"));
        QCOMPARE(gate.Detail(), QString("註銷原因：違規"));
        QCOMPARE(gate.window.Group->text(), QString("進修部"));
        QTest::keyClick(gate.window.Input, Qt::Key_Up);
        QTest::keyClick(gate.window.Input, Qt::Key_Return);
        QCOMPARE(gate.Name(), QString("林怡君"));
        QCOMPARE(gate.Status(), QString("有效"));

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(gate.Name(), QString("陳志明"));
        QCOMPARE(gate.window.focusWidget(), gate.window.Input);
        QCOMPARE(gate.cues, (QList<LookupWindow::Cue>{LookupWindow::Cue::Refused, LookupWindow::Cue::Valid,
                                                      LookupWindow::Cue::Refused}));
        // Another text typed is a new lookup, not a pick.
        gate.Type("WEQ-1951");
        QCOMPARE(gate.Name(), QString("張家銘"));
        QVERIFY(!list->isVisible());
    }

    // More records than the list shows say so.
    void moreThanTheListShows()
    {
        TestData::FreshDataFolder();
        std::vector<std::vector<QVariant>> rows;
        for (int i = 0; i <= RecordLookup::Limit; ++i)
            rows.push_back({"KLM-0001", QString("P%1").arg(i), "", QString("車主%1").arg(i)});
        TestData::MakeRecordDatabase(rows);
        addPermitTables();
        Gate gate;
        gate.Type("klm0001");
        QCOMPARE(gate.Status(), QString("超過 50 筆"));
        QCOMPARE(gate.window.Matches->count(), RecordLookup::Limit);
        QVERIFY(!gate.window.Details->isVisible());
        rows.pop_back();
        TestData::ExecOnRecords({QString("DELETE FROM Kelvo WHERE Id = %1").arg(RecordLookup::Limit + 1)});
        gate.Type("klm0001");
        QCOMPARE(gate.Status(), QString("找到 50 筆"));
    }

    void noneLeavesNothingOfTheRecordBefore()
    {
        Gate gate;
        gate.Type("WEQ-1951");
        gate.Type("ABC-1234");
        gate.Type("NOPE-0000");
        QCOMPARE(gate.Status(), QString("查無此車"));
        QCOMPARE(gate.window.Status->palette().color(QPalette::WindowText), QColor(192, 0, 0));
        QCOMPARE(gate.cues.last(), LookupWindow::Cue::Refused);
        QVERIFY(!gate.window.Matches->isVisible());
        QVERIFY(!gate.window.Details->isVisible());
        QVERIFY(gate.window.Photo->Image().isNull());
        QStringList shown = gate.Texts();
        shown.removeAll(gate.window.History->item(1)->text());
        shown.removeAll(gate.window.History->item(2)->text());
        for (const QString& text : shown) {
            for (const char* before : {"WEQ", "ABC", "P2024", "張家銘", "林怡君", "B109", "電機"})
                QVERIFY2(!text.contains(QString::fromUtf8(before)), qPrintable(text));
        }
    }

    // The last ten lookups, newest first: time, verdict and plate, nothing else; none of them for the next sign-in.
    void history()
    {
        Gate gate;
        gate.Type("P2024-00001"); // listed by the record's plate
        gate.Type("ABC-1234");
        for (int i = 0; i < 9; ++i)
            gate.Type(QString("NOPE-%1").arg(i));
        QListWidget* history = gate.window.History;
        QCOMPARE(history->count(), LookupWindow::HistorySize);
        const QStringList newest = history->item(0)->text().split("　");
        QCOMPARE(newest.size(), 3);
        QVERIFY(QTime::fromString(newest[0], "HH:mm:ss").isValid());
        QCOMPARE(newest.mid(1), (QStringList{"查無此車", "NOPE-8"}));
        QCOMPARE(history->item(9)->text().section("　", 1), QString("找到 2 筆　ABC-1234"));
        gate.Type("xyz0001");
        QCOMPARE(history->item(0)->text().section("　", 1), QString("有效　xyz 0001"));
        gate.Type("B10901");
        QCOMPARE(history->item(0)->text().section("　", 1), QString("有效　WEQ-1951"));
        // An old card's two lines are one lookup.
        gate.Scan({"P2024-00003", "ABC-1234"});
        QCOMPARE(history->item(0)->text().section("　", 1), QString("有效　ABC-1234"));
        QCOMPARE(history->item(1)->text().section("　", 1), QString("有效　WEQ-1951"));
        gate.window.hide();
        gate.window.show();
        QCOMPARE(history->count(), 0);
    }

    // A minute without a lookup takes the last answer off the screen.
    void idleClears()
    {
        Gate gate;
        QCOMPARE(gate.window.Idle->interval(), 60 * 1000);
        gate.window.Idle->setInterval(0);
        gate.Type("WEQ-1951");
        QVERIFY(gate.window.Details->isVisible());
        QTRY_VERIFY(!gate.window.Details->isVisible());
        QCOMPARE(gate.Status(), QString());
        QCOMPARE(gate.window.Input->text(), QString());
        QVERIFY(gate.window.Photo->Image().isNull());
        QCOMPARE(gate.window.History->count(), 1);
    }

    // The cues follow the desk's setting, kept across windows.
    void cuesOff()
    {
        {
            Gate gate;
            QVERIFY(gate.window.Sound->isChecked());
            gate.window.Sound->click();
            QVERIFY(!gate.window.Sound->isChecked());
            gate.Type("WEQ-1951");
            gate.Type("NOPE");
            QVERIFY(gate.cues.isEmpty());
            QCOMPARE(gate.window.focusWidget(), gate.window.Input);
        }
        Gate gate;
        QVERIFY(!gate.window.Sound->isChecked());
        gate.window.Sound->setChecked(true);
        gate.Type("WEQ-1951");
        QCOMPARE(gate.cues, QList<LookupWindow::Cue>{LookupWindow::Cue::Valid});
    }

    // A plate changed by hand, without Kelvo: its old key never finds it, and RefreshKeys makes the new one.
    void staleKey()
    {
        TestData::ExecOnRecords({"UPDATE Kelvo SET \"車牌號碼\" = 'QQQ-0001' WHERE Id = 4"});
        Gate gate;
        gate.Type("XYZ-0001");
        QCOMPARE(gate.Status(), QString("查無此車"));
        addPermitTables();
        gate.Type("ｑｑｑ－０００１");
        QCOMPARE(gate.Name(), QString("王小明"));
    }

    // An import's new plates are keyed as it commits: the gate finds a full-width one by its ASCII spelling.
    void importedPlatesFoundAtOnce()
    {
        QTemporaryDir dir;
        QFile csv(dir.filePath("new.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("車牌號碼,姓名\nＲＳＴ－２０２６,新同學\n");
        csv.close();
        const TestData::ProgramRun run = TestData::RunProgram(KELVO_ADMIN, {"import", csv.fileName()});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        Gate gate;
        gate.Type("RST-2026");
        QCOMPARE(gate.Name(), QString("新同學"));
    }

    // A register made before the permits' tables, as a read-only desk finds it: every permit valid with no date,
    // plates compared by their own ASCII spelling, and the tables used once the office adds them.
    void registerWithoutThePermitTables()
    {
        makeRegister(false);
        Gate gate;
        gate.Type("ＷＥＱ－１９５１");
        QCOMPARE(gate.Status(), QString("有效"));
        QCOMPARE(gate.Name(), QString("張家銘"));
        gate.Type("P2024-00002|ABC-1234");
        QCOMPARE(gate.Name(), QString("林怡君"));
        gate.Type("XYZ-5678");
        QCOMPARE(gate.Status(), QString("查無此車"));
        addPermitTables();
        atOffice([](Connection& c) { Permits::Revoke(c, 5, Permits::Reason::Other, Today); });
        gate.Type("XYZ-5678");
        QCOMPARE(gate.Status(), QString("已註銷"));
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    void nothingWritesOnTheFiles()
    {
        SKIP_ON_SERVER();
        const QStringList before = registerRows();
        QVERIFY(!before.isEmpty());
        Gate gate;
        gate.Type("WEQ-1951");
        // A paste aimed at the photo reaches no editor.
        QTest::keyClick(gate.window.Photo, Qt::Key_V, Qt::ControlModifier);
        gate.Type("ABC-1234");
        gate.Type("NOPE");
        gate.Scan({"P2024-00001", "WEQ-1951"});
        QCoreApplication::processEvents(); // the lookups' entries
        gate.window.close();
        QCOMPARE(registerRows(), before);
        QCOMPARE(lookupEntries().size(), 5);
        const QStringList left = QDir(DataFolder::Path()).entryList({"*-journal", "*-wal"}, QDir::Files);
        QCOMPARE(left, QStringList());
        // The one editable control is the input line.
        QCOMPARE(gate.window.findChildren<QLineEdit*>(), QList<QLineEdit*>{gate.window.Input});
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    // Each lookup is an entry of the gate's account, once its verdict is shown: what was typed or scanned (a card's
    // two lines as one), the verdict, and the record judged.
    void lookupsAreEntries()
    {
        atOffice([](Connection& c) { Audit::CreateMissing(c); });
        Audit::SetActor({QStringLiteral("guard"), QStringLiteral("瀏覽者"), QStringLiteral("gate-1")});
        Gate gate;
        gate.Type("weq 1951");
        QVERIFY(lookupEntries().isEmpty()); // not before the verdict is painted and the window idle
        gate.Type("NOPE");
        gate.Type("abc1234");
        gate.Scan({"P2024-00001", "WEQ-1951"});
        QTRY_COMPARE(lookupEntries().size(), 5);
        const QList<QStringList> expected{
            {"weq 1951", "有效", "1", "WEQ-1951", "guard"},
            {"NOPE", "查無此車", "0", "NOPE", "guard"},
            {"abc1234", "找到 2 筆", "0", "abc1234", "guard"},
            {"P2024-00001", "有效", "1", "WEQ-1951", "guard"},
            {"P2024-00001\nWEQ-1951", "有效", "1", "WEQ-1951", "guard"},
        };
        QCOMPARE(lookupEntries(), expected);
        // A match picked is the verdict of that record.
        gate.Type("abc1234");
        QTest::keyClick(gate.window.Input, Qt::Key_Down);
        QTest::keyClick(gate.window.Input, Qt::Key_Return);
        QTRY_COMPARE(lookupEntries().size(), 7);
        QCOMPARE(lookupEntries().last(), (QStringList{"abc1234", "有效", "2", "ABC-1234", "guard"}));
        atOffice([](Connection& c) { QVERIFY(!Audit::Verify(c)); });
        QCOMPARE(gate.dialogs.Lines(), QStringList());
    }

    // The server restarts between two lookups: the second is answered as the first. While it is away the window
    // says so in its own words, with no verdict and no box; once it is back the lookups go on.
    void serverGoesAway()
    {
        TestData::OwnServer* server = TestData::OwnServer::Get();
        if (!server)
            QSKIP("needs a server: KELVO_TEST_PG and its programs");
        makeRegister();
        Gate gate;
        gate.Type("weq 1951");
        QCOMPARE(gate.Status(), QString("有效"));
        server->Restart();
        gate.Type("abc1234");
        QCOMPARE(gate.Status(), QString("找到 2 筆"));
        server->Stop();
        gate.cues.clear();
        gate.Type("weq 1951");
        QCOMPARE(gate.Status(), QString("連不上伺服器"));
        QCOMPARE(gate.Detail(), QString("現在無法查詢，請稍候再查一次"));
        QVERIFY(!gate.window.Details->isVisible());
        QVERIFY(!gate.window.Matches->isVisible());
        QVERIFY(gate.cues.isEmpty());
        // Nothing of the server's own text: no socket, no English.
        for (const QString& text : {gate.Status(), gate.Detail()})
            QVERIFY2(!text.contains(QRegularExpression("[A-Za-z/]")), qPrintable(text));
        server->Start();
        gate.Type("weq 1951");
        QCOMPARE(gate.Status(), QString("有效"));
        QCOMPARE(gate.dialogs.Take(), QStringList());
    }

    // The gate desk's server role may only read: everything works all the same, and a role that may not read the
    // permits' tables answers as a register without them.
    void readOnlyServerRole_data()
    {
        QTest::addColumn<bool>("permitTables");
        QTest::addColumn<bool>("gateGrants"); // kelvo-admin server grant-gate's: the lookup's columns only
        QTest::newRow("granted the permits' tables") << true << false;
        QTest::newRow("not granted them") << false << false;
        QTest::newRow("grant-gate's column grants") << true << true;
    }
    void readOnlyServerRole()
    {
        SKIP_WITHOUT_SERVER();
        QFETCH(bool, permitTables);
        QFETCH(bool, gateGrants);
        setValidity("有效期限：115 學年度");
        atOffice([](Connection& c) { Permits::Revoke(c, 3, Permits::Reason::Withdrawn, Today); });
        QStringList tables{"Kelvo", "KelvoPhoto", "Settings"};
        if (permitTables)
            tables << "KelvoPermits"
                   << "KelvoKey";
        if (gateGrants)
            TestData::MakeAccountDatabase({{"瀏覽者", "gate", "pw"}}); // grant-gate's functions read them
        atOffice([](Connection& c) { Audit::CreateMissing(c); });
        TestData::UseReadOnlyRole(gateGrants ? QStringList() : tables);
        if (gateGrants) {
            Connection owner(QStringLiteral("Owner"));
            owner.SetServer(TestData::ServerConnInfo());
            owner.Open();
            GateRole::Grant(owner, QStringLiteral("kelvo_gate"));
        }
        {
            // The role really may not write.
            Connection gate(QStringLiteral("GateCheck"));
            Store::UseRegister(gate);
            gate.Open();
            QVERIFY_THROWS_EXCEPTION(DatabaseError, gate.Exec("UPDATE Kelvo SET \"姓名\" = 'x'"));
        }

        Gate gate;
        gate.Type("weq 1951");
        QCOMPARE(gate.Status(), QString("有效"));
        QVERIFY(gate.Texts().contains("有效期限：115 學年度"));
        QVERIFY(!gate.window.Photo->Image().isNull());
        gate.Type("abc1234");
        QCOMPARE(gate.Status(), QString("找到 2 筆"));
        gate.Type("P2024-00003");
        QCOMPARE(gate.Status(), permitTables ? QString("已註銷") : QString("有效"));
        gate.Type("XYZ-5678");
        QCOMPARE(gate.Status(), permitTables ? QString("有效") : QString("查無此車"));
        gate.Type("NOPE");
        QCOMPARE(gate.Status(), QString("查無此車"));
        QCOMPARE(gate.dialogs.Lines(), QStringList());
        if (gateGrants) {
            // The role that may only read adds its entries through the trail's function, chained on the server.
            QCoreApplication::processEvents();
            Connection owner(QStringLiteral("OwnerTrail"));
            owner.SetServer(TestData::ServerConnInfo());
            owner.Open();
            Audit::Filter filter;
            filter.kind = QStringLiteral("查詢");
            QCOMPARE(Audit::List(owner, filter).size(), size_t(5));
            QVERIFY(!Audit::Verify(owner));
        }
    }

    // A register made before the key indexes: looked up all the same, by reading the whole table, until the
    // administrator's record window adds them; never at start-up, where every desk creates that window.
    void registerWithoutTheIndexes()
    {
        makeRegister(false);
        TestData::ExecOnRecords({"DROP INDEX KelvoPlateKey", "DROP INDEX KelvoStudentKey"});
        const auto indexed = [] {
            Connection connection(QStringLiteral("Check"));
            Store::UseRegister(connection);
            connection.Open();
            return RecordLookup::HasIndexes(connection);
        };
        Gate gate;
        gate.Type("weq 1951");
        QCOMPARE(gate.Name(), QString("張家銘"));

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
        QCOMPARE(gate.Name(), QString("張家銘"));
        gate.Type("xyz-5678"); // keyed by the record window
        QCOMPARE(gate.Name(), QString("李大同"));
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
