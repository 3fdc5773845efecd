/*
 * Tests CSV and workbook import and export against a register that init rebuilds: OLD-1 with
 * permit P-OLD, and two records sharing the plate TWIN. An import goes from CsvImport::Detect,
 * CsvImport::Read or XlsxImport::Read to a Source. Import::Check then lists problems and warnings
 * without touching the register, and Write writes. Exports go through CsvExport and XlsxExport and
 * are often read back by the same import to show a round trip. describe turns problems into the
 * one-line strings of the _data tables, and registerText flattens the register so that a test can
 * compare all of it before and after.
 */
#include "TestData.h"

#include "dataset/Connection.h"
#include "operations/CsvExport.h"
#include "operations/CsvImport.h"
#include "operations/XlsxExport.h"
#include "operations/XlsxImport.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

using CsvImport::Kind;

namespace {

// A connection to the live register. Tests reset it before MakeRecordDatabase replaces the file
// and then open a new one.
std::unique_ptr<Connection> openRegister()
{
    auto connection = std::make_unique<Connection>(QStringLiteral("TestCsv"));
    Store::UseRegister(*connection);
    connection->Open();
    return connection;
}

// The trail's entries of one kind, newest first.
std::vector<Audit::Entry> entriesOf(Connection& connection, const QString& kind)
{
    Audit::Filter filter;
    filter.kind = kind;
    return Audit::List(connection, filter);
}

// The register's text fields, a row a line, in the order the rows were added.
QStringList registerText(const Connection& connection)
{
    // COALESCE turns NULL into '', so a null and an empty value read the same. The fields are
    // joined by '|', so "A-1|||甲|||||||" is plate A-1 with 甲 in the fourth of eleven text fields.
    QStringList columns;
    for (const FieldDef& def : Schema::TextFields())
        columns.append(QStringLiteral("COALESCE(%1, '')").arg(Schema::Quoted(def.name)));
    // Ordered by Id, which is the order the rows were added, so new rows appear after init's
    // three.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY Id")
                                          .arg(columns.join(QStringLiteral(" || '|' || ")), Schema::RecordTable));
    QStringList text;
    while (query.next())
        text.append(query.value(0).toString());
    return text;
}

QString kindName(Kind kind)
{
    // Indexed by the enum's value, so the names must stay in the order of CsvImport::Kind's
    // values.
    static const char* const names[] = {
        "Empty",          "UnknownColumn",     "RepeatedColumn",   "NoPlateColumn",
        "FieldCount",     "TooLong",           "Control",          "NotText",
        "NeitherText",    "UnterminatedQuote", "LineBreakInValue", "QuoteInUnquotedValue",
        "TextAfterQuote", "CarriageReturn",    "LongValue",        "EmptyPlate",
        "Invisible",      "BadDate",           "BadState",         "OnLineAbove",
        "InRegister",     "SharedPlate",       "LostCharacter",    "NumberCell",
        "ManyFields"};
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

// "TooLong 3 姓名 21,20": kind, line, the field's name or the column's number, values.
QStringList describe(const QList<CsvImport::Problem>& problems)
{
    QStringList text;
    for (const CsvImport::Problem& p : problems) {
        // Uses the field's name when the problem has one, else the 1-based column number (column 0
        // shows as 1), else "-" for a problem of a whole line or file.
        const QString where = !p.field.isEmpty() ? p.field
                              : p.column >= 0    ? QString::number(p.column + 1)
                                                 : QStringLiteral("-");
        QString line = QStringLiteral("%1 %2 %3").arg(kindName(p.kind)).arg(p.line).arg(where);
        if (!p.values.isEmpty())
            line += QLatin1Char(' ') + p.values.join(u',');
        text.append(line);
    }
    return text;
}

QByteArray big5(const QString& text, const char* encoding = "Big5")
{
    // The encoding name goes to Qt's QStringEncoder, so "Big5-HKSCS" can be given as well as the
    // default "Big5".
    QStringEncoder encoder(encoding);
    const QByteArray bytes = encoder.encode(text);
    // Empty when any character has no form in the encoding; the tests use this to show that 堃 is
    // missing from plain Big5.
    return encoder.hasError() ? QByteArray() : bytes;
}

// A workbook of the parts given, as a spreadsheet writes one.
void writeWorkbook(const QString& path, const QList<std::pair<QString, QByteArray>>& parts)
{
    // APPEND_STATUS_CREATE makes a new archive and replaces any file at the path, which
    // workbookImport relies on when it writes a second workbook to the same path.
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(zip);
    for (const auto& [name, bytes] : parts) {
        // Each part is stored deflated at the default level, as an ordinary workbook's parts are.
        QCOMPARE(zipOpenNewFileInZip64(zip, name.toUtf8().constData(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                 ZIP_OK);
        QCOMPARE(zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size())), ZIP_OK);
        QCOMPARE(zipCloseFileInZip(zip), ZIP_OK);
    }
    QCOMPARE(zipClose(zip, nullptr), ZIP_OK);
}

QByteArray part(const QString& path, const QString& name)
{
    QByteArray bytes;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    // The 1 asks for a case-sensitive name match. Any failure to open or find the part leaves
    // bytes empty.
    if (zip && unzLocateFile(zip, name.toUtf8().constData(), 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        char chunk[4096];
        int read = 0;
        // Reads until unzReadCurrentFile returns 0 at the end or a negative value on error.
        while ((read = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, read);
        unzCloseCurrentFile(zip);
    }
    if (zip)
        unzClose(zip);
    return bytes;
}

} // namespace

// Qt test object for CSV and workbook import and export; each _data slot feeds its test's QFETCH
// rows.
class TestCsv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestData::FreshDataFolder();
        // Three records: OLD-1 with permit P-OLD and 姓名 舊, and two records with the plate TWIN,
        // which the --update rows use for a plate that matches more than one record.
        TestData::MakeRecordDatabase({{"OLD-1", "P-OLD", {}, "舊"}, {"TWIN"}, {"TWIN"}});
    }

    void checkFindsEveryProblem_data();
    void checkFindsEveryProblem();
    void checkTakesSpreadsheetHabits_data();
    void checkTakesSpreadsheetHabits();
    void detectsEncoding_data();
    void detectsEncoding();
    void writeIsAllOrNothing_data();
    void writeIsAllOrNothing();
    void importIsOneEntry();
    void exportThenImport_data();
    void exportThenImport();
    void workbookRoundTrip();
    void workbookImport();
    void oversizedValuesAreNotReadWhole_data();
    void oversizedValuesAreNotReadWhole();
    void workbookLimits_data();
    void workbookLimits();
    void largeFileReadInPieces();
    void fileChangedBeforeWrite();
    void problemsPastTheKeptAreCounted();
    void permitColumnsImport_data();
    void permitColumnsImport();
    void permitColumnsRoundTrip_data();
    void permitColumnsRoundTrip();
    void exportRefusesWhatBig5Lacks_data();
    void exportRefusesWhatBig5Lacks();
    void exportMasksIdentityNumbers_data();
    void exportMasksIdentityNumbers();
    void failedExportRecordsNothing_data();
    void failedExportRecordsNothing();
};

