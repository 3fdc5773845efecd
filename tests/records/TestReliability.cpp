// Bad register files at start-up and oversized photos: the errors of the record set, no crash, and the file
// left exactly as it was.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "controls/DBImage.h"
#include "desktop/DataFolder.h"
#include "records/Unit2.h"
#include "ui_Form2.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTest>

namespace {

QByteArray fileBytes()
{
    QFile file(DataFolder::RecordDatabase());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QByteArray& bytes)
{
    QFile file(DataFolder::RecordDatabase());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestReliability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
            << "kind" << QStringList{"error: ADOTable1: Type mismatch for field '學號', expecting: WideString actual: Float."};
    }
    void badFileAtStartUp()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, errors);
        TestData::FreshDataFolder();
        if (kind == "junk") {
            QByteArray junk(8192, '\0');
            for (int i = 0; i < junk.size(); ++i)
                junk[i] = static_cast<char>((i * 7919) % 251);
            writeFile(junk);
        } else if (kind == "empty") {
            writeFile({});
        } else {
            std::vector<std::vector<QVariant>> rows;
            for (int i = 0; i < 2000; ++i)
                rows.push_back({QStringLiteral("P-%1").arg(i), {}, {}, QStringLiteral("名%1").arg(i)});
            TestData::MakeRecordDatabase(rows);
            // A column in an index cannot be dropped.
            if (kind != "truncated")
                TestData::ExecOnRecords({"DROP INDEX IF EXISTS KelvoGroup", "DROP INDEX IF EXISTS KelvoClass"});
            if (kind == "truncated")
                writeFile(fileBytes().left(fileBytes().size() / 2));
            else if (kind == "nofield")
                TestData::ExecOnRecords({"ALTER TABLE Kelvo DROP COLUMN \"班級\""});
            else
                TestData::ExecOnRecords({"ALTER TABLE Kelvo DROP COLUMN \"學號\"",
                                         "ALTER TABLE Kelvo ADD COLUMN \"學號\" REAL"});
        }
        const QByteArray before = fileBytes();
        {
            ScriptedDialogs dialogs;
            TForm2 form(dialogs);
            QCOMPARE(dialogs.Take(), errors);
            QTest::mouseClick(form.ui->BitBtn5, Qt::LeftButton); // the window still answers
            QCOMPARE(dialogs.Take().size(), 1);
        }
        QCOMPARE(fileBytes(), before);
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
            QImage image(4096, 4096, QImage::Format_RGB888);
            image.fill(Qt::darkCyan);
            QBuffer buffer(&photo);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "BMP"));
        } else {
            photo = QByteArray(50 * 1024 * 1024, 'B');
        }
        QVERIFY(photo.size() > 48 * 1024 * 1024);
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase({{"A"}, {"B", {}, {}, {}, {}, {}, {}, {}, {}, {}, photo}});
        ScriptedDialogs dialogs;
        TForm2 form(dialogs);
        QTest::mouseClick(form.ui->BitBtn3, Qt::LeftButton);
        if (bitmap) {
            QCOMPARE(dialogs.Lines(), QStringList{});
            QCOMPARE(form.ui->DBImage1->Picture().size(), QSize(4096, 4096));
        } else {
            QCOMPARE(dialogs.Lines(), QStringList{"error: Bitmap image is not valid."});
            QVERIFY(form.ui->DBImage1->Picture().isNull());
        }
    }
};

QTEST_MAIN(TestReliability)
#include "TestReliability.moc"
