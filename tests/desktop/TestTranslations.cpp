// Under a Chinese locale Qt's own dialogs speak Chinese, and the boxes whose texts the window definitions fix keep
// them. Runs under LANG=zh_TW.UTF-8, set before the application reads the locale.
#include "desktop/Application.h"
#include "desktop/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// The texts of the buttons of the next box shown, which is then closed by its first button.
QStringList buttonsOfNextBox(const std::function<void()>& show)
{
    QStringList texts;
    QTimer::singleShot(0, [&texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons())
            texts.append(button->text());
        box->buttons().first()->click();
    });
    show();
    texts.sort();
    return texts;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QLocale().name(), QStringLiteral("zh_TW"));
        Application::InstallQtTranslations();
    }

    void qtDialogsSpeakChinese()
    {
        QVERIFY(QCoreApplication::translate("QFileDialog", "Look in:") != QStringLiteral("Look in:"));
        QVERIFY(QCoreApplication::translate("QPrintDialog", "Print") != QStringLiteral("Print"));
    }

    void fixedButtonsKeepTheirTexts_data()
    {
        QTest::addColumn<int>("box");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("message") << 0 << QStringList{"OK"};
        QTest::newRow("confirm") << 1 << QStringList{"No", "Yes"};
        QTest::newRow("error") << 2 << QStringList{"OK"};
        QTest::newRow("delete record") << 3 << QStringList{"Cancel", "OK"};
    }

    void fixedButtonsKeepTheirTexts()
    {
        QFETCH(int, box);
        QFETCH(QStringList, buttons);
        QtDialogs dialogs;
        const std::function<void()> shows[] = {[&] { dialogs.ShowMessage("x"); }, [&] { dialogs.Confirm("x"); },
                                               [&] { dialogs.ShowError("x"); }, [&] { dialogs.ConfirmDelete(); }};
        QCOMPARE(buttonsOfNextBox(shows[box]), buttons);
    }
};

int main(int argc, char* argv[])
{
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANGUAGE");
    qputenv("LANG", "zh_TW.UTF-8");
    QApplication application(argc, argv);
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestTranslations.moc"
