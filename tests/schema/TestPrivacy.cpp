// The one masking rule of private fields: what stays, what is hidden, and that an import can tell a masked value.
#include "schema/Privacy.h"

#include <QTest>

class TestPrivacy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // After trimming, an id longer than four characters keeps all but its last four, which become
    // asterisks; four or fewer become four asterisks whole, and a blank gives empty.
    void maskedId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("masked");
        QTest::newRow("a resident's") << "A123456789"
                                      << "A12345****";
        QTest::newRow("a resident permit's") << "AB12345678"
                                             << "AB1234****";
        QTest::newRow("spaces around") << "  A123456789 "
                                       << "A12345****";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only spaces") << "   "
                                     << "";
        QTest::newRow("five characters") << "12345"
                                         << "1****";
        QTest::newRow("four, hidden whole") << "1234"
                                            << "****";
        QTest::newRow("shorter, hidden whole") << "A1"
                                               << "****";
        QTest::newRow("masked already") << "A12345****"
                                        << "A12345****";
        // A character outside the BMP is one character, never half of one.
        QTest::newRow("beyond the BMP") << QString::fromUtf8("A12345678\xF0\xA0\x80\x80") << "A12345****";
        QTest::newRow("full-width") << "Ａ１２３４５６７８９"
                                    << "Ａ１２３４５****";
    }
    void maskedId()
    {
        QFETCH(QString, id);
        QFETCH(QString, masked);
        QCOMPARE(Privacy::MaskedId(id), masked);
        // Every non-empty mask must be recognised by IsMasked, so an import can tell it from a
        // real id; an empty result is not.
        QCOMPARE(Privacy::IsMasked(Privacy::MaskedId(id)), !masked.isEmpty());
    }

    // Only digits count: the last four digits, full-width ones too, become asterisks in place
    // while separators and other text stay; with fewer than four digits all of them go, and a
    // value with no digit becomes four asterisks.
    void maskedPhone_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("masked");
        QTest::newRow("mobile") << "0912345678"
                                << "091234****";
        QTest::newRow("mobile with dashes") << "0912-345-678"
                                            << "0912-34*-***";
        QTest::newRow("home with area code") << "(02)2345-6789"
                                             << "(02)2345-****";
        QTest::newRow("extension") << "02-2345-6789#12"
                                   << "02-2345-67**#**";
        QTest::newRow("full-width digits") << "０９１２３４５６７８"
                                           << "０９１２３４****";
        QTest::newRow("three digits, all hidden") << "分機 123"
                                                  << "分機 ***";
        QTest::newRow("no digit at all") << "無電話"
                                         << "****";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("spaces around") << " 0912345678  "
                                       << "091234****";
    }
    void maskedPhone()
    {
        QFETCH(QString, phone);
        QFETCH(QString, masked);
        QCOMPARE(Privacy::MaskedPhone(phone), masked);
    }

    // Only a value ending in four asterisks counts: three, or asterisks in the middle, do not, and
    // neither does empty.
    void isMasked_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("masked");
        QTest::newRow("whole") << "A123456789" << false;
        QTest::newRow("masked") << "A12345****" << true;
        QTest::newRow("three marks") << "A123456***" << false;
        QTest::newRow("marks inside") << "A1****6789" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isMasked()
    {
        QFETCH(QString, value);
        QFETCH(bool, masked);
        QCOMPARE(Privacy::IsMasked(value), masked);
    }
};

QTEST_APPLESS_MAIN(TestPrivacy)
#include "TestPrivacy.moc"