void TestCsv::checkFindsEveryProblem_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("update");
    QTest::addColumn<QStringList>("problems");
    const QByteArray head("車牌號碼,姓名\r\nNEW-1,甲\r\n");
    QStringList names;
    for (const FieldDef& def : Schema::TextFields())
        names.append(def.name);
    // known lists every name a header may use, the text fields and then the two permit columns;
    // UnknownColumn gives the list after the unknown name.
    names << "有效期限"
          << "狀態";
    const QString known = names.join(u',');
    QTest::newRow("good") << head << false << QStringList();
    QTest::newRow("empty") << QByteArray("\r\n\r\n") << false << QStringList{"Empty 0 -"};
    QTest::newRow("header") << QByteArray("車牌號碼,名字,車牌號碼\r\nA,b,c\r\nB,d\r\n") << false
                            << QStringList{"UnknownColumn 1 2 名字," + known, "RepeatedColumn 1 3 車牌號碼",
                                           "FieldCount 3 - 2,3"};
    // Without a plate column the rows are still checked: 21 characters in 姓名 against its limit of
    // 20.
    QTest::newRow("no plate column") << QByteArray("姓名\r\n一二三四五六七八九十一二三四五六七八九十一\r\n") << false
                                     << QStringList{"NoPlateColumn 1 - 車牌號碼", "TooLong 2 姓名 21,20"};
    // Every row is checked; the bad ones are left out of the conflicts.
    QTest::newRow("several rows") << head + "NEW-2,a\tb\r\n,乙\r\nNEW-3\r\nOLD-1,丙\r\nNEW-4,\x01\r\n"
                                  << false
                                  << QStringList{"Control 3 姓名 9", "EmptyPlate 4 車牌號碼", "FieldCount 5 - 1,2",
                                                 "Control 7 姓名 1", "InRegister 6 車牌號碼 OLD-1,OLD-1"};
    // 31 characters against the plate's limit of 30.
    QTest::newRow("plate too long") << head + "1234567890123456789012345678901,乙\r\n"
                                    << false << QStringList{"TooLong 3 車牌號碼 31,30"};
    // A size counts characters: 𠮷 is one, though two UTF-16 units.
    QTest::newRow("characters beyond the BMP")
        << head + "NEW-2," + QByteArray("𠮷").repeated(20) + "\r\nNEW-3," + QByteArray("𠮷").repeated(21) + "\r\n"
        << false << QStringList{"TooLong 4 姓名 21,20"};
    // Malformed quoting ends the reading: nothing after it is looked at.
    QTest::newRow("unterminated quote") << head + ",乙\r\nNEW-2,\"ab\r\nNEW-3,\x01\r\n"
                                        << false << QStringList{"EmptyPlate 3 車牌號碼", "UnterminatedQuote 4 姓名"};
    // A line break inside a quoted value is refused even though the quote is closed.
    QTest::newRow("line break in value") << head + "NEW-2,\"a\r\nb\"\r\n"
                                         << false << QStringList{"LineBreakInValue 3 姓名"};
    // A quote inside an unquoted value and text after a closing quote each give their own kind.
    QTest::newRow("quote in value") << head + "NEW-2,a\"b\r\n" << false << QStringList{"QuoteInUnquotedValue 3 姓名"};
    QTest::newRow("text after quote") << head + "NEW-2,\"a\"b\r\n" << false << QStringList{"TextAfterQuote 3 姓名"};
    // A carriage return that is not followed by a line feed ends no line and is refused where it
    // stands.
    QTest::newRow("lone carriage return") << head + "NEW-2,ab\rNEW-3,c\r\n"
                                          << false << QStringList{"CarriageReturn 3 姓名"};
    // In the header no field is known yet, so the column is named by its number, 2.
    QTest::newRow("quote in header") << QByteArray("車牌號碼,\"姓名\r\n") << false
                                     << QStringList{"UnterminatedQuote 1 2"};
    // \xFF\xFE and \xFF fit neither UTF-8 nor Big5, and each line names its own field.
    QTest::newRow("neither encoding") << head + "NEW-2,\xFF\xFE\r\nNEW-3,\xFF\r\n"
                                      << false << QStringList{"NeitherText 3 姓名", "NeitherText 4 姓名"};
    QTest::newRow("conflicts") << QByteArray("車牌號碼,停車證號\r\nOLD-1,\r\nNEW-1,P-OLD\r\nNEW-1,P-1\r\nNEW-2,P-1\r\n")
                               << false
                               << QStringList{"InRegister 2 車牌號碼 OLD-1,OLD-1", "InRegister 3 停車證號 P-OLD",
                                              "OnLineAbove 4 車牌號碼 NEW-1,3", "OnLineAbove 5 停車證號 P-1,4"};
    // --update: a plate of one record is that record's, and so is its permit; another record's permit is not.
    QTest::newRow("update") << QByteArray("停車證號,車牌號碼\r\n,OLD-1\r\n,TWIN\r\nP-OLD,NEW-1\r\n") << true
                            << QStringList{"SharedPlate 3 車牌號碼 TWIN", "InRegister 4 停車證號 P-OLD"};
    // P-OLD given with OLD-1 is that record's own permit, so nothing is reported.
    QTest::newRow("update with its own permit")
        << QByteArray("停車證號,車牌號碼\r\nP-OLD,OLD-1\r\n") << true << QStringList();
    // Plates are the same with case, spaces and "-" left out: above, in the register, and for --update.
    QTest::newRow("plates alike") << QByteArray("車牌號碼\r\nrxy-5610\r\nRXY 5610\r\n old1 \r\nRXY5610\r\n") << false
                                  << QStringList{"OnLineAbove 3 車牌號碼 RXY 5610,2",
                                                 "InRegister 4 車牌號碼 old1,OLD-1",
                                                 "OnLineAbove 5 車牌號碼 RXY5610,3"};
    // And in their full-width forms, with any Unicode dash or space: the key the gate looks plates up by.
    QTest::newRow("plates alike, full-width")
        << QStringLiteral("車牌號碼\r\nＯＬＤ－１\r\nnew–2\r\nNEW　2\r\n").toUtf8() << false
        << QStringList{"InRegister 2 車牌號碼 ＯＬＤ－１,OLD-1", "OnLineAbove 4 車牌號碼 NEW　2,3"};
    QTest::newRow("update by a plate alike")
        << QByteArray("車牌號碼,停車證號\r\nold 1,P-OLD\r\ntwin\r\n") << true << QStringList{"FieldCount 3 - 1,2"};
    // twin alone matches both TWIN records, so which one to update is unknown.
    QTest::newRow("update by a plate alike, shared")
        << QByteArray("車牌號碼\r\ntwin\r\n") << true << QStringList{"SharedPlate 2 車牌號碼 twin"};
    // Bytes that are neither UTF-8 nor Big5 are found where they are, in a file that is Big5 elsewhere.
    const QByteArray hkscs = ::big5(QStringLiteral("王堃"), "Big5-HKSCS");
    // 王堃 encodes in Big5-HKSCS but not in Big5, so its HKSCS bytes are foreign to a Big5 file.
    QVERIFY(!hkscs.isEmpty() && ::big5(QStringLiteral("王堃")).isEmpty());
    QTest::newRow("Big5-HKSCS in Big5") << ::big5(QStringLiteral("車牌號碼,姓名\r\nA-1,陳\r\nA-2,")) + hkscs + "\r\n"
                                        << false << QStringList{"NeitherText 3 姓名"};
    // A "?" in Chinese text of a Big5 file is what a spreadsheet writes for a character Big5 lacks: a warning.
    const QString lost = QStringLiteral("車牌號碼,姓名,住址\r\nA-1,王?,台北市?路\r\nA-2,Why?,\r\n");
    QTest::newRow("lost characters") << ::big5(lost) << false
                                     << QStringList{"LostCharacter 2 姓名 王?", "LostCharacter 2 住址 台北市?路"};
    // The same text in UTF-8 gives no warning, since a "?" there stands for nothing lost.
    QTest::newRow("question mark in UTF-8") << lost.toUtf8() << false << QStringList();
    // Characters that show as nothing or turn the text make look-alike plates; a plate of Unicode's other spaces
    // is as empty as one of spaces. The file's own byte-order mark is no value's.
    QTest::newRow("invisible characters")
        << QStringLiteral(
               "\uFEFF車牌號碼,姓名\r\nA\u200B-1,甲\r\n\uFEFFB-2,乙\r\nC-3,王\u202E明\r\nD-4,丙\u2028丁\r\n"
               "E-5,\u2029\r\nF\u00AD-6,戊\r\nG-7,\U000E0041\r\n \u00A0\u2003\u3000 ,己\r\nH-8,\u00A0庚\u202F\r\n")
               .toUtf8()
        << false
        << QStringList{"Invisible 2 車牌號碼 U+200B", "Invisible 3 車牌號碼 U+FEFF", "Invisible 4 姓名 U+202E",
                       "Invisible 5 姓名 U+2028",     "Invisible 6 姓名 U+2029",     "Invisible 7 車牌號碼 U+00AD",
                       "Invisible 8 姓名 U+E0041",    "EmptyPlate 9 車牌號碼"};
    // A value longer than any field ends the reading there, quoted or not, in the header as in a row.
    const QByteArray longest(Csv::LongestValue(), 'x');
    // A value of exactly Csv::LongestValue() bytes is read whole and gets the ordinary TooLong
    // against 姓名's 20.
    QTest::newRow("longest value") << head + "NEW-2," + longest + "\r\n"
                                   << false << QStringList{"TooLong 3 姓名 " + QString::number(longest.size()) + ",20"};
    QTest::newRow("value too long") << head + "NEW-2," + longest + "x\r\nNEW-3,\x01\r\n"
                                    << false << QStringList{"LongValue 3 姓名 " + QString::number(longest.size())};
    // The doubled quotes shrink when read, yet with the longest value after them the field still
    // passes the limit.
    QTest::newRow("quoted value too long")
        << head + "NEW-2,\"" + QByteArray(longest.size() / 2, '"') + longest + "\"\r\n"
        << false << QStringList{"LongValue 3 姓名 " + QString::number(longest.size())};
    // A row of nothing but separators is read no further than a sheet's columns.
    QTest::newRow("many fields") << head + "NEW-2," + QByteArray(Csv::MostFields, ',') + "\r\nNEW-3,\x01\r\n"
                                 << false << QStringList{"ManyFields 3 16385 16384"};
    // In the header the long value is named by its column number, 2.
    QTest::newRow("header value too long") << "車牌號碼," + longest + "x\r\n"
                                           << false << QStringList{"LongValue 1 2 " + QString::number(longest.size())};
}

