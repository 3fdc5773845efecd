/*
 * Qt Test cases for the sign-in window, the start-up folder and server-file checks, and the radio
 * group that lists the roles. Each case builds its own account database, usually through the
 * fixture's makeAccounts, and hands a ScriptedDialogs to the windows it constructs. That object
 * records every box and answers only the questions the case has queued. Take() returns the boxes
 * shown since its last call, so each assertion compares one exact run of boxes. Cases that depend
 * on a database server skip themselves or switch their expected text through TestData::OnServer().
 */
#include "SigninFixture.h"

#include "controls/RadioGroup.h"
#include "dataset/Connection.h"
#include "operations/Backup.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"
#include "signin/AccountStore.h"
#include "signin/FolderCheck.h"
#include "signin/Unit1.h"
#include "ui_Form2.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

QStringList accountRows()
{
    // A separate connection named "Check" reads the rows behind the windows' backs, so the
    // snapshot does not depend on the code under test.
    Connection connection(QStringLiteral("Check"));
    Store::UseAccounts(connection);
    connection.Open();
    // Rows are ordered by storage position: ctid on the server and rowid under SQLite. A
    // before/after comparison therefore catches changed, added, removed or reordered rows.
    QSqlQuery query = connection.Exec(QStringLiteral("SELECT Name, IDname, Password FROM Userinfo ORDER BY %1")
                                          .arg(TestData::OnServer() ? "ctid" : "rowid"));
    QStringList rows;
    while (query.next())
        rows << query.value(0).toString() + '|' + query.value(1).toString() + '|' + query.value(2).toString();
    return rows;
}

} // namespace

