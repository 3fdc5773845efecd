// The preview window over a document of our own: it paints only the pages in view, and prints and saves
// through the questions it asks, answered here without a modal dialog.
#include "../print/PdfTools.h"
#include "ScriptedDialogs.h"

#include "print/PagedDocument.h"
#include "records/PreviewWindow.h"
#include "schema/DataFolder.h"

#include <QAction>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A paged document whose pages only record that they were asked for. Every index passed to
// PaintPage is appended to the shared list, so a test can see exactly which pages the preview
// painted and in what order. The page whose index equals failAt throws a PrintError instead of
// drawing.
class NumberedDocument : public PagedDocument
{
public:
    // painted is not owned and must outlive the document; here it is the test's own member list.
    // The default failAt of -1 matches no index, so by default no page fails.
    explicit NumberedDocument(int pages, QList<int>* painted, int failAt = -1)
        : pages_(pages), painted_(painted), failAt_(failAt)
    {
    }
    QString Title() const override { return QStringLiteral("測試"); }
    int PageCount() override { return pages_; }
    void PaintPage(int index, QPainter& painter, const QRectF& page) override
    {
        // The index is recorded before the failure check, so a failing page still counts as
        // painted.
        painted_->append(index);
        if (index == failAt_)
            throw PrintError(QStringLiteral("disk I/O error"));
        MapPage(painter, page);
        painter.setFont(Ming(60));
        // The text is the one-based page number: index 2 draws 第3張. The PDF checks below find a
        // page by this text.
        DrawLine(painter, QRectF(100, 100, 1900, 100), QStringLiteral("第%1張").arg(index + 1), Qt::AlignLeft);
    }

private:
    int pages_;
    QList<int>* painted_;
    int failAt_;
};

// Answers the preview's file and print questions from fields the test sets beforehand, and records
// what it was asked.
class ScriptedPrompts : public PreviewPrompts
{
public:
    QString saveAs;       // the answer to the file dialog
    QString printTo;      // the PDF file the "printer" writes; empty: the print dialog is cancelled
    int from = 0, to = 0; // a page range chosen in the print dialog
    // Counts both kinds of question together, so a single SaveAction must leave it at exactly 1.
    int asked = 0;