void TestCsv::checkFindsEveryProblem()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, update);
    QFETCH(QStringList, problems);
    const auto connection = openRegister();
    const QStringList before = registerText(*connection);
    // Built with update as the row says; only Check is called here.
    CsvImport::Import import(*connection, update, false);
    // std::nullopt lets Detect choose the encoding from the bytes.
    const QStringList found = describe(import.Check(CsvImport::Detect(file, std::nullopt)));
    // The expected list holds the problems first and then the warnings.
    QCOMPARE(found + describe(import.Warnings()), problems);
    // Check alone leaves the register as it was, whatever it finds.
    QCOMPARE(registerText(*connection), before);
}

void TestCsv::checkTakesSpreadsheetHabits_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("added"); // the register's new rows
    QTest::addColumn<int>("skipped");
    QTest::addColumn<char>("separator");
    // Rows of nothing but separators and spaces are left out and counted by Skipped rather than
    // reported as problems.
    QTest::newRow("rows of commas") << QByteArray("車牌號碼,姓名\r\nA-1,甲\r\n,\r\n , \r\n,,,\r\n\r\n")
                                    << QStringList{"A-1|||甲|||||||"} << 3 << ',';
    // Quoted or not, a value loses its leading and trailing spaces, the ideographic space (E3 80
    // 80) included; the space inside the name stays.
    QTest::newRow("spaces around values") << QByteArray(" 車牌號碼 ,姓名\r\n EXA-0008 ,\"\xE3\x80\x80王 小明 \"\r\n")
                                          << QStringList{"EXA-0008|||王 小明|||||||"} << 0 << ',';
    // Both spellings of the telephone headers, with ASCII or full-width parentheses, map to the
    // ninth and tenth text fields.
    QTest::newRow("header spellings") << QByteArray("聯絡電話(手機),聯絡電話（宅）,車牌號碼\r\n0912,02-1,A-1\r\n")
                                      << QStringList{"A-1||||||||0912|02-1|"} << 0 << ',';
    // Semicolons are detected as the separator, so a comma is plain text in a value and a quoted
    // semicolon stays in its value.
    QTest::newRow("semicolons") << QByteArray("車牌號碼;姓名\r\nA-1;\"甲;乙\"\r\nA-2;丙,丁\r\n")
                                << QStringList{"A-1|||甲;乙|||||||", "A-2|||丙,丁|||||||"} << 0 << ';';
    // A row holding only a tab is skipped like a row of commas.
    QTest::newRow("tabs") << QByteArray("車牌號碼\t姓名\r\nA-1\t甲\r\n\t\r\n") << QStringList{"A-1|||甲|||||||"} << 1
                          << '\t';
    // The apostrophe export puts before what a spreadsheet takes for a formula goes again; others stay.
    QTest::newRow("guarded formulas") << QByteArray("車牌號碼,姓名,住址\r\n'=1+1,'@x,'-5\r\n'+1,''=A1,'abc\r\n")
                                      << QStringList{"=1+1|||@x||||-5|||", "+1|||'=A1||||'abc|||"} << 0 << ',';
}

void TestCsv::checkTakesSpreadsheetHabits()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, added);
    QFETCH(int, skipped);
    QFETCH(char, separator);
    const auto connection = openRegister();
    const QStringList before = registerText(*connection);
    const CsvImport::Source source = CsvImport::Detect(file, std::nullopt);
    // The separator is chosen by Detect and checked before the import runs.
    QCOMPARE(source.separator, separator);
    CsvImport::Import import(*connection, false, true);
    QCOMPARE(describe(import.Check(source)), QStringList());
    QCOMPARE(import.Skipped(), skipped);
    import.Write();
    // The new rows follow init's three in the register, in file order.
    QCOMPARE(registerText(*connection), before + added);
}

void TestCsv::detectsEncoding_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("given"); // -1: none
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("neither");
    QTest::addColumn<int>("start");
    const QString text = QStringLiteral("車牌號碼,姓名\r\nABC-1,陳志明\r\n");
    // -1 for no given encoding; the others are Csv::Encoding values stored as ints for the test
    // table.
    const int none = -1, utf8 = int(Csv::Encoding::Utf8), big5 = int(Csv::Encoding::Big5);
    // The sample must exist in Big5, or the Big5 rows would hold empty files.
    QVERIFY(!::big5(text).isEmpty());
    QTest::newRow("UTF-8") << text.toUtf8() << none << utf8 << false << 0;
    // A UTF-8 byte-order mark takes three bytes, so reading starts at 3.
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + text.toUtf8() << none << utf8 << false << 3;
    // Plain ASCII is taken as UTF-8.
    QTest::newRow("ASCII") << QByteArray("a,b\r\n") << none << utf8 << false << 0;
    QTest::newRow("Big5") << ::big5(text) << none << big5 << false << 0;
    // A trailing \xFF keeps the file UTF-8 but sets neither: some bytes fit neither encoding.
    QTest::newRow("neither") << text.toUtf8() + "\xFF" << none << utf8 << true << 0;
    // Big5's user-defined area is no text a spreadsheet means; the Big5 line before it says which was meant.
    QTest::newRow("user-defined area") << ::big5(text) + "\xFA\x40" << none << big5 << true << 0;
    // A byte-order mark says UTF-8 whatever follows, unless Big5 is given.
    QTest::newRow("mark with bad bytes") << "\xEF\xBB\xBF" + ::big5(text) << none << utf8 << false << 3;
    // A given Big5 overrides the mark, and start stays 0, so the mark's bytes are read as Big5
    // text.
    QTest::newRow("Big5 given") << "\xEF\xBB\xBF" + text.toUtf8() << big5 << big5 << false << 0;
    // A given UTF-8 is taken for Big5 bytes without detection.
    QTest::newRow("UTF-8 given") << ::big5(text) << utf8 << utf8 << false << 0;
}

void TestCsv::detectsEncoding()
{
    QFETCH(QByteArray, file);
    QFETCH(int, given);
    QFETCH(int, encoding);
    QFETCH(bool, neither);
    QFETCH(int, start);
    const CsvImport::Source source =
        CsvImport::Detect(file, given < 0 ? std::nullopt : std::optional(Csv::Encoding(given)));
    QCOMPARE(int(source.encoding), encoding);
    QCOMPARE(source.neither, neither);
    QCOMPARE(source.start, qsizetype(start));
    // bytes holds the whole file, mark included; start says where reading begins.
    QCOMPARE(source.bytes, file);
}

void TestCsv::writeIsAllOrNothing_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stopped") << true;
    QTest::newRow("row refused") << false;
}

