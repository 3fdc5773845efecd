/*
 * Checks desktop helpers with Qt Test: the window title taken from an executable path, the program
 * style's tool-bar extension arrows against the platform style's, the closing dot given to error
 * text, the boundary that shows an exception and lets the program go on, and the line breaks of
 * dialog text. Boundary::Run is driven with ScriptedDialogs, whose Lines() hold what was shown.
 */
#include "ScriptedDialogs.h"
#include "desktop/Application.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "desktop/ProgramStyle.h"

#include <QIcon>
#include <QProxyStyle>
#include <QTest>
#include <stdexcept>

class TestDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void title_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The title is the file name up to its first dot, its first letter as it stands and the
        // rest lower-cased: KELVO becomes Kelvo, kELVO becomes kelvo.
        QTest::newRow("plain") << "/usr/bin/Kelvo"
                               << "Kelvo";
        QTest::newRow("upper case after the first") << "/opt/KELVO"
                                                    << "Kelvo";
        QTest::newRow("cut at the first dot") << "/x/Kelvo.bin.old"
                                              << "Kelvo";
        QTest::newRow("lower first stays") << "kELVO"
                                           << "kelvo";
        // The name starts with a dot, so nothing is left before it.
        QTest::newRow("leading dot") << "/x/.hidden"
                                     << "";
    }
    void title()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(Application::TitleFromExecutable(path), title);
    }

    // The style reads the tool-bar extension arrows when they are first drawn; drawn, they are the platform's.
    void extensionArrowsAreThePlatformStyles_data()
    {
        QTest::addColumn<int>("arrow");
        QTest::newRow("horizontal") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
        QTest::newRow("vertical") << int(QStyle::SP_ToolBarVerticalExtensionButton);
    }
    void extensionArrowsAreThePlatformStyles()
    {
        QFETCH(int, arrow);
        const auto which = QStyle::StandardPixmap(arrow);
        ProgramStyle style;
        // A QProxyStyle without a base style draws as the application's style, giving the
        // platform's arrows to compare with.
        QProxyStyle platform;
        const QIcon icon = style.standardIcon(which);
        QVERIFY(!icon.isNull());
        // Compared as 16-pixel images.
        QCOMPARE(icon.pixmap(16).toImage(), platform.standardIcon(which).pixmap(16).toImage());
    }

    void errorText_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        // The rows fit a rule of code order: a quote and '!' come before '.' and get no dot,
        // digits and letters come after it and get one.
        QTest::newRow("letter gets a dot") << "ADOTable1: Field 'x' not found"
                                           << "ADOTable1: Field 'x' not found.";
        QTest::newRow("quote sorts before dot") << "in 'x'"
                                                << "in 'x'";
        QTest::newRow("digit sorts after dot") << "code 5"
                                               << "code 5.";
        QTest::newRow("dot kept") << "database is locked."
                                  << "database is locked.";
        QTest::newRow("bang sorts before dot") << "Stop!"
                                               << "Stop!";
        // Empty text stays empty, with no dot.
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorText()
    {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        QCOMPARE(Boundary::FormatErrorText(raw), shown);
    }

    void boundaryShowsAndContinues()
    {
        ScriptedDialogs dialogs;
        bool after = false;
        // A throw makes Run return false after showing the message with the error prefix and a
        // dot; the next Run still calls its function and returns true.
        QVERIFY(!Boundary::Run(dialogs, [] { throw std::runtime_error("Stream read error"); }));
        QVERIFY(Boundary::Run(dialogs, [&] { after = true; }));
        QVERIFY(after);
        QCOMPARE(dialogs.Lines(), QStringList{"error: Stream read error."});
    }

    void lineBreakIsNotAGlyph()
    {
        // \n\r, \r\n and a lone \r each become a single \n.
        QCOMPARE(QtDialogs::DisplayText(QStringLiteral("a\n\rb\r\nc\rd")), QStringLiteral("a\nb\nc\nd"));
    }
};

QTEST_MAIN(TestDesktop)
#include "TestDesktop.moc"
