// What a file to import is: the spreadsheets Kelvo cannot read are known by their first bytes, whatever their name.
#include "operations/ImportFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(ImportFile::Kind)

class TestImportFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    static QByteArray fixture(const char* name)
    {
        QFile file(QStringLiteral(KELVO_CALC_FIXTURES "/") + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without them the rows below would be judged by their names alone.
        QVERIFY(fixture("list.xls").size() > 1000);
        QVERIFY(fixture("list.ods").size() > 1000);
    }

    void kinds_data()
    {
        using Kind = ImportFile::Kind;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Kind>("kind");
        // As LibreOffice Calc saves a class list of three columns.
        QTest::newRow("Calc's .xls") << fixture("list.xls") << "list.xls" << Kind::OldExcel;
        QTest::newRow("Calc's .ods") << fixture("list.ods") << "list.ods" << Kind::OpenDocument;
        QTest::newRow(".xls named .csv") << fixture("list.xls") << "list.csv" << Kind::OldExcel;
        QTest::newRow(".ods named .xlsx") << fixture("list.ods") << "list.xlsx" << Kind::OpenDocument;
        QTest::newRow("a zip") << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) << "list.dat" << Kind::Workbook;
        QTest::newRow("text named .xls") << QByteArray("車牌號碼\t姓名\nA-1\t王\n") << "list.xls" << Kind::Csv;
        QTest::newRow("text named .xlsx") << QByteArray("a,b\n") << "list.xlsx" << Kind::Workbook;
        QTest::newRow("CSV") << QByteArray("車牌號碼,姓名\n") << "list.csv" << Kind::Csv;
        QTest::newRow("empty .xls") << QByteArray() << "list.xls" << Kind::OldExcel;
        QTest::newRow("empty .ods") << QByteArray() << "list.ODS" << Kind::OpenDocument;
        QTest::newRow("empty") << QByteArray() << "list" << Kind::Csv;
    }
    void kinds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(ImportFile::Kind, kind);
        QCOMPARE(ImportFile::Of(bytes.left(128), name), kind);
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        QCOMPARE(ImportFile::OfFile(file.fileName()), kind);
    }

    // A file that cannot be read is judged by its name: its reader then says why.
    void unreadableByName()
    {
        QCOMPARE(ImportFile::OfFile(dir.filePath("missing.ods")), ImportFile::Kind::OpenDocument);
        QCOMPARE(ImportFile::OfFile(dir.filePath("missing.csv")), ImportFile::Kind::Csv);
    }
};

QTEST_GUILESS_MAIN(TestImportFile)
#include "TestImportFile.moc"