void TestCsv::writeIsAllOrNothing()
{
    QFETCH(bool, stop);
    const auto connection = openRegister();
    Audit::CreateMissing(*connection);
    if (!stop) {
        SKIP_ON_SERVER();
        // A trigger aborts the insert of K-2500, far into the rows, so that Write fails after many
        // rows have gone in.
        connection->Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Kelvo WHEN NEW.\"車牌號碼\" = 'K-2500' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    // OLD-1 updates the existing record and 3000 K- rows are added: 3001 rows, one of them an
    // update.
    QByteArray file("車牌號碼,姓名\r\nOLD-1,新\r\n");
    for (int i = 0; i < 3000; ++i)
        file += QStringLiteral("K-%1,王\r\n").arg(i).toUtf8();
    const QStringList before = registerText(*connection);

    CsvImport::Import import(*connection, true, true);
    QVERIFY(import.Check(CsvImport::Detect(file, std::nullopt)).isEmpty());
    QCOMPARE(import.Rows(), 3001);
    QCOMPARE(import.Updates(), 1);
    QList<qint64> reports;
    const auto progress = [&](qint64 done, qint64 total) {
        reports.append(done);
        // Returns false once a row is done when stopping, and also whenever total is not 3001, so
        // a wrong total fails either case.
        return !(stop && done > 0) && total == 3001;
    };
    if (stop) {
        QVERIFY_THROWS_EXCEPTION(Operation::Stopped, import.Write(progress));
        // The reports come at 0 and after 1024 rows; the stop at 1024 ends the write there.
        QCOMPARE(reports, QList<qint64>({0, 1024}));
    } else {
        try {
            import.Write(progress);
            QFAIL("the refused row was written");
        } catch (const CsvImport::Error& e) {
            QCOMPARE(e.What(), CsvImport::Fault::RowFailed);
            QCOMPARE(e.Value(0), QStringLiteral("2503"));
            QVERIFY2(e.Value(1).contains(QLatin1String("refused")), e.what());
        }
    }
    // Rolled back at once, not when the import goes: the connection can begin another transaction.
    QCOMPARE(registerText(*connection), before);
    // A failed or stopped write leaves no 匯入 entry.
    QCOMPARE(entriesOf(*connection, QStringLiteral("匯入")).size(), size_t(0));
    // A new transaction opens, and it is rolled back at once so that the test leaves nothing
    // behind.
    QVERIFY(connection->Database().transaction());
    connection->Rollback();
}

// One 匯入 naming the file and what it did, besides the rows' own entries; a check alone writes none.
void TestCsv::importIsOneEntry()
{
    const auto connection = openRegister();
    Audit::CreateMissing(*connection);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("新生.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // OLD-1 is an update, and NEW-1 and NEW-2 are additions, so the entry should read added 2,
    // updated 1.
    file.write("車牌號碼,姓名\r\nOLD-1,新\r\nNEW-1,甲\r\nNEW-2,乙\r\n");
    file.close();
    {
        // The check-only import is scoped so that it is gone before the writing import is made.
        CsvImport::Import check(*connection, true, false);
        QVERIFY(check.Check(CsvImport::Read(path, std::nullopt)).isEmpty());
    }
    QCOMPARE(entriesOf(*connection, QStringLiteral("匯入")).size(), size_t(0));
    // The count of 新增 entries before the write, so the two additions show as a difference.
    const size_t added = entriesOf(*connection, QStringLiteral("新增")).size();

    CsvImport::Import import(*connection, true, true);
    QVERIFY(import.Check(CsvImport::Read(path, std::nullopt)).isEmpty());
    import.Write();
    const std::vector<Audit::Entry> imports = entriesOf(*connection, QStringLiteral("匯入"));
    QCOMPARE(imports.size(), size_t(1));
    const QJsonObject detail = QJsonDocument::fromJson(imports.front().detail.toUtf8()).object();
    QCOMPARE(detail.value(QStringLiteral("file")).toString(), path);
    QCOMPARE(detail.value(QStringLiteral("added")).toInteger(), 2);
    QCOMPARE(detail.value(QStringLiteral("updated")).toInteger(), 1);
    QCOMPARE(entriesOf(*connection, QStringLiteral("新增")).size(), added + 2);
    // The trail still verifies with the new entries; if it does not, the finding's text is shown.
    const std::optional<Audit::Finding> finding = Audit::Verify(*connection);
    QVERIFY2(!finding, qPrintable(finding ? Audit::FindingText(*finding) : QString()));
}

void TestCsv::exportThenImport_data()
{
    QTest::addColumn<int>("encoding");
    QTest::newRow("UTF-8") << int(Csv::Encoding::Utf8);
    QTest::newRow("Big5") << int(Csv::Encoding::Big5);
}

void TestCsv::exportThenImport()
{
    QFETCH(int, encoding);
    // Values that need quoting, a null and an empty value, and enough rows to report. And values a spreadsheet
    // would take for formulas, an identity number among them: the export is a full one. (A U+FEFF that opens a value is
    // refused on the way in: checkFindsEveryProblem.)
    std::vector<std::vector<QVariant>> rows{{"Q,1", {}, "", "王\"小\"明", {}, {}, {}, "新北市, 板橋區"},
                                            {"ONLY-1"},
                                            {"LINE-1", "P\"1", {}, "林美玲", {}, {}, {}, {}, {}, {}, {}, "日間部"},
                                            {"=1+1", "@A", "'-1", "=A1*10", {}, {}, {}, "=HYPERLINK(\"x\",\"y\")"}};
    // 1100 more rows make the export report progress part way: 1104 rows in all.
    for (int i = 0; i < 1100; ++i)
        rows.push_back({QStringLiteral("R-%1").arg(i), QStringLiteral("P%1").arg(i), {}, "陳志明"});
    TestData::MakeRecordDatabase(rows);
    auto connection = openRegister();
    const QStringList before = registerText(*connection);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QList<qint64> reports;
    // The last argument asks for a full export, so identity numbers go out whole and the file
    // imports back to the same register text.
    QCOMPARE(CsvExport::Write(
                 *connection, buffer, Csv::Encoding(encoding),
                 [&](qint64 done, qint64 total) {
                     reports.append(done + total);
                     return true;
                 },
                 true),
             qint64(rows.size()));
    QCOMPARE(reports, QList<qint64>({1024, qint64(rows.size())}));
    // Only the UTF-8 export opens with a byte-order mark.
    QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), encoding == int(Csv::Encoding::Utf8));
    // The fourth row as written: =, @ and a leading apostrophe each get an apostrophe in front,
    // and the value with quotes is quoted with its quotes doubled. The last column is the state 有效
    // of a permit number with no permit row.
    const QString guarded =
        QStringLiteral("\r\n'=1+1,'@A,''-1,'=A1*10,,,,\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\",,,,,有效\r\n");
    QVERIFY(bytes.contains(encoding == int(Csv::Encoding::Utf8) ? guarded.toUtf8() : big5(guarded)));

    // The connection is dropped before MakeRecordDatabase replaces the file, and the import then
    // fills an empty register.
    connection.reset();
    TestData::MakeRecordDatabase();
    connection = openRegister();
    const CsvImport::Source source = CsvImport::Detect(bytes, std::nullopt);
    QCOMPARE(int(source.encoding), encoding);
    CsvImport::Import import(*connection, false, true);
    QCOMPARE(describe(import.Check(source)), QStringList());
    import.Write();
    // The import gives back the register text from before the export, with the guards removed.
    QCOMPARE(registerText(*connection), before);

    // A stop asked for leaves the export unfinished.
    QBuffer again;
    again.open(QIODevice::WriteOnly);
    // A progress callback that always returns false stops the export at its first report.
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped, CsvExport::Write(*connection, again, Csv::Encoding(encoding),
                                                                  [](qint64, qint64) { return false; }));
}

namespace {

// Taken once when the test program starts, so a revocation dated by any import in these tests is
// on or after it.
const QDate kStarted = QDate::currentDate();

// The permits' rows, "number|record|until|state|revoked on|reason", a revocation's date given as "today" when it
// is one made while the tests ran (the fixtures' are long past).
QStringList permitRows(const Connection& connection)
{
    // SELECT * gives the six columns in table order: number, record, until, state, revoked on,
    // reason.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT * FROM KelvoPermits ORDER BY \"停車證號\""));
    QStringList rows;
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < 6; ++i)
            values << query.value(i).toString();
        if (!values[4].isEmpty())
            values[4] = Permits::DateOf(values[4]) >= kStarted ? QStringLiteral("today") : values[4];
        rows << values.join(u'|');
    }
    return rows;
}

} // namespace

// A file's 有效期限 and 狀態, in the forms a school writes them, each read or refused; a row that says what a
// permit without a row is (valid, no date) writes none.
void TestCsv::permitColumnsImport_data()
{
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("expected");         // the permits' rows, or the problems
    const QStringList dated{"P1|4|2027-07-31|有效||"}; // the fourth record: init's three are before it
    QTest::newRow("ISO date") << "2027-07-31"
                              << "有效" << dated;
    // An ROC year plus 1911 is the Gregorian year, so 116 gives 2027; an empty state reads as 有效.
    QTest::newRow("ROC with slashes") << "116/07/31"
                                      << "" << dated;
    QTest::newRow("ROC with dots, one digit") << "116.7.31"
                                              << "有效" << dated;
    // Two digits are still an ROC year: 99 + 1911 gives 2010.
    QTest::newRow("ROC year of two digits") << "99/12/31"
                                            << "" << QStringList{"P1|4|2010-12-31|有效||"};
    // A revocation with no reason gets 其他 and is dated on the import day.
    QTest::newRow("revoked without a reason") << ""
                                              << "註銷" << QStringList{"P1|4||註銷|today|其他"};
    QTest::newRow("revoked and dated") << "116/07/31"
                                       << "註銷" << QStringList{"P1|4|2027-07-31|註銷|today|其他"};
    // Valid with no date is what a permit with no row already is, so no row is written, the same
    // as saying nothing.
    QTest::newRow("valid, no date") << ""
                                    << "有效" << QStringList();
    QTest::newRow("nothing said") << ""
                                  << "" << QStringList();
    // A Gregorian year is accepted only in the ISO form with dashes.
    QTest::newRow("Gregorian with slashes") << "2027/07/31"
                                            << "" << QStringList{"BadDate 2 有效期限 2027/07/31"};
    QTest::newRow("no such day") << "116/02/30"
                                 << "" << QStringList{"BadDate 2 有效期限 116/02/30"};
    QTest::newRow("two separators") << "116/07.31"
                                    << "" << QStringList{"BadDate 2 有效期限 116/07.31"};
    // ROC year 0 is refused, like a day that does not exist.
    QTest::newRow("ROC year 0") << "0/07/31"
                                << "" << QStringList{"BadDate 2 有效期限 0/07/31"};
    QTest::newRow("a time after the date") << "2027-07-31T00:00"
                                           << "" << QStringList{"BadDate 2 有效期限 2027-07-31T00:00"};
    // BadState names the value and then the two states accepted.
    QTest::newRow("another state") << ""
                                   << "作廢" << QStringList{"BadState 2 狀態 作廢,有效,註銷"};
}

