// The PDF documents as an operation: the records counted, nothing to print refused, a stop leaves no file; a print
// written is an entry of the trail, one that failed none.
#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/PrintFile.h"
#include "print/PermitDocument.h"
#include "schema/Audit.h"
#include "schema/Store.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtTest>

// `register_` is the connection every test uses, remade by `registerOf`. `out_` is a folder shared
// by the tests for their PDF files.
class TestPrintFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<Connection> register_;
    QTemporaryDir out_;

    // `count` records of 日間部 資訊工程系.
    Connection& registerOf(int count)
    {
        // The old connection goes before `FreshDataFolder` replaces the files it points at.
        register_.reset();
        TestData::FreshDataFolder();
        std::vector<std::vector<QVariant>> rows;
        // Field order as in MakeRecordDatabase: plate ABC-1000 onward, permit P0 onward, student
        // B1140 onward, and 日間部 as the last field.
        for (int i = 0; i < count; ++i)
            rows.push_back({QStringLiteral("ABC-%1").arg(1000 + i), QStringLiteral("P%1").arg(i), QString(),
                            QStringLiteral("王小明"), QStringLiteral("資訊工程系"), QStringLiteral("資工一甲"),
                            QStringLiteral("B114%1").arg(i), QString(), QString(), QString(), QVariant(),
                            QStringLiteral("日間部")});
        TestData::MakeRecordDatabase(rows);
        register_ = std::make_unique<Connection>(QStringLiteral("TestPrintFile"));
        Store::UseRegister(*register_);
        register_->Open();
        // Creates the audit trail, so `printed` has tables to read even before anything is
        // printed.
        Audit::CreateMissing(*register_);
        return *register_;
    }

    // The details of the trail's 列印 entries, newest first.
    std::vector<QJsonObject> printed()
    {
        std::vector<QJsonObject> details;
        // Filters the trail to kind 列印 and leaves the other criteria empty. Each entry's detail is
        // JSON text, parsed here.
        for (const Audit::Entry& entry : Audit::List(*register_, {{}, {}, {}, QStringLiteral("列印"), {}, 0, 0}))
            details.push_back(QJsonDocument::fromJson(entry.detail.toUtf8()).object());
        return details;
    }

private Q_SLOTS:
    // Closing the connection after each test lets the next `registerOf` replace the data folder.
    void cleanup() { register_.reset(); }

    void writesTheCardsWithPageProgress()
    {
        Connection& connection = registerOf(11);
        const QString path = out_.filePath(QStringLiteral("cards.pdf"));
        QList<qint64> pages;
        const int records =
            PrintFile::Write(connection, PrintFile::Document::Permits, {}, path, [&](qint64 done, qint64 total) {
                pages << done << total;
                return true;
            });
        QCOMPARE(records, 11);
        // 11 cards at ten to a page make 2 pages, so progress goes (1, 2) then (2, 2).
        QCOMPARE(pages, (QList<qint64>{1, 2, 2, 2})); // ten cards to a page
        QVERIFY(QFileInfo(path).size() > 0);
        QCOMPARE(printed(), (std::vector<QJsonObject>{{{"what", "機車停車證"}, {"records", 11}, {"file", path}}}));

        // A preview's page range counts the records on those pages: the second page holds the eleventh card.
        PermitDocument cards(connection, {});
        const QString second = out_.filePath(QStringLiteral("second.pdf"));
        // The page range is 1 to 1, the second page, and it holds one card.
        PrintFile::WritePdf(cards, second, {}, 1, 1);
        QCOMPARE(printed().front(), (QJsonObject{{"what", "機車停車證"}, {"records", 1}, {"file", second}}));

        // On a printer, named in the entry.
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QPdfWriter printer(&sink);
        printer.setPageLayout(PagedDocument::Layout());
        // Pages 0 to 1 are both pages, so all 11 records are counted. The entry names the printer
        // and has no file.
        PrintFile::Print(cards, printer, QStringLiteral("HP-2F"), 0, 1);
        QVERIFY(sink.size() > 0);
        QCOMPARE(printed().front(), (QJsonObject{{"what", "機車停車證"}, {"records", 11}, {"printer", "HP-2F"}}));
    }

    void nothingSelected_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("permits");
        QTest::addColumn<QString>("plate");
        // An empty register, and a plate filter that matches none of 3 records: both must throw
        // NothingSelected.
        QTest::newRow("cards of an empty register") << 0 << true << QString();
        QTest::newRow("cards of a missing plate") << 3 << true << QStringLiteral("XYZ-0000");
    }
    void nothingSelected()
    {
        QFETCH(int, records);
        QFETCH(bool, permits);
        QFETCH(QString, plate);
        Connection& connection = registerOf(records);
        Selection selection;
        selection.plate = plate;
        const QString path = out_.filePath(QStringLiteral("none.pdf"));
        try {
            PrintFile::Write(connection, permits ? PrintFile::Document::Permits : PrintFile::Document::Register,
                             selection, path);
            QFAIL("an empty selection was printed");
        } catch (const PrintFile::Error& e) {
            QCOMPARE(e.What(), PrintFile::Kind::NothingSelected);
        }
        // No file is created at the path, and no trail entry either.
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(printed().empty());
    }

    // Stopped at the first page of three: no file, and nothing left beside its place.
    void stopLeavesNoFile()
    {
        // 25 cards at ten to a page make three pages. The callback returns false at its first
        // call.
        Connection& connection = registerOf(25);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("cards.pdf"));
        QVERIFY_THROWS_EXCEPTION(Operation::Stopped, PrintFile::Write(connection, PrintFile::Document::Permits, {},
                                                                      path, [](qint64, qint64) { return false; }));
        // Nothing is left in the folder, not even a temporary file beside the target.
        QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
        QVERIFY(printed().empty());
    }
};

QTEST_MAIN(TestPrintFile)
#include "TestPrintFile.moc"