    QString suggested; // what the file dialog was to show
    QString SaveFileName(QWidget*, const QString& proposed) override
    {
        ++asked;
        suggested = proposed;
        // savesAsPdf passes a null answer for its cancelled row and then expects no file to be
        // written.
        return saveAs;
    }
    bool SetUpPrinter(QWidget*, QPrinter& printer) override
    {
        ++asked;
        // With no output file set, returning false reports the print dialog as cancelled, and the
        // printer is left untouched.
        if (printTo.isEmpty())
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printTo);
        // from stays 0 unless a test sets it, and then the whole document prints. With from=2 and
        // to=3 the printer is limited to pages 2 to 3, which printsTheChosenPages expects as a
        // two-page PDF.
        if (from > 0) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(from, to);
        }
        return true;
    }
};

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT

    QTemporaryDir out;
    ScriptedDialogs dialogs;
    ScriptedPrompts prompts;
    QList<int> painted;
    std::unique_ptr<PreviewWindow> window;

    // Resets the painted list, the scripted dialogs and the prompts, then builds a fresh window
    // over a NumberedDocument and waits until it is on screen. prompts is assigned in place rather
    // than replaced, so the address handed to the window stays the same object.
    void open(int pages, int failAt = -1)
    {
        painted.clear();
        dialogs.Clear();
        prompts = ScriptedPrompts();
        window =
            std::make_unique<PreviewWindow>(std::make_unique<NumberedDocument>(pages, &painted, failAt),
                                            QStringLiteral("報表預覽"), QStringLiteral("x.pdf"), dialogs, &prompts);
        // The window is owned by the unique_ptr, so closing it must not also delete it.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // The name passed must match the object name of an action inside the window; the action is
    // looked up afresh on each call.
    void trigger(const char* action) { window->findChild<QAction*>(QString::fromLatin1(action))->trigger(); }

private Q_SLOTS:
    // cleanup runs after each test function, so every test starts with no window open.
    void cleanup() { window.reset(); }

    void paintsOnlyThePagesInView()
    {
        // 2500 pages: if every page were painted, painted would show it at once.
        open(2500);
        QTRY_VERIFY(!painted.isEmpty());
        QTest::qWait(50);
        // After the first paint settles, only indices 0 to 2 may have been painted. The message
        // reports how many paints were recorded.
        QVERIFY2(*std::max_element(painted.begin(), painted.end()) < 3, qPrintable(QString::number(painted.size())));
        // The page box is one-based, so 2000 there brings index 1999 into view.
        window->findChild<QSpinBox*>(QStringLiteral("PageBox"))->setValue(2000);
        QTRY_VERIFY(painted.contains(1999));
        QCOMPARE(window->View()->CurrentPage(), 1999);
        trigger("NextAction");
        QTRY_VERIFY(painted.contains(2000));
        // NextAction moves to index 2000, which the one-based page box shows as 2001.
        QCOMPARE(window->findChild<QSpinBox*>(QStringLiteral("PageBox"))->value(), 2001);
        // Fewer than 12 paints in all shows that the jump did not paint the pages in between.
        QVERIFY(painted.size() < 12);
        // Zooming paints the pages in view again, at the new size, and no others.
        painted.clear();
        trigger("ZoomInAction");
        QTRY_VERIFY(!painted.isEmpty());
        // After zooming at page 2001, only indices 1998 to 2003 are accepted: a few pages on
        // either side of the current one.
        for (int page : painted)
            QVERIFY(page >= 1998 && page <= 2003);
    }

    void savesAsPdf_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("written");
        QTest::newRow("named") << "a.pdf"
                               << "a.pdf";
        QTest::newRow("without suffix") << "b"
                                        << "b.pdf";
        QTest::newRow("cancelled") << ""
                                   << "";
    }

    void savesAsPdf()
    {
        QFETCH(QString, answer);
        QFETCH(QString, written);
        open(3);
        // The cancelled row leaves saveAs null. The other rows answer a path inside the temporary
        // folder.
        prompts.saveAs = answer.isEmpty() ? QString() : out.filePath(answer);
        trigger("SaveAction");
        // Exactly one question is asked, on cancel as well.
        QCOMPARE(prompts.asked, 1);
        if (written.isEmpty()) {
            // On cancel, nothing at all is written into the folder.
            QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
            return;
        }
        const QString path = out.filePath(written);
        // For the row answered "b", the file checked is b.pdf, so the window adds the suffix
        // itself.
        QCOMPARE(PdfTools::Pages(path), 3);
        // Page 3 of the PDF carries 第3張, so the pages were written out in order.
        QVERIFY(PdfTools::Text(path, 3).contains("第3張"));
        QVERIFY(dialogs.Lines().isEmpty());
        QFile::remove(path);
    }

    // On an account without a documents folder yet: the dialog is to start there, not in the working folder.
    void proposesTheDocumentsFolder()
    {
        QTemporaryDir home;
        // QStandardPaths reads both variables, so they are saved here to be put back afterwards.
        // The temporary home starts with no documents folder.
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
        open(1);
        trigger("SaveAction"); // cancelled
        // Read while the temporary home is still in force, before the environment is restored.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        // Putting back an empty value would leave the variable set but empty, so it is removed
        // instead.
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        QVERIFY2(documents.startsWith(home.path()), qPrintable(documents));
        QCOMPARE(prompts.suggested, QDir(documents).filePath("x.pdf"));
        // The folder must exist after a cancelled save, although the fresh home started empty.
        QVERIFY(QFileInfo(documents).isDir());
    }

    void printsTheChosenPages()
    {
        open(5);
        const QString path = out.filePath("printed.pdf");
        // printTo is still empty here, so the print dialog counts as cancelled.
        trigger("PrintAction"); // cancelled: nothing printed
        QVERIFY(!QFileInfo::exists(path));
        prompts.printTo = path;
        prompts.from = 2;
        prompts.to = 3;
        trigger("PrintAction");
        QCOMPARE(PdfTools::Pages(path), 2);
        // The range 2 to 3 comes out as PDF pages 1 and 2, carrying 第2張 and 第3張.
        QVERIFY(PdfTools::Text(path, 1).contains("第2張"));
        QVERIFY(PdfTools::Text(path, 2).contains("第3張"));
        QFile::remove(path);
    }

    // The print dialog's file is an output like any other: a file of the data folder is refused and left exactly as
    // it was, a link is never written through, and a PDF printed to a file is its owner's only.
    void printingToAFileIsAnOutput_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the register") << DataFolder::RecordDatabase() << "會蓋掉名冊或帳號";
        QTest::newRow("the accounts") << DataFolder::AccountDatabase() << "會蓋掉名冊或帳號";
        QTest::newRow("the manual") << DataFolder::HelpFile() << "會蓋掉名冊或帳號";
        QTest::newRow("through a dotted path") << DataFolder::Path() + "/../password/Kelvo.mdb"
                                               << "會蓋掉名冊或帳號";
        QTest::newRow("a link") << "link.pdf"
                                << "符號連結";
        QTest::newRow("a new file") << "new.pdf"
                                    << "";
    }

    void printingToAFileIsAnOutput()
    {
        QFETCH(QString, target);
        QFETCH(QString, refusal);
        QVERIFY(DataFolder::MakeFolder(DataFolder::Path()));
        QMap<QString, QByteArray> before;
        // Each data-folder file gets contents that include its own path, so the comparison below
        // proves that none of them was rewritten.
        for (const QString& path :
             {DataFolder::RecordDatabase(), DataFolder::AccountDatabase(), DataFolder::HelpFile()}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            before[path] = "SQLite format 3 " + path.toUtf8();
            file.write(before[path]);
        }
        const QString linked = out.filePath("linked.txt");
        // link.pdf is made to point at linked.txt, which never exists; any write through the link
        // would create it.
        if (target == "link.pdf") {
            QFile::remove(out.filePath(target));
            QVERIFY(QFile::link(linked, out.filePath(target)));
        }
        // Relative targets go into the temporary folder, while data-folder paths stay as they are.
        const QString path = QFileInfo(target).isRelative() ? out.filePath(target) : target;
        open(2);
        prompts.printTo = path;
        trigger("PrintAction");
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QFile file(it.key());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), it.value());
        }
        // A refused target gives exactly one box carrying the expected text, and the link's target
        // stays absent.
        if (!refusal.isEmpty()) {
            QCOMPARE(dialogs.Lines().size(), 1);
            QVERIFY2(dialogs.Lines().first().contains(refusal), qPrintable(dialogs.Lines().first()));
            QVERIFY(!QFileInfo::exists(linked));
            return;
        }
        QVERIFY(dialogs.Lines().isEmpty());
        QCOMPARE(PdfTools::Pages(path), 2);
        // Any permission bit beyond read and write for the owner fails the check, so group and
        // others get nothing.
        QCOMPARE(QFileInfo(path).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        QFile::remove(path);
    }

    void aPageThatFailsIsReportedOnce()
    {
        // failAt is 0, so the very first page throws as soon as it is shown.
        open(3, 0);
        QTRY_COMPARE(dialogs.Lines(), QStringList{"error: disk I/O error."});
        // A forced repaint paints page 0 again; it must not add a second box.
        window->View()->viewport()->repaint();
        QTest::qWait(20);
        QCOMPARE(dialogs.Lines().size(), 1);
        QVERIFY(window->isVisible());
        // Saving meets the same failure: an error box, and no file.
        prompts.saveAs = out.filePath("failed.pdf");
        trigger("SaveAction");
        QCOMPARE(dialogs.Lines().last(), QString("error: disk I/O error."));
        // A failed save leaves no file behind.
        QVERIFY(!QFileInfo::exists(prompts.saveAs));
    }
};

QTEST_MAIN(TestPreview)
#include "TestPreview.moc"