void TestCsv::permitColumnsImport()
{
    QFETCH(QString, until);
    QFETCH(QString, state);
    QFETCH(QStringList, expected);
    auto connection = openRegister();
    // The spaces after the commas and inside 有效 期限 still let each header name match its column.
    const QByteArray file =
        QStringLiteral("車牌號碼, 停車證號, 有效 期限, 狀態\r\nNEW-1,P1,%1,%2\r\n").arg(until, state).toUtf8();
    CsvImport::Import import(*connection, false, true);
    const QStringList problems = describe(import.Check(CsvImport::Detect(file, std::nullopt)));
    // A refused row ends the test with its problems; otherwise the permit rows are compared.
    if (!problems.isEmpty()) {
        QCOMPARE(problems, expected);
        return;
    }
    import.Write();
    QCOMPARE(permitRows(*connection), expected);
    // The record added is found by its plate's key at once, before any desk that may write makes keys.
    QSqlQuery key =
        connection->Exec(QStringLiteral("SELECT x.PlateKey FROM KelvoKey x JOIN Kelvo k ON k.Id = x.Id "
                                        "AND k.\"車牌號碼\" = x.\"車牌號碼\" WHERE k.\"車牌號碼\" = 'NEW-1'"));
    QVERIFY(key.next());
    // The key drops the dash, so NEW-1 gives NEW1.
    QCOMPARE(key.value(0).toString(), QStringLiteral("NEW1"));
    // The record itself holds the plate and the permit number, with every other text field empty.
    QCOMPARE(registerText(*connection).last(), QStringLiteral("NEW-1|P1|||||||||"));
}

void TestCsv::permitColumnsRoundTrip_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::newRow("CSV") << false;
    QTest::newRow("workbook") << true;
}

// An export's 有效期限 and 狀態 come back with an import into an empty register, and an update with them changes
// only what they say: a permit revoked already keeps its date and reason.
void TestCsv::permitColumnsRoundTrip()
{
    QFETCH(bool, workbook);
    TestData::MakeRecordDatabase({{"A-1", "P1"}, {"B-2", "P2"}, {"C-3", "P3"}, {"D-4"}});
    auto connection = openRegister();
    // P-OLD belongs to no record, so no exported row carries it.
    connection->Exec(QStringLiteral("INSERT INTO KelvoPermits VALUES ('P1', 1, '2027-07-31', '有效', NULL, NULL), "
                                    "('P2', 2, '2026-07-31', '註銷', '2020-03-01', '違規'), "
                                    "('P-OLD', NULL, NULL, '註銷', '2025-01-01', '遺失補發')"));
    QTemporaryDir dir;
    const QString path = dir.filePath(workbook ? "out.xlsx" : "out.csv");
    if (workbook) {
        XlsxExport::Write(*connection, path);
    } else {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        CsvExport::Write(*connection, out, Csv::Encoding::Utf8);
        out.close();
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = in.readAll().split('\n');
        // The header ends with the two permit columns, after the text fields.
        QVERIFY(lines[0].endsWith(",有效期限,狀態\r"));
        // After the eleven text fields come the date and the state. C-3 has a number but no permit
        // row, so it goes out as 有效 with no date, while D-4 has neither.
        QCOMPARE(lines.mid(1, 4),
                 (QList<QByteArray>{"A-1,P1,,,,,,,,,,2027-07-31,有效\r", "B-2,P2,,,,,,,,,,2026-07-31,註銷\r",
                                    "C-3,P3,,,,,,,,,,,有效\r", "D-4,,,,,,,,,,,,\r"}));
    }
    // Reads the exported file again for each import, as a workbook or as CSV.
    const auto source = [&] { return workbook ? XlsxImport::Read(path) : CsvImport::Read(path, std::nullopt); };

    // Into an empty register: the reason was not exported.
    connection.reset();
    TestData::MakeRecordDatabase();
    connection = openRegister();
    {
        CsvImport::Import import(*connection, false, true);
        QCOMPARE(describe(import.Check(source())), QStringList());
        import.Write();
    }
    // P3, valid with no date, writes no row. P2's revocation comes back dated on the import day
    // with reason 其他, since the reason is not exported.
    QCOMPARE(permitRows(*connection), (QStringList{"P1|1|2027-07-31|有效||", "P2|2|2026-07-31|註銷|today|其他"}));

    // Over the register it came from, updating: nothing changes but what differs.
    connection.reset();
    TestData::MakeRecordDatabase({{"A-1", "P1"}, {"B-2", "P2"}, {"C-3", "P3"}, {"D-4"}});
    connection = openRegister();
    // The register now differs from the file: P1 is revoked, and P3 has a date.
    connection->Exec(QStringLiteral("INSERT INTO KelvoPermits VALUES ('P1', 1, NULL, '註銷', '2020-02-01', '退學'), "
                                    "('P2', 2, '2026-07-31', '註銷', '2020-03-01', '違規'), "
                                    "('P3', 3, '2025-07-31', '有效', NULL, NULL)"));
    {
        CsvImport::Import import(*connection, true, true);
        QCOMPARE(describe(import.Check(source())), QStringList());
        import.Write();
    }
    // P1 becomes valid with its date and its revocation cleared. P2, revoked in both file and
    // register, keeps its date and reason. P3 loses its date.
    QCOMPARE(permitRows(*connection),
             (QStringList{"P1|1|2027-07-31|有效||", "P2|2|2026-07-31|註銷|2020-03-01|違規", "P3|3||有效||"}));
}

void TestCsv::exportRefusesWhatBig5Lacks_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QStringList>("lacking");
    const QString emoji = QStringLiteral("\U0001F600");
    // Each record is named by its Id and plate, then by the characters it lacks, once each: the
    // emoji appears twice in record 2, and 堃 in two fields of record 3.
    QTest::newRow("Big5") << int(Csv::Encoding::Big5)
                          << QStringList{"2", "EMOJI-1", emoji, "3", "HK,1", QStringLiteral("堃喆"), "4", "ID-1", "凃"};
    // Big5-HKSCS has 堃, 喆 and 凃, so only the emoji record is named.
    QTest::newRow("Big5-HKSCS") << int(Csv::Encoding::Big5Hkscs) << QStringList{"2", "EMOJI-1", emoji};
}

// Every record with characters the encoding lacks is named, with the characters, each once.
void TestCsv::exportRefusesWhatBig5Lacks()
{
    QFETCH(int, encoding);
    QFETCH(QStringList, lacking);
    TestData::MakeRecordDatabase({{"OK-1"},
                                  {"EMOJI-1", {}, {}, QStringLiteral("小明\U0001F600\U0001F600")},
                                  {"HK,1", {}, {}, QStringLiteral("王堃喆"), {}, {}, {}, QStringLiteral("堃")},
                                  {"ID-1", {}, {}, QStringLiteral("凃美")}});
    const auto connection = openRegister();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        // One NotBig5 names every lacking record, not only the first one met.
        CsvExport::Write(*connection, buffer, Csv::Encoding(encoding));
        QFAIL("exported a character that the encoding lacks");
    } catch (const CsvExport::Error& e) {
        QCOMPARE(e.What(), CsvExport::Fault::NotBig5);
        QCOMPARE(e.Values(), lacking);
    }
}