class TestSignin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init before every case and before every data row, so each starts from a freshly
    // emptied data folder.
    void init() { TestData::FreshDataFolder(); }

    // Trim drops spaces, tabs, line breaks and ASCII control characters at both ends. It keeps
    // them inside the text and keeps U+3000 and U+00A0 everywhere.
    void trim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("spaces and tabs") << " \t a b \t "
                                         << "a b";
        // The explicit length of 7 keeps the embedded \x00, which would otherwise end the literal
        // early. The literal is split after "\x01" because "\x01b" would be read as a single hex
        // escape.
        QTest::newRow("control characters") << QString::fromLatin1("\x01\x1f"
                                                                   "a\x01"
                                                                   "b\x00\x02",
                                                                   7)
                                            << "a\x01"
                                               "b";
        QTest::newRow("ideographic space stays") << "\u3000a\u3000"
                                                 << "\u3000a\u3000";
        QTest::newRow("no-break space stays") << "\u00a0a"
                                              << "\u00a0a";
        QTest::newRow("only blanks") << " \t\r\n"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(Schema::Trim(text), trimmed);
    }

    // The third rejection in a row shows Ended instead of a third rejection box and fires
    // terminate once. The first two fire nothing.
    void threeRejectionsInARowEndTheProgram()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        login.SignIn("boss", "wrong");
        login.SignIn("boss", "wrong");
        // Take returns only the boxes shown since the previous Take, so the second comparison sees
        // just the third attempt's box.
        QCOMPARE(dialogs.Take(), (QStringList{Rejected1, Rejected2}));
        QCOMPARE(login.terminate.count(), 0);

        login.SignIn("boss", "wrong");
        QCOMPARE(dialogs.Take(), QStringList{Ended});
        QCOMPARE(login.terminate.count(), 1);
    }

    // Rejection, rejection, acceptance, rejection, rejection gives Rejected1, Rejected2, accepted,
    // Rejected1, Rejected2. The acceptance resets the count, so the fifth attempt is not the third
    // in a row and ends nothing.
    void acceptedSignInStartsTheCountAgain()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        login.SignIn("viewer", "nope", 1);
        login.SignIn("viewer", "nope", 1);
        login.SignIn("viewer", "pw2", 1);
        login.SignIn("viewer", "nope", 1);
        login.SignIn("viewer", "nope", 1);
        QCOMPARE(dialogs.Take(), (QStringList{Rejected1, Rejected2, accepted("viewer"), Rejected1, Rejected2}));
        QCOMPARE(login.terminate.count(), 0);
    }

    // The typed account and password are trimmed as in trim_data and then compared exactly, letter
    // case included. A password made only of blanks trims to empty and so matches the guest row's
    // empty password. An empty password does not match viewer's "pw2".
    void typedValuesAreTrimmed_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        // The third argument of SignIn is 1 in every row of this case.
        QTest::newRow("exact") << "viewer"
                               << "pw2" << true;
        QTest::newRow("spaces around account") << "  viewer "
                                               << "pw2" << true;
        QTest::newRow("tabs around both") << "\tviewer\t"
                                          << "\t\tpw2\t" << true;
        QTest::newRow("control character") << "\x01viewer"
                                           << "pw2\x01" << true;
        QTest::newRow("space inside account") << "vie wer"
                                              << "pw2" << false;
        QTest::newRow("space inside password") << "viewer"
                                               << "pw 2" << false;
        QTest::newRow("ideographic space is no blank") << "\u3000viewer"
                                                       << "pw2" << false;
        QTest::newRow("letter case counts") << "Viewer"
                                            << "pw2" << false;
        QTest::newRow("password of another account") << "viewer"
                                                     << "pw1" << false;
        QTest::newRow("empty password stored") << "guest"
                                               << "" << true;
        QTest::newRow("blank password is empty") << "guest"
                                                 << " \t" << true;
        QTest::newRow("empty password typed") << "viewer"
                                              << "" << false;
    }
    void typedValuesAreTrimmed()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        login.SignIn(account, password, 1);
        // The message shows the account as typed.
        QCOMPARE(dialogs.Take(), QStringList{accepted ? ::accepted(account) : Rejected1});
        if (accepted) {
            // The account box keeps the raw text. For example, "  viewer " stays with its spaces
            // even though the trimmed value was accepted.
            QCOMPARE(login.edit1->text(), account);
            QCOMPARE(login.edit2->text(), QString()); // a viewer's, emptied as the lookup window closes
        }
    }

    // Each pair would change the meaning of a query if it were pasted into the SQL text. For
    // example, "boss'--" would comment out a password condition. Every row must end as a plain
    // first rejection.
    void sqlMetacharactersMatchNothing_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::newRow("or in account") << "' OR '1'='1"
                                       << "' OR '1'='1";
        QTest::newRow("comment after account") << "boss'--"
                                               << "x";
        QTest::newRow("comment in password") << "boss"
                                             << "' OR ''='' --";
        QTest::newRow("second statement") << "boss'; DELETE FROM Userinfo; --"
                                          << "pw1";
        QTest::newRow("drop in password") << "boss"
                                          << "pw1'; DROP TABLE Userinfo; --";
        QTest::newRow("double quote") << "\"boss\""
                                      << "\" OR \"\"=\"";
    }
    void sqlMetacharactersMatchNothing()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        makeAccounts();
        // The snapshot is taken before any window exists, so anything the sign-in writes would
        // show up in the later comparison.
        const QStringList before = accountRows();
        ScriptedDialogs dialogs;
        RecordWindow records(dialogs);
        LoginWindow login(dialogs);

        login.SignIn(account, password);
        QCOMPARE(dialogs.Take(), QStringList{Rejected1});
        // No record window may open, and Userinfo must be unchanged row for row.
        QCOMPARE(records.shown, 0);
        QCOMPARE(accountRows(), before);
    }

    void administratorOpensTheRecordWindowModally()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        RecordWindow records(dialogs);
        LoginWindow login(dialogs);

        // While the record window is up, the login window takes no clicks, nor a close request: closing it then
        // would end the program under the record window's pending change.
        bool closed = true;
        // The probe runs while the record window is showing. closed starts true, so a probe that
        // never ran also fails the check below.
        records.probe = [&] {
            QTest::mouseClick(login.button1, Qt::LeftButton);
            closed = login.form.close();
        };
        login.SignIn("boss", "pw1");
        QVERIFY(!closed);
        QCOMPARE(login.terminate.count(), 0);
        QVERIFY(login.form.isVisible());
        // Back here only once the record window was up and then closed.
        QCOMPARE(records.shown, 1);
        // SignIn returns only after the record window has closed again, which makes the sign-in a
        // blocking, modal step.
        QVERIFY(!records.window.isVisible());
        QCOMPARE(dialogs.Take(), QStringList{accepted("boss")});
        // After an accepted sign-in the account box keeps its text.
        QCOMPARE(login.edit1->text(), QStringLiteral("boss"));

        // The login window stays for another sign-in.
        login.SignIn("boss", "wrong");
        // The rejection between the two acceptances shows that the window still counts attempts
        // after a record window has come and gone.
        login.SignIn("boss", "pw1");
        QCOMPARE(dialogs.Take(), (QStringList{Rejected1, accepted("boss")}));
        QCOMPARE(records.shown, 2);
    }

    // The radio group gets one item per Userinfo row, in row order. Duplicates and surrounding
    // spaces are kept, and a NULL Name becomes an empty item. The first item is selected, and no
    // box is shown.
    void roleListFollowsTheRows()
    {
        TestData::MakeAccountDatabase(
            {{"管理者", "a", "1"}, {"瀏覽者", "b", "2"}, {"管理者", "c", "3"}, {" 瀏覽者 ", "d", "4"}});
        // The NULL row is inserted with raw SQL because MakeAccountDatabase takes strings.
        TestData::ExecOnAccounts({"INSERT INTO Userinfo (Name, IDname, Password) VALUES (NULL, 'e', '5')"});
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        QCOMPARE(login.roles->Items(), (QStringList{"管理者", "瀏覽者", "管理者", " 瀏覽者 ", ""}));
        QCOMPARE(login.roles->ItemIndex(), 0);
        QVERIFY(dialogs.Lines().isEmpty());
    }

    // A restore from the record window's menu comes back here, and the roles are those of the restored accounts.
    void restoreReadsTheRolesAgain()
    {
        // The backup and restore below work on the SQLite file.
        if (TestData::OnServer())
            QSKIP("a server's backup is pg_dump's");
        makeAccounts();
        ScriptedDialogs dialogs;
        RecordWindow records(dialogs);
        QTemporaryDir usb;
        // The backup holds makeAccounts' rows. The database is then replaced with two different
        // rows, so only a real restore can bring back three roles.
        const QString backup = Backup::Make(usb.path());
        TestData::MakeAccountDatabase({{"管理者", "boss", "pw1"}, {"教官", "x", "1"}});
        LoginWindow login(dialogs);
        QCOMPARE(login.roles->Items(), (QStringList{"管理者", "教官"}));

        // The probe runs inside the modal record window. It triggers ui->K1 and then drives the
        // visible top-level window titled "還原" by finding its widgets through their texts.
        records.probe = [&] {
            records.window.ui->K1->trigger();
            QWidget* window = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && top->windowTitle() == QStringLiteral("還原"))
                    window = top;
            }
            // A failed QVERIFY here returns only from the lambda. The failure is still recorded
            // against the case.
            QVERIFY(window);
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (label->text() == QStringLiteral("資料夾"))
                    qobject_cast<QLineEdit*>(label->buddy())->setText(backup);
            }
            // The answer is queued before the click because nextAnswer fails the case on any
            // question that has no queued answer.
            dialogs.Answer(true);
            for (QPushButton* button : window->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("確定"))
                    button->click();
            }
        };
        login.SignIn("boss", "pw1");
        QCOMPARE(records.shown, 1);
        QVERIFY(!records.window.isVisible());
        // The roles are read again after the record window closes, and the account box is emptied.
        QCOMPARE(login.roles->Items(), (QStringList{"管理者", "瀏覽者", "瀏覽者"}));
        QCOMPARE(login.edit1->text(), QString());
        const QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 3);
        // The third box is the restore's report. Only its start is compared.
        QVERIFY2(shown[2].startsWith(QStringLiteral("message: 已還原名冊與帳號")), qPrintable(shown[2]));

        // The restored accounts sign in.
        records.probe = {};
        login.SignIn("viewer", "pw2", 1);
        QCOMPARE(dialogs.Take(), QStringList{accepted("viewer")});
    }

    // Without an account database the constructor shows one error box and falls back to two fixed
    // roles, with the first selected.
    void missingAccountDatabase()
    {
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        // SQLite reports the missing file by its path. The server reports a missing relation.
        const QString error = TestData::OnServer()
                                  ? "error: ERROR:  relation \"userinfo\" does not exist"
                                  : "error: Could not find file '" + DataFolder::AccountDatabase() + "'.";
        // The server's text goes on with the statement and the error's code.
        const auto shownError = [&](const QString& line) { return line == error || line.startsWith(error + '\n'); };

        // The constructor alone produced this box; no sign-in has happened yet.
        QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shownError(shown[0]), qPrintable(shown[0]));
        QCOMPARE(login.roles->Items(), (QStringList{"管理者", "瀏覽者"}));
        QCOMPARE(login.roles->ItemIndex(), 0);

        // Ok fails the same way and counts no attempt.
        login.SignIn("boss", "pw1");
        login.SignIn("boss", "pw1");
        login.SignIn("boss", "pw1");
        shown = dialogs.Take();
        QCOMPARE(shown.size(), 3);
        QVERIFY(std::all_of(shown.begin(), shown.end(), shownError));
        QCOMPARE(login.terminate.count(), 0);
        QCOMPARE(login.edit1->text(), QStringLiteral("boss"));
        QVERIFY(!QFileInfo::exists(DataFolder::AccountDatabase()));
    }

    // Kelvo's start-up: a data folder others may write, or a folder above it where another user could swap it, is
    // refused before any window reads it, in a box that says how to mend it; mended, it starts.
    void startUpRefusesAFolderOthersMayWrite_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("mended");
        // The message column is a template; the case fills in the folder path later.
        QTest::addColumn<QString>("message"); // %1: the path
        QTest::newRow("the data folder")
            << DataFolder::Path() << 0777 << 0700
            << QStringLiteral("%1 別的使用者也能寫入（權限 0777），可能被換掉。請執行 chmod 700 %1，只讓您自己使用");
        // Below, arg fills %1 with the literal text "%1" and %2 with the mode. For the desktop row
        // this gives "%1 ... （權限 0777）... chmod go-w %1", and message.arg(path) later puts the
        // path into both %1.
        const QString above = QStringLiteral("%1 別的使用者也能寫入（權限 %2），可以把其中的資料夾 password 換掉。"
                                             "請執行 chmod go-w %1");
        // This row targets the data folder's parent, and the next row targets the home folder.
        QTest::newRow("the desktop") << QFileInfo(DataFolder::Path()).absolutePath() << 0777 << 0755
                                     << above.arg(QStringLiteral("%1"), QStringLiteral("0777"));
        QTest::newRow("the home") << QDir::homePath() << 0770 << 0755
                                  << above.arg(QStringLiteral("%1"), QStringLiteral("0770"));
    }
    void startUpRefusesAFolderOthersMayWrite()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(int, mended);
        QFETCH(QString, message);
        makeAccounts();
        // chmod takes the path in the local 8-bit encoding, so the QString is converted first.
        const QByteArray folder = QFile::encodeName(path);
        QVERIFY(::chmod(folder.constData(), mode_t(mode)) == 0);
        ScriptedDialogs dialogs;
        const bool refused = FolderCheck::Refuse(dialogs);
        const QStringList said = dialogs.Take();
        // The folder is mended before anything is checked. A failing check returns from the case,
        // and without this the folder would stay writable for the cases that follow.
        QVERIFY(::chmod(folder.constData(), mode_t(mended)) == 0);
        QVERIFY(refused);
        QCOMPARE(said,
                 QStringList{QStringLiteral("error: ") + message.arg(path) + QStringLiteral("；Kelvo 沒有開啟資料夾")});
        // Once mended, the same check passes and shows no box.
        QVERIFY(!FolderCheck::Refuse(dialogs));
        QCOMPARE(dialogs.Take(), QStringList());
    }

    // A Kelvo.server that holds a secret, or names a socket folder where anyone may listen, is refused at start-up
    // in the window's words, the secret never shown.
    void startUpRefusesAServerFileToDistrust_data()
    {
        QTest::addColumn<QString>("conninfo");
        // Both templates are filled with real paths before the comparison.
        QTest::addColumn<QString>("box"); // %1 Kelvo.server, %2 the socket folder
        QTest::newRow("an sslpassword")
            << "host=%2 dbname=kelvo sslpassword=Sec-r3t"
            << "error: %1 含有 sslpassword，這個檔案不可存放密碼：請把密碼放在 ~/.pgpass，再執行 kelvo-admin server "
               "connect；Kelvo 沒有連線到伺服器";
        QTest::newRow("a socket folder others may write")
            << "host=%2 dbname=kelvo"
            << "error: %1 指定的 Unix socket 資料夾 %2 別的使用者也能寫入（權限 0777），可能有人在那裡冒充伺服器，"
               "取得密碼；Kelvo 沒有連線到伺服器";
    }
    void startUpRefusesAServerFileToDistrust()
    {
        QFETCH(QString, conninfo);
        QFETCH(QString, box);
        QTemporaryDir socket;
        // Only the socket row opens its folder to everyone. The sslpassword row contains
        // "password", so its folder keeps the mode QTemporaryDir gave it.
        if (!conninfo.contains("password"))
            QVERIFY(::chmod(QFile::encodeName(socket.path()).constData(), 0777) == 0);
        QFile server(DataFolder::ServerFile());
        QVERIFY(server.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // %2 in the conninfo becomes the temporary folder. For a Unix-socket connection, host
        // names the folder that holds the socket.
        server.write(QString(conninfo).replace("%2", socket.path()).toUtf8());
        server.close();
        // The server file is made owner-only, so the refusal can come only from its content or
        // from the socket folder.
        QVERIFY(server.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ScriptedDialogs dialogs;
        QVERIFY(FolderCheck::Refuse(dialogs));
        QCOMPARE(dialogs.Take(),
                 QStringList{QString(box).replace("%1", DataFolder::ServerFile()).replace("%2", socket.path())});
    }

    // Kelvo.server names a server that does not answer: one box with the driver's reason below what happened, no
    // roles to pick (those of the window's definition are not the server's), and start-up goes on; the record
    // window says nothing more.
    void unreachableServer()
    {
        makeAccounts();
        QTemporaryDir nowhere;
        QFile server(DataFolder::ServerFile());
        QVERIFY(server.open(QIODevice::WriteOnly));
        // host names an empty temporary folder, so no server can be listening there.
        server.write(("host=" + nowhere.path() + " dbname=kelvo user=kelvo").toUtf8());
        server.close();

        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        // The box starts with this fixed text. The driver's reason follows on a new line inside
        // parentheses.
        const QString said = "error: 連不上伺服器：伺服器恢復後按「Ok」即可再讀一次使用者權限。\n(";
        QVERIFY2(shown[0].startsWith(said), qPrintable(shown[0]));
        QVERIFY2(!shown[0].contains("socket") && shown[0].endsWith(")"), qPrintable(shown[0]));
        // The role list is empty rather than the two fixed roles that a missing account database
        // gives.
        QCOMPARE(login.roles->Items(), QStringList{});

        // A record form built while the server is away shows no second box and leaves its table
        // inactive.
        TForm2 records(dialogs);
        QCOMPARE(dialogs.Take(), QStringList{});
        QCOMPARE(records.ADOTable1.State(), DataSetState::Inactive);
        // "Ok" tries again, and says so again while the server is still away; nothing counts as an attempt.
        QTest::mouseClick(login.button1, Qt::LeftButton);
        shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(said), qPrintable(shown[0]));
        QCOMPARE(login.terminate.count(), 0);
    }

    // The server is away at start-up and comes back: "Ok" reads the roles, and the next sign-in opens the
    // register.
    void serverBackAfterStartUp()
    {
        // Get returns null when no test server can be run, and the case then skips.
        TestData::OwnServer* server = TestData::OwnServer::Get();
        if (!server)
            QSKIP("needs a server: KELVO_TEST_PG and its programs");
        TestData::FreshDataFolder();
        makeAccounts();
        TestData::MakeRecordDatabase({{"A-1"}, {"B-2"}});
        // The server is stopped before either window exists, so both of them start without it.
        server->Stop();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        TForm2 records(dialogs);
        // Form2 points at this record form, which is the one the sign-in below brings up, as the
        // closer's visibility check shows. It is reset once SignIn returns.
        Form2 = &records;
        QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith("error: 連不上伺服器"), qPrintable(shown[0]));
        QCOMPARE(login.roles->Items(), QStringList{});
        QCOMPARE(records.ADOTable1.State(), DataSetState::Inactive);
        server->Start();
        QTest::mouseClick(login.button1, Qt::LeftButton);
        // Once the server is back, Ok reads the three roles without showing any box.
        QCOMPARE(dialogs.Take(), QStringList{});
        QCOMPARE(login.roles->Items(), (QStringList{"管理者", "瀏覽者", "瀏覽者"}));

        QString seen;
        QTimer closer;
        // SignIn does not return while the record window is up. This timer therefore polls every
        // 10 ms, reads the first field of the current record, and closes the window.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (records.isVisible()) {
                seen = records.ADOTable1.Active() ? records.ADOTable1.FieldAt(0).AsString() : "closed";
                records.close();
            }
        });
        closer.start(10);
        login.SignIn("boss", "pw1", 0);
        Form2 = nullptr;
        QCOMPARE(dialogs.Take(), QStringList{accepted("boss")});
        // "A-1" is the first of the two rows written by MakeRecordDatabase, and both rows were
        // loaded.
        QCOMPARE(seen, QStringLiteral("A-1"));
        QCOMPARE(records.ADOTable1.RecordCount(), 2);
    }

    // Without a Name column, the error appears only when there is a row to read. With an empty
    // table nothing is read and no box is shown.
    void userinfoWithoutName_data()
    {
        QTest::addColumn<bool>("withRow");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("with a row") << true << QStringList{"error: ADOQuery1: Field 'Name' not found."};
        QTest::newRow("no rows: nothing to read") << false << QStringList{};
    }
    void userinfoWithoutName()
    {
        QFETCH(bool, withRow);
        QFETCH(QStringList, shown);
        makeAccounts();
        TestData::ExecOnAccounts(
            {"DROP TABLE Userinfo", "CREATE TABLE Userinfo (Role TEXT, IDname TEXT, Password TEXT)"});
        if (withRow)
            TestData::ExecOnAccounts({"INSERT INTO Userinfo VALUES ('管理者', 'boss', 'x')"});
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        QCOMPARE(dialogs.Take(), shown);
        // In both rows no role is listed, the index is -1, and no radio button exists.
        QVERIFY(login.roles->Items().isEmpty());
        QCOMPARE(login.roles->ItemIndex(), -1);
        QVERIFY(login.roles->findChildren<QRadioButton*>().isEmpty());
    }

    // With an empty Userinfo nothing is selected. Each sign-in then shows NoRole and counts no
    // attempt, so three presses do not end the program and the account box keeps its text.
    void emptyUserinfoCountsNoAttempt()
    {
        TestData::MakeAccountDatabase({});
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        QCOMPARE(login.roles->ItemIndex(), -1);

        for (int i = 0; i < 3; ++i)
            login.SignIn("boss", "pw1");
        QCOMPARE(dialogs.Take(), (QStringList{NoRole, NoRole, NoRole}));
        QCOMPARE(login.terminate.count(), 0);
        QCOMPARE(login.edit1->text(), QStringLiteral("boss"));
    }

    // A column missing: the engine's error at the open, whether or not any row would match.
    void failingMatchQueryCountsNoAttempt_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("serverError"); // how the server's text begins
        QTest::newRow("no IDname") << "Userinfo (Name TEXT, Password TEXT)"
                                   << "error: no such column: IDname."
                                   << "error: ERROR:  column \"idname\" does not exist";
        QTest::newRow("no Password") << "Userinfo (Name TEXT, IDname TEXT)"
                                     << "error: no such column: Password."
                                     << "error: ERROR:  column \"password\" does not exist";
    }
    // A match query that fails on a missing column shows the engine's text once. It keeps both
    // boxes filled and counts no attempt.
    void failingMatchQueryCountsNoAttempt()
    {
        QFETCH(QString, table);
        QFETCH(QString, error);
        QFETCH(QString, serverError);
        TestData::MakeAccountDatabase({});
        TestData::ExecOnAccounts(
            {"DROP TABLE Userinfo", "CREATE TABLE " + table, "INSERT INTO Userinfo (Name) VALUES ('管理者')"});
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        QCOMPARE(login.roles->Items(), QStringList{"管理者"});

        login.SignIn("boss", "pw1");
        const QStringList shown = dialogs.Take();
        QCOMPARE(shown.size(), 1);
        // The server's text goes on after this start, so only the start is compared on a server.
        // The SQLite text is compared whole.
        if (TestData::OnServer())
            QVERIFY2(shown[0].startsWith(serverError), qPrintable(shown[0]));
        else
            QCOMPARE(shown[0], error);
        QCOMPARE(login.edit1->text(), QStringLiteral("boss"));
        QCOMPARE(login.edit2->text(), QStringLiteral("pw1"));

        // Repaired behind the open connection: the next rejection is still the first.
        TestData::ExecOnAccounts(
            {"DROP TABLE Userinfo", "CREATE TABLE Userinfo (Name TEXT, IDname TEXT, Password TEXT)"});
        login.SignIn("boss", "pw1");
        // Rejected1 rather than Rejected2 shows that the failed query counted nothing.
        QCOMPARE(dialogs.Take(), QStringList{Rejected1});
    }

    void rejectionEmptiesBothBoxesAndFocusesThePassword()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        // Activate must succeed for the focus and keyboard checks below to mean anything.
        QVERIFY(login.Activate());

        login.edit1->setFocus();
        QTest::keyClicks(login.edit1, "boss");
        QTest::keyClick(login.edit1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), login.edit2);
        QTest::keyClicks(login.edit2, "wrong");
        // Return on the password box presses the default button, which submits the sign-in through
        // the keyboard alone.
        QTest::keyClick(login.edit2, Qt::Key_Return); // the default button

        QCOMPARE(dialogs.Take(), QStringList{Rejected1});
        QVERIFY(login.edit1->text().isEmpty());
        QVERIFY(login.edit2->text().isEmpty());
        // After a rejection both boxes are empty and the focus goes to the password box, not to
        // the account box.
        QCOMPARE(QApplication::focusWidget(), login.edit2);
    }

    // The radio buttons are made after the roles are read. Five Tab presses from the first button
    // must pass edit1, edit2, button1 and button2 and come back, so the rebuilt buttons stay at
    // the head of the chain.
    void tabOrderAfterTheRolesAreLoaded()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        QVERIFY(login.Activate());
        const auto buttons = login.roles->findChildren<QRadioButton*>();
        // Three buttons match the three accounts that makeAccounts writes.
        QCOMPARE(buttons.size(), 3);

        QList<QWidget*> visited;
        buttons.first()->setFocus();
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        const QList<QWidget*> expected{login.edit1, login.edit2, login.button1, login.button2, buttons.first()};
        QCOMPARE(visited, expected);
    }

    void closeAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    // button2 asks this one question. Yes hides the window and fires terminate once, and No leaves
    // the window up with nothing fired.
    void closeAsksFirst()
    {
        QFETCH(bool, yes);
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        dialogs.Answer(yes);
        QTest::mouseClick(login.button2, Qt::LeftButton);
        QCOMPARE(dialogs.Take(), QStringList{"confirm: 確定要關閉這個程式嗎？"});
        QCOMPARE(login.form.isVisible(), !yes);
        QCOMPARE(login.terminate.count(), yes ? 1 : 0);
    }

    // Closing the window directly ends the program without asking and shows nothing.
    void closeBoxEndsAtOnce()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        QVERIFY(login.form.close()); // an unqueued confirmation would fail the test
        QVERIFY(!login.form.isVisible());
        QCOMPARE(login.terminate.count(), 1);
        QVERIFY(dialogs.Lines().isEmpty());
    }

    // Escape in a box neither closes the window nor ends the program.
    void escapeKeepsTheWindowOpen()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        QVERIFY(login.Activate());

        login.edit1->setFocus();
        QTest::keyClick(login.edit1, Qt::Key_Escape);
        QVERIFY(login.form.isVisible());
        QCOMPARE(login.terminate.count(), 0);
    }

    void passwordShownAsStars()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);

        QCOMPARE(login.edit2->echoMode(), QLineEdit::Password);
        // The echo mode alone does not fix the mask character; the style's hint must also give
        // '*'.
        QCOMPARE(login.edit2->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, login.edit2),
                 int('*'));
    }

    // With two columns and three items, a and b stack in the first column and c starts the second
    // column at a's height.
    void radioGroupFillsColumnByColumn()
    {
        RadioGroup group;
        group.resize(200, 120);
        group.SetColumns(2);
        group.SetItems({"a", "b", "c"});
        group.show();
        QVERIFY(QTest::qWaitForWindowExposed(&group));
        const auto buttons = group.findChildren<QRadioButton*>();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons[0]->x(), buttons[1]->x());
        QVERIFY(buttons[1]->y() > buttons[0]->y());
        QVERIFY(buttons[2]->x() > buttons[0]->x());
        QCOMPARE(buttons[2]->y(), buttons[0]->y());
    }

    // The group sits between two line edits, so the checks can see where its buttons fall in the
    // tab chain.
    void radioGroupRefilledKeepsItsTabPlace()
    {
        QWidget window;
        auto* before = new QLineEdit(&window);
        auto* group = new RadioGroup(&window);
        auto* after = new QLineEdit(&window);
        group->SetItems({"a", "b"});
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Buttons made after the window is up would otherwise join the end of the chain.
        group->ClearItems();
        group->AddItem("x");
        group->AddItem("y");
        group->SetItemIndex(1);
        // Tab from the box before the group lands on the checked button, y, rather than on the
        // first one.
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        const auto buttons = group->findChildren<QRadioButton*>();
        QCOMPARE(QApplication::focusWidget(), buttons.at(1));
        // Up moves both the focus and the check to x, and ItemIndex follows the check.
        QTest::keyClick(buttons.at(1), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), buttons.at(0));
        QCOMPARE(group->ItemIndex(), 0);
        QTest::keyClick(buttons.at(0), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        // Backtab from the box after the group returns to the checked button, which is now x.
        QTest::keyClick(after, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), buttons.at(0));
    }

    // Indices past the end are clamped to the last item, for example 7 becomes 2 with three items.
    // Any negative index becomes -1.
    void radioGroupItemIndex_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("index");
        QTest::newRow("inside") << 1 << 1;
        QTest::newRow("none") << -1 << -1;
        QTest::newRow("past the end") << 7 << 2;
        QTest::newRow("below none") << -5 << -1;
    }
    void radioGroupItemIndex()
    {
        QFETCH(int, set);
        QFETCH(int, index);
        RadioGroup group;
        group.SetItems({"a", "b", "c"});
        // Starting from index 0 shows that an out-of-range set replaces the old selection instead
        // of being ignored.
        group.SetItemIndex(0);
        group.SetItemIndex(set);
        QCOMPARE(group.ItemIndex(), index);
        const auto buttons = group.findChildren<QRadioButton*>();
        // Exactly the indexed button is checked, and none is checked for -1.
        for (int i = 0; i < buttons.size(); ++i)
            QCOMPARE(buttons[i]->isChecked(), i == index);

        // A new list keeps the position as far as it reaches.
        group.SetItems({"x"});
        // With one item, 1 and 2 both become 0, while -1 stays -1.
        QCOMPARE(group.ItemIndex(), index < 0 ? -1 : 0);
        group.ClearItems();
        QCOMPARE(group.ItemIndex(), -1);
        // After ClearItems, an item text past the end reads as an empty string.
        QCOMPARE(group.ItemText(0), QString());
    }
};

// QTEST_MAIN creates the QApplication that the widgets need and runs every private slot as a case.
// The moc include is required because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestSignin)
#include "TestSignin.moc"
