// The About box and the two shell requests of the help menu.
#include "ScriptedDialogs.h"
#include "TestData.h"

#include "about/Unit3.h"
#include "desktop/Application.h"
#include "desktop/Shell.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "ui_AboutBox.h"
#include "ui_Form2.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <memory>

class TestAbout : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs;
    std::unique_ptr<TForm2> form;
    std::unique_ptr<TAboutBox> about;
    QStringList opened;

    int visibleAboutBoxes() const
    {
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            count += qobject_cast<TAboutBox*>(window) && window->isVisible();
        return count;
    }
    // Shows the record window modally, runs `whileShown` inside, then closes it.
    void showModal(const std::function<void()>& whileShown)
    {
        QTimer::singleShot(0, form.get(), [this, whileShown] {
            whileShown();
            form->close();
        });
        form->ShowModal();
    }

private Q_SLOTS:
    void init()
    {
        TestData::FreshDataFolder();
        TestData::MakeRecordDatabase({{"A-1"}, {"B-2"}});
        Application::SetHelpFile(DataFolder::HelpFile());
        dialogs.Clear();
        form = std::make_unique<TForm2>(dialogs);
        Form2 = form.get();
        about = std::make_unique<TAboutBox>(dialogs);
        AboutBox = about.get();
        opened.clear();
        Shell::SetOpener([this](const QString& target) { opened << target; });
    }
    void cleanup()
    {
        Shell::SetOpener({});
        AboutBox = nullptr;
        Form2 = nullptr;
        about.reset();
        form.reset();
    }

    void layout()
    {
        QCOMPARE(about->windowTitle(), QStringLiteral("About"));
        QCOMPARE(about->size(), QSize(320, 213));
        QCOMPARE(about->ui->OKButton->text(), QStringLiteral("OK"));
        QVERIFY(about->ui->OKButton->isDefault());
        QCOMPARE(about->ui->Label1->text(), QStringLiteral("技術支援網站："));
        QCOMPARE(about->ui->Label3->text(), TAboutBox::SupportAddress);
        QCOMPARE(about->font().pixelSize(), 11);
        QCOMPARE(about->ui->Label3->font().pixelSize(), 11);
        QVERIFY(about->ui->Label3->font().underline());
        QCOMPARE(about->ui->Label3->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(about->ui->Label2->text().startsWith(QStringLiteral("工作人員：")));
        QVERIFY(!about->ui->ProgramIcon->pixmap().isNull());
        QVERIFY(!about->isVisible());
        about->show(); // the address label sizes itself to its text when it is shown
        QVERIFY(about->ui->Label3->fontMetrics().horizontalAdvance(TAboutBox::SupportAddress) <=
                about->ui->Label3->width()); // the whole address shows
    }

    void aboutTwiceShowsOneBox()
    {
        showModal([this] {
            form->ui->A1->trigger();
            form->ui->A1->trigger();
            QCOMPARE(visibleAboutBoxes(), 1);
            QVERIFY(about->isEnabled()); // opened from the record window: it takes input alongside it
        });
    }

    void okClosesAndLeavesTheRecordWindow()
    {
        showModal([this] {
            form->ui->BitBtn3->click();
            form->ui->A1->trigger();
            QTest::mouseClick(about->ui->OKButton, Qt::LeftButton);
            QVERIFY(!about->isVisible());
            QVERIFY(form->isVisible());
            QCOMPARE(form->ui->DBEdit1->text(), QStringLiteral("B-2"));
        });
        QVERIFY(dialogs.Lines().isEmpty());
    }

    // Left open from an earlier showing, the About box is disabled while the record window is shown again.
    void leftOpenIsDisabledWhileTheRecordWindowIsShown()
    {
        showModal([this] { form->ui->A1->trigger(); });
        QVERIFY(about->isVisible());
        QVERIFY(about->isEnabled());
        bool disabledMeanwhile = false;
        showModal([&] {
            disabledMeanwhile = about->isVisible() && !about->isEnabled() && !about->close();
            form->ui->A1->trigger(); // only brings it to the front
        });
        QVERIFY(disabledMeanwhile);
        QVERIFY(about->isEnabled());
        QCOMPARE(visibleAboutBoxes(), 1);
    }

    void shellRequests()
    {
        form->ui->M1->trigger();
        QTest::mouseClick(about->ui->Label3, Qt::LeftButton);
        // A double-click as the window system delivers it (press, release, double-click, release): one more click.
        QLabel* address = about->ui->Label3;
        const QPointF at = address->rect().center();
        QTest::mousePress(address, Qt::LeftButton);
        QTest::mouseRelease(address, Qt::LeftButton);
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, address->mapToGlobal(at), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(address, &doubleClick);
        QTest::mouseRelease(address, Qt::LeftButton);
        QCOMPARE(opened, (QStringList{DataFolder::HelpFile(), TAboutBox::SupportAddress, TAboutBox::SupportAddress}));
        QVERIFY(DataFolder::HelpFile().endsWith(QStringLiteral("/password/Kelvo.html")));
    }

    // F1 opens the help file while a menu of the window is open, and nowhere else.
    void f1InAMenu()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTest::keyClick(form->ui->DBEdit1, Qt::Key_F1);
        QCOMPARE(opened, QStringList{});
        form->ui->F1->popup(form->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(form->ui->F1));
        QTest::keyClick(form->ui->F1, Qt::Key_F1);
        QCOMPARE(opened, QStringList{DataFolder::HelpFile()});
        form->ui->F1->close();
    }
};

QTEST_MAIN(TestAbout)
#include "TestAbout.moc"