// Every cell text: leading zeros, formulas and characters Big5 lacks come back as they went.
void TestCsv::workbookRoundTrip()
{
    // The first row mixes a formula-like plate, a character Big5 lacks, a value with leading
    // zeros, XML's special characters and telephone numbers; 1100 more rows make the export report
    // progress.
    std::vector<std::vector<QVariant>> rows{
        {"=1+1", {}, {}, QStringLiteral("王堃"), {}, {}, "0012", "新北市, \"板橋\" <3&4>", "0912345678", "+886-2"},
        {"ONLY-1"}};
    for (int i = 0; i < 1100; ++i)
        rows.push_back({QStringLiteral("R-%1").arg(i), {}, {}, "陳志明", {}, {}, QStringLiteral("0%1").arg(i)});
    TestData::MakeRecordDatabase(rows);
    auto connection = openRegister();
    const QStringList before = registerText(*connection);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    QList<qint64> reports;
    // Progress comes after 1024 rows and once at the end with all 1102 rows.
    QCOMPARE(XlsxExport::Write(*connection, path,
                               [&](qint64 done, qint64) {
                                   reports.append(done);
                                   return true;
                               }),
             qint64(rows.size()));
    QCOMPARE(reports, QList<qint64>({1024, qint64(rows.size())}));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The workbook is written with mode 0600.
    QCOMPARE(int(info.st_mode & 0777), 0600);
    // Only the workbook is in the folder; nothing else is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.xlsx"});
    // The workbook names its sheet 名冊, and the sheet carries a <cols> element.
    QVERIFY(part(path, "xl/workbook.xml").contains("name=\"名冊\""));
    QVERIFY(part(path, "xl/worksheets/sheet1.xml").contains("<cols>"));

    connection.reset();
    TestData::MakeRecordDatabase();
    connection = openRegister();
    const CsvImport::Source source = XlsxImport::Read(path);
    CsvImport::Import import(*connection, false, true);
    QCOMPARE(describe(import.Check(source)), QStringList());
    // Values exported as text come back with no NumberCell warning, leading zeros kept.
    QVERIFY(import.Warnings().isEmpty());
    import.Write();
    QCOMPARE(registerText(*connection), before);

    // A value holding the character the engine joins a row's values with is read again on its own, in its column.
    connection->Exec(QStringLiteral("UPDATE Kelvo SET \"姓名\" = ? WHERE \"車牌號碼\" = 'ONLY-1'"),
                     {QStringLiteral("陳\x1f明")});
    XlsxExport::Write(*connection, path);
    // U+001F is written into the sheet as _x001F_. The empty permit and identity cells before it
    // are styled empty cells, so the name stays in its own column.
    QVERIFY(
        part(path, "xl/worksheets/sheet1.xml")
            .contains("<t>ONLY-1</t></is></c><c s=\"2\"/><c s=\"2\"/><c s=\"2\" t=\"inlineStr\"><is><t>陳_x001F_明<"));

    // A stop leaves no file.
    QVERIFY_THROWS_EXCEPTION(Operation::Stopped, XlsxExport::Write(*connection, dir.filePath("stopped.xlsx"),
                                                                   [](qint64, qint64) { return false; }));
    // The stopped export left no stopped.xlsx.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.xlsx"});
}

void TestCsv::exportMasksIdentityNumbers_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::addColumn<bool>("whole");
    QTest::newRow("CSV") << false << false;
    QTest::newRow("CSV, full") << false << true;
    QTest::newRow("workbook") << true << false;
    QTest::newRow("workbook, full") << true << true;
}

// Identity numbers leave the register masked unless a full export is asked for, on the rows the engine joins and
// on those read again (a comma in a plate); the trail says which it was. The
// masked file imported back over its register leaves the stored numbers whole and updates the rest.
void TestCsv::exportMasksIdentityNumbers()
{
    QFETCH(bool, workbook);
    QFETCH(bool, whole);
    // A comma in B,2's plate, C12 as a short identity number, and D-4 with none.
    TestData::MakeRecordDatabase({{"A-1", "P1", "A123456789", "王小明", {}, {}, {}, {}, "0912345678"},
                                  {"B,2", "P2", "B223456789", "林美玲"},
                                  {"C-3", "P3", "C12", "陳明"},
                                  {"D-4", "P4", {}, "張三"}});
    auto connection = openRegister();
    Audit::CreateMissing(*connection);
    const QStringList before = registerText(*connection);
    QTemporaryDir dir;
    const QString path = dir.filePath(workbook ? "out.xlsx" : "out.csv");
    // Four records are exported either way; whole asks for full identity numbers.
    QCOMPARE(workbook ? XlsxExport::Write(*connection, path, {}, whole)
                      : CsvExport::WriteFile(*connection, path, Csv::Encoding::Utf8, {}, whole),
             qint64(4));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text =
        QString::fromUtf8(workbook ? part(path, QStringLiteral("xl/worksheets/sheet1.xml")) : file.readAll());
    for (const QString& id : QStringList{"A123456789", "B223456789"})
        QCOMPARE(text.contains(id), whole);
    // A masked number keeps its first six characters and the rest become ****, so A123456789 goes
    // out as A12345****.
    for (const QString& masked : QStringList{"A12345****", "B22345****"})
        QCOMPARE(text.contains(masked), !whole);
    // C12, as its own cell or between commas, appears only in a full export; masked, it is not
    // written as it is.
    const QString shortId = workbook ? QStringLiteral("<t>C12</t>") : QStringLiteral(",C12,");
    QCOMPARE(text.contains(shortId), whole);
    QVERIFY2(text.contains("0912345678"), "a telephone goes out whole");

    // Only 匯出 entries: the detail records the format, the record count, the file and whether the
    // export was full.
    const std::vector<Audit::Entry> entries = Audit::List(*connection, {{}, {}, {}, "匯出", {}, 0, 0});
    QCOMPARE(entries.size(), size_t(1));
    QCOMPARE(QJsonDocument::fromJson(entries.front().detail.toUtf8()).object(),
             (QJsonObject{{"what", workbook ? "xlsx" : "csv"}, {"records", 4}, {"file", path}, {"full", whole}}));

    // Over the register it came from, with the names changed since: the names come back, the numbers stay.
    connection->Exec(QStringLiteral("UPDATE Kelvo SET \"姓名\" = 'x'"));
    // Reads the exported file again for each import, as a workbook or as CSV.
    const auto source = [&] { return workbook ? XlsxImport::Read(path) : CsvImport::Read(path, std::nullopt); };
    {
        CsvImport::Import import(*connection, true, true);
        QCOMPARE(describe(import.Check(source())), QStringList());
        import.Write();
    }
    // The names come back from the file and the masked numbers leave the stored ones whole, so the
    // text equals the original.
    QCOMPARE(registerText(*connection), before);

    // Into an empty register, a masked number is none.
    connection.reset();
    TestData::MakeRecordDatabase();
    connection = openRegister();
    {
        CsvImport::Import import(*connection, false, true);
        QCOMPARE(describe(import.Check(source())), QStringList());
        import.Write();
    }
    QStringList ids = TestData::StoredColumn(Schema::IdentityField);
    ids.replaceInStrings(QStringLiteral("<null>"), QString()); // an empty cell is a null in a workbook
    // A full file stores the numbers, with D-4's empty; a masked file stores none.
    QCOMPARE(ids, whole ? (QStringList{"A123456789", "B223456789", "C12", ""}) : (QStringList{"", "", "", ""}));
}

void TestCsv::failedExportRecordsNothing_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::addColumn<bool>("stopped"); // else written into a folder that is not there
    QTest::newRow("CSV, no folder") << false << false;
    QTest::newRow("CSV, stopped") << false << true;
    QTest::newRow("workbook, no folder") << true << false;
    QTest::newRow("workbook, stopped") << true << true;
}

void TestCsv::failedExportRecordsNothing()
{
    QFETCH(bool, workbook);
    QFETCH(bool, stopped);
    TestData::MakeRecordDatabase({{"A-1", "P1", "A123456789"}});
    const auto connection = openRegister();
    Audit::CreateMissing(*connection);
    const size_t entries = Audit::List(*connection, {}).size();
    QTemporaryDir dir;
    // out in the temporary folder, or out in a missing subfolder so that opening the file fails.
    const QString path = dir.filePath(stopped ? "out" : "missing/out");
    const Operation::Progress stop = [](qint64, qint64) { return false; };
    // A default Progress in the missing-folder cases, so that the failure comes from the folder
    // alone.
    const Operation::Progress progress = stopped ? stop : Operation::Progress();
    bool thrown = false;
    try {
        if (workbook)
            XlsxExport::Write(*connection, path, progress, true);
        else
            CsvExport::WriteFile(*connection, path, Csv::Encoding::Utf8, progress, true);
    } catch (const std::exception&) {
        thrown = true;
    }
    QVERIFY(thrown);
    // The failed export leaves no file and adds no trail entry.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(Audit::List(*connection, {}).size(), entries);
}

// A spreadsheet's own workbook: shared strings with runs and phonetic guides, inline strings, a formula's result,
// number cells, a row left out and a row of empty cells.
void TestCsv::workbookImport()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.xlsx"));
    const QByteArray main("xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"");
    // The sheet is reached through relationship rId7 with an absolute target, and the shared
    // strings through a part named strings.xml instead of sharedStrings.xml. String 2's two runs
    // join as AB-12, and its phonetic guide is dropped.
    writeWorkbook(
        path,
        {{"xl/workbook.xml", "<workbook " + main +
                                 " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                 "<sheets><sheet name=\"甲\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId2\" Type=\"http://x/sharedStrings\" Target=\"strings.xml\"/>"
          "<Relationship Id=\"rId7\" Type=\"http://x/worksheet\" Target=\"/xl/worksheets/first.xml\"/>"
          "</Relationships>"},
         {"xl/strings.xml", "<sst " + main +
                                "><si><t>車牌號碼</t></si><si><t>學號</t></si>"
                                "<si><r><t>AB-</t></r><r><t>12</t></r><rPh><t>ㄅ</t></rPh></si></sst>"},
         {"xl/worksheets/first.xml",
          "<worksheet " + main +
              "><sheetData>"
              "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>姓名</t></is></c>"
              "<c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>聯絡電話（手機）</t></is></c></row>"
              "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>王堃</t></is></c>"
              "<c r=\"C2\"><v>12345</v></c><c r=\"D2\" t=\"n\"><v>912345678</v></c></row>"
              "<row r=\"4\"><c r=\"A4\" t=\"str\"><f>CONCAT(\"CD-\",3)</f><v>CD-3</v></c>"
              "<c r=\"B4\" t=\"inlineStr\"><is><t>'=A1</t></is></c><c r=\"D4\"><v>7</v></c></row>"
              "<row r=\"5\"><c r=\"B5\" t=\"inlineStr\"><is><t> </t></is></c></row>"
              "<row r=\"6\"><c r=\"C6\" t=\"inlineStr\"><is><t>0012</t></is></c><c r=\"A6\" t=\"inlineStr\">"
              "<is><t>EF-5</t></is></c></row>"
              "</sheetData></worksheet>"}});
    const auto connection = openRegister();
    const QStringList before = registerText(*connection);
    CsvImport::Import import(*connection, false, true);
    QCOMPARE(describe(import.Check(XlsxImport::Read(path))), QStringList());
    // Number cells are taken as their digits, with a warning for each: C2 has no type, D2 is t="n"
    // and D4 is untyped. The full-width header matches the field named 聯絡電話 (手機).
    QCOMPARE(describe(import.Warnings()),
             QStringList({"NumberCell 2 學號 12345", "NumberCell 2 聯絡電話 (手機) 912345678",
                          "NumberCell 4 聯絡電話 (手機) 7"}));
    // Row 5 holds only a space and is skipped; row 3 is absent and is not counted.
    QCOMPARE(import.Skipped(), 1);
    import.Write();
    // Row 4's formula gives its cached value CD-3, and its '=A1 keeps the apostrophe as the cell's
    // own text. Row 6's cells, listed C before A, land by their references.
    QCOMPARE(registerText(*connection),
             before + QStringList({"AB-12|||王堃|||12345||912345678||", "CD-3|||'=A1|||||7||", "EF-5||||||0012||||"}));

    try {
        XlsxImport::Read(dir.filePath("missing.xlsx"));
        QFAIL("read a missing workbook");
    } catch (const XlsxImport::Error& e) {
        // A workbook that is not there gives Unreadable.
        QCOMPARE(e.What(), XlsxImport::Fault::Unreadable);
    }
    // Rewrites the path as a workbook whose only part names no sheet.
    writeWorkbook(path, {{"xl/workbook.xml", "<workbook/>"}});
    try {
        XlsxImport::Read(path);
        QFAIL("read a workbook without a sheet");
    } catch (const XlsxImport::Error& e) {
        QCOMPARE(e.What(), XlsxImport::Fault::NotWorkbook);
    }
}

// A file of one endless line, or a workbook with one endless cell, is read no further than the value that is too
// long: a few kilobytes of an 8 MB file, never all of it.
void TestCsv::oversizedValuesAreNotReadWhole_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::addColumn<QByteArray>("filler");
    QTest::newRow("CSV line") << false << QByteArray("x");
    QTest::newRow("CSV line of quotes") << false << QByteArray("\"");
    QTest::newRow("workbook cell") << true << QByteArray("x");
    QTest::newRow("workbook cell of entities") << true << QByteArray("&amp;");
}

void TestCsv::oversizedValuesAreNotReadWhole()
{
    QFETCH(bool, workbook);
    QFETCH(QByteArray, filler);
    // 8 MiB of filler, reserved ahead so that the loop does not regrow the buffer.
    constexpr qsizetype kSize = 8 << 20;
    QByteArray endless;
    endless.reserve(kSize + 16);
    while (endless.size() < kSize)
        endless += filler;
    QTemporaryDir dir;
    const QString path = dir.filePath(workbook ? QStringLiteral("in.xlsx") : QStringLiteral("in.csv"));
    const QString limit = QString::number(Csv::LongestValue());
    if (!workbook) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A quoted value running for 8 MiB, followed by a line whose \x01 would be reported if the
        // reading went on.
        file.write("車牌號碼,姓名\r\nA-1,\"" + endless + "\"\r\nA-2,\x01\r\n");
        file.close();
        const CsvImport::Source source = CsvImport::Read(path, std::nullopt);
        // end is under 1 MiB, so the file was not read through.
        QVERIFY2(source.end >= 0 && source.end < (1 << 20), qPrintable(QString::number(source.end)));
        const auto connection = openRegister();
        CsvImport::Import import(*connection, false, false);
        // The overlong quoted value gives LongValue with the limit, whether the filler is letters
        // or quotes.
        QCOMPARE(describe(import.Check(source)), QStringList{"LongValue 2 姓名 " + limit});
        return;
    }
    const QByteArray main("xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"");
    writeWorkbook(
        path,
        {{"xl/workbook.xml", "<workbook " + main +
                                 " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                 "relationships\"><sheets><sheet r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", "<worksheet " + main + "><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>" +
                                          endless + "</t></is></c></row></sheetData></worksheet>"}});
    try {
        XlsxImport::Read(path);
        QFAIL("the workbook was read");
    } catch (const XlsxImport::Error& e) {
        QCOMPARE(int(e.What()), int(XlsxImport::Fault::LongValue));
        // The fault names the file and the limit.
        QCOMPARE(e.Values(), (QStringList{path, limit}));
    }
}

namespace {

// A workbook of one sheet, its rows and shared strings given, and any part replaced.
void writeCrafted(const QString& path, const QByteArray& rows, const QByteArray& strings,
                  const QList<std::pair<QString, QByteArray>>& replaced)
{
    const QByteArray main("xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"");
    QList<std::pair<QString, QByteArray>> parts{
        {"xl/workbook.xml", "<workbook " + main +
                                " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                "relationships\"><sheets><sheet r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst " + main + ">" + strings + "</sst>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet " + main +
             "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>車牌號碼</t></is></c></row>" + rows +
             "</sheetData></worksheet>"}};
    // Each replacement swaps a part's bytes by name; a name that matches none of the four parts is
    // ignored.
    for (const auto& [name, bytes] : replaced) {
        for (auto& part : parts) {
            if (part.first == name)
                part.second = bytes;
        }
    }
    writeWorkbook(path, parts);
}

QByteArray repeated(const QByteArray& piece, qint64 times)
{
    QByteArray bytes;
    // Reserved for the whole result, since a test may ask for many thousands of copies.
    bytes.reserve(piece.size() * times);
    for (qint64 i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

} // namespace

// What a workbook may claim is bounded: each refused with what it names, before anything is written; the last row
// and column a sheet has are taken.
void TestCsv::workbookLimits_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QByteArray>("strings");
    QTest::addColumn<QString>("part"); // replaced by `bytes`, when named
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("fault");          // -1: read, and the rows imported
    QTest::addColumn<QStringList>("values"); // after the path
    // A row with no row number and one inline-string cell at the given reference.
    const auto cell = [](const char* reference) {
        return "<row><c r=\"" + QByteArray(reference) + "\" t=\"inlineStr\"><is><t>A-1</t></is></c></row>";
    };
    const int column = int(XlsxImport::Fault::PastLastColumn), row = int(XlsxImport::Fault::PastLastRow);
    // Letters that overflowed an int, one of them into a negative column that passed the check.
    for (const char* reference : {"XFE2", "MWLQKWU2", "MWLQKSZ2", "ZZZZZZZZZZZZZZ2"})
        QTest::newRow(reference) << cell(reference) << QByteArray() << QString() << QByteArray() << column
                                 << QStringList{reference, "XFD"};
    // LastColumn cells without references fill A to XFD; the one after falls at XFE and is named
    // XFE2, on row 2.
    QTest::newRow("cells past XFD without references")
        << "<row r=\"2\">" + repeated("<c/>", XlsxImport::LastColumn) + "<c/></row>" << QByteArray() << QString()
        << QByteArray() << column << QStringList{"XFE2", "XFD"};
    // 1048576 is the last row a sheet has; one more is refused, naming the row and the last.
    QTest::newRow("row past the last") << QByteArray("<row r=\"1048577\"><c/></row>") << QByteArray() << QString()
                                       << QByteArray() << row << QStringList{"1048577", "1048576"};
    QTest::newRow("row a billion") << QByteArray("<row r=\"1000000000\"/>") << QByteArray() << QString() << QByteArray()
                                   << row << QStringList{"1000000000", "1048576"};
    // A row number too long for any integer is refused the same way and named as written.
    QTest::newRow("row of too many digits")
        << QByteArray("<row r=\"99999999999999999999999\"/>") << QByteArray() << QString() << QByteArray() << row
        << QStringList{"99999999999999999999999", "1048576"};
    // A cell's reference past the last row is refused even though its row has no number.
    QTest::newRow("cell's row past the last")
        << cell("A1048577") << QByteArray() << QString() << QByteArray() << row << QStringList{"A1048577", "1048576"};
    // The last row and column are a sheet's own: read, and the row's plate imported.
    QTest::newRow("last row and column") << QByteArray("<row r=\"1048576\"><c r=\"A1048576\" t=\"s\"><v>0</v></c>"
                                                       "<c r=\"XFD1048576\"/></row>")
                                         << QByteArray("<si><t>LAST-1</t></si>") << QString() << QByteArray() << -1
                                         << QStringList();
    // Each <a/> is four bytes, so LargestPart / 4 of them make about LargestPart bytes, and the
    // workbook tags around them push the part past the limit.
    QTest::newRow("part too large") << QByteArray() << QByteArray() << "xl/workbook.xml"
                                    << "<workbook>" + repeated("<a/>", XlsxImport::LargestPart / 4) + "</workbook>"
                                    << int(XlsxImport::Fault::LargePart)
                                    << QStringList{"xl/workbook.xml", QString::number(XlsxImport::LargestPart)};
    // One string more than MostStrings, each of them empty.
    QTest::newRow("too many shared strings")
        << QByteArray() << repeated("<si/>", XlsxImport::MostStrings + 1) << QString() << QByteArray()
        << int(XlsxImport::Fault::ManyStrings) << QStringList{QString::number(XlsxImport::MostStrings)};
    // Each string counts for what a field could take, and no more: a longer one costs no more.
    const QByteArray string = "<si><t>" + QString(Csv::LongestValue() / 3, QChar(0x738B)).toUtf8() + "</t></si>";
    const qint64 each = (Csv::LongestValue() / 3) * 3;
    // One string more than LongestStrings / each brings the total past LongestStrings.
    QTest::newRow("shared strings too long")
        << QByteArray() << repeated(string, XlsxImport::LongestStrings / each + 1) << QString() << QByteArray()
        << int(XlsxImport::Fault::LongStrings) << QStringList{QString::number(XlsxImport::LongestStrings)};
    // Entities declared in a document type multiply a small part: none is read.
    QTest::newRow("document type in strings")
        << QByteArray() << QByteArray() << "xl/sharedStrings.xml"
        << QByteArray("<!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                      "<sst><si><t>&b;&b;&b;&b;</t></si></sst>")
        << int(XlsxImport::Fault::Doctype) << QStringList{"xl/sharedStrings.xml"};
    // A DOCTYPE that refers to an outside definition is refused as well, although it declares no
    // entity.
    QTest::newRow("document type in the sheet")
        << QByteArray() << QByteArray() << "xl/worksheets/sheet1.xml"
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE worksheet SYSTEM \"x.dtd\"><worksheet/>")
        << int(XlsxImport::Fault::Doctype) << QStringList{"xl/worksheets/sheet1.xml"};
}

void TestCsv::workbookLimits()
{
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, strings);
    QFETCH(QString, part);
    QFETCH(QByteArray, bytes);
    QFETCH(int, fault);
    QFETCH(QStringList, values);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crafted.xlsx"));
    QList<std::pair<QString, QByteArray>> replaced;
    if (!part.isEmpty())
        replaced.append({part, bytes});
    writeCrafted(path, rows, strings, replaced);
    const auto connection = openRegister();
    const QStringList before = registerText(*connection);
    try {
        // The import is built inside the try, so a read fault skips Write and the register is
        // compared in the catch.
        CsvImport::Import import(*connection, false, true);
        QCOMPARE(describe(import.Check(XlsxImport::Read(path))), QStringList());
        import.Write();
        // Reaching this point means the workbook was read; only the row marked -1 expects that.
        QCOMPARE(fault, -1);
        QCOMPARE(registerText(*connection), before + QStringList{"LAST-1||||||||||"});
    } catch (const XlsxImport::Error& e) {
        QCOMPARE(int(e.What()), fault);
        QCOMPARE(e.Values(), QStringList{path} + values);
        // A refused workbook leaves the register as it was.
        QCOMPARE(registerText(*connection), before);
    }
}

// A Big5 file of many pieces: characters and values across the pieces' edges are read whole.
void TestCsv::largeFileReadInPieces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    QString text = QStringLiteral("車牌號碼,姓名,住址\r\n");
    QStringList added;
    for (int i = 0; i < 6000; ++i) {
        // Names of one to seven 志 move where each two-byte character falls, so some fall across a
        // piece's edge.
        const QString name = QStringLiteral("陳%1").arg(QString(i % 7 + 1, QChar(0x5FD7)));
        // The address is quoted because it holds a comma, so quoted values also cross the pieces'
        // edges.
        const QString address = QStringLiteral("\"臺北市, %1號\"").arg(i);
        text += QStringLiteral("B-%1,%2,%3\r\n").arg(i).arg(name, address);
        added.append(QStringLiteral("B-%1|||%2||||臺北市, %3號|||").arg(i).arg(name).arg(i));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = ::big5(text);
    // More than three times 64 KiB of Big5 bytes.
    QVERIFY(bytes.size() > 3 * (1 << 16));
    file.write(bytes);
    file.close();
    const CsvImport::Source source = CsvImport::Read(path, std::nullopt);
    QCOMPARE(source.encoding, Csv::Encoding::Big5);
    QVERIFY(!source.neither);
    const auto connection = openRegister();
    const QStringList before = registerText(*connection);
    CsvImport::Import import(*connection, false, true);
    QCOMPARE(describe(import.Check(source)), QStringList());
    // All 6000 rows are counted: none was lost or split at an edge.
    QCOMPARE(import.Rows(), 6000);
    import.Write();
    QCOMPARE(registerText(*connection), before + added);
}

// Write reads the file again: one that is no longer what was checked writes nothing.
void TestCsv::fileChangedBeforeWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.csv"));
    const auto save = [&](const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const QByteArray checked("車牌號碼,姓名\r\nC-1,甲\r\nC-2,乙\r\n");
    // Four changes made after the check: a value changed, a row added that would conflict with
    // OLD-1, a row removed, and a row that would fail the check.
    for (const QByteArray& now :
         {QByteArray("車牌號碼,姓名\r\nC-1,甲\r\nC-2,丙\r\n"),
          QByteArray("車牌號碼,姓名\r\nC-1,甲\r\nC-2,乙\r\nOLD-1,丁\r\n"), QByteArray("車牌號碼,姓名\r\nC-1,甲\r\n"),
          QByteArray("車牌號碼,姓名\r\nC-1,\x01\r\n")}) {
        // The checked bytes are written back before each case, so every case starts from the same
        // file.
        save(checked);
        const auto connection = openRegister();
        const QStringList before = registerText(*connection);
        CsvImport::Import import(*connection, false, true);
        QCOMPARE(describe(import.Check(CsvImport::Read(path, std::nullopt))), QStringList());
        save(now);
        try {
            import.Write();
            QFAIL("wrote a file other than the one checked");
        } catch (const CsvImport::Error& e) {
            // Changed names only the file's path.
            QCOMPARE(e.What(), CsvImport::Fault::Changed);
            QCOMPARE(e.Values(), QStringList{path});
        }
        QCOMPARE(registerText(*connection), before);
    }
}

// Problems past those kept are counted, in their order: the rows' first, then the conflicts.
void TestCsv::problemsPastTheKeptAreCounted()
{
    QByteArray file("車牌號碼,姓名\r\n");
    for (int i = 0; i < 700; ++i)
        file += QStringLiteral("E-%1,\x01\r\nOLD-1,%1\r\n").arg(i).toUtf8();
    const auto connection = openRegister();
    CsvImport::Import import(*connection, false, false);
    const QList<CsvImport::Problem>& problems = import.Check(CsvImport::Detect(file, std::nullopt));
    // 700 Control problems, one InRegister and 699 OnLineAbove make 1400 in all.
    QCOMPARE(import.ProblemCount(), 1400);
    QCOMPARE(problems.size(), CsvImport::KeptProblems);
    QCOMPARE(describe({problems[699], problems[700], problems.last()}),
             (QStringList{"Control 1400 姓名 1", "InRegister 3 車牌號碼 OLD-1,OLD-1",
                          "OnLineAbove 601 車牌號碼 OLD-1,599"}));
}

// Runs every slot without a GUI application; the .moc include supplies the Q_OBJECT code for the
// class declared in this file.
QTEST_GUILESS_MAIN(TestCsv)
#include "TestCsv.moc"
