// The gate desk's sign-in: a viewer gets the lookup window, modally, and comes back to the login window; no
// other role does.
#include "SigninFixture.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "operations/GateRole.h"
#include "schema/Audit.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QLabel>
#include <QSqlQuery>

class TestGateSignin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestData::FreshDataFolder(); }

    void viewerOpensTheLookupModally()
    {
        makeAccounts();
        ScriptedDialogs dialogs;
        RecordWindow records(dialogs);
        LoginWindow login(dialogs);
        QVERIFY(!login.form.Lookup()); // made on the first viewer's sign-in, not before

        bool closed = true;
        QString title;
        bool inputFocused = false;
        bool modal = false;
        login.lookupProbe = [&] {
            modal = login.form.Lookup()->isModal();
            QTest::mouseClick(login.button1, Qt::LeftButton);
            closed = login.form.close();
            title = login.form.Lookup()->windowTitle();
            inputFocused = login.form.Lookup()->focusWidget() == login.form.Lookup()->Input;
        };
        login.SignIn("viewer", "pw2", 1);
        QCOMPARE(dialogs.Take(), QStringList{accepted("viewer")});
        QCOMPARE(login.lookupsShown, 1);
        QCOMPARE(title, QStringLiteral("查詢"));
        QVERIFY(inputFocused);
        QVERIFY(modal);
        // Back to the login window once it is closed, which took nothing meanwhile.
        QVERIFY(!closed);
        QVERIFY(!login.form.Lookup()->isVisible());
        QVERIFY(login.form.isVisible());
        QCOMPARE(login.edit2->text(), QString()); // the password waits for no one at the gate
        QCOMPARE(login.terminate.count(), 0);
        QCOMPARE(records.shown, 0);

        login.lookupProbe = nullptr;
        login.SignIn("viewer", "pw2", 1);
        QCOMPARE(login.lookupsShown, 2);
        login.SignIn("boss", "pw1", 0);
        QCOMPARE(records.shown, 1);
        QCOMPARE(login.lookupsShown, 2);
    }

    // The gate desk on a server role that may only read: signing in and looking up need nothing more.
    void viewerDeskOnAReadOnlyRole()
    {
        SKIP_WITHOUT_SERVER();
        makeAccounts();
        TestData::MakeRecordDatabase({{"WEQ-1951", "P2024-00001", "F1", "張家銘"}});
        TestData::UseReadOnlyRole({"Userinfo", "Kelvo", "KelvoPhoto"});
        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        QString status;
        login.lookupProbe = [&] {
            LookupWindow* lookup = login.form.Lookup();
            QTest::keyClicks(lookup->Input, "weq1951");
            QTest::keyClick(lookup->Input, Qt::Key_Return);
            status = lookup->Status->text() + lookup->Name->text();
        };
        login.SignIn("viewer", "pw2", 1);
        QCOMPARE(login.lookupsShown, 1);
        QCOMPARE(status, QStringLiteral("有效張家銘"));
        QCOMPARE(dialogs.Take(), QStringList{accepted("viewer")});
    }

    // The role server grant-gate sets up reads the lookup's columns and nothing private, as a statement of its
    // own shows, and the gate desk signs in and looks up all the same: only 瀏覽者 accounts are offered, an
    // administrator's hash is never handed out, and the sign-in is an entry of the trail.
    void gateRole_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the lookup's columns")
            << "SELECT Id, \"車牌號碼\", \"停車證號\", \"姓名\", \"部別\", \"科系\", \"班級\", \"學號\" FROM Kelvo"
            << true;
        QTest::newRow("photos, permits, keys, settings")
            << "SELECT (SELECT count(*) FROM KelvoPhoto) + (SELECT count(*) FROM KelvoPermits) + "
               "(SELECT count(*) FROM KelvoKey) + (SELECT count(*) FROM Settings)"
            << true;
        QTest::newRow("every column") << "SELECT * FROM Kelvo" << false;
        QTest::newRow("身分證字號") << "SELECT \"身分證字號\" FROM Kelvo" << false;
        QTest::newRow("住址") << "SELECT \"住址\" FROM Kelvo" << false;
        QTest::newRow("聯絡電話 (手機)") << "SELECT \"聯絡電話 (手機)\" FROM Kelvo" << false;
        QTest::newRow("聯絡電話 (宅)") << "SELECT \"聯絡電話 (宅)\" FROM Kelvo" << false;
        QTest::newRow("a private column in a condition")
            << "SELECT Id FROM Kelvo WHERE \"身分證字號\" LIKE 'A%'" << false;
        QTest::newRow("Userinfo") << "SELECT IDname FROM Userinfo" << false;
        QTest::newRow("the trail's entries") << "SELECT Detail FROM KelvoAudit" << false;
        QTest::newRow("a change") << "UPDATE Kelvo SET \"姓名\" = 'x'" << false;
        QTest::newRow("an entry by hand") << "DELETE FROM KelvoAudit" << false;
        QTest::newRow("a record") << "INSERT INTO Kelvo (\"車牌號碼\") VALUES ('X')" << false;
    }
    void gateRole()
    {
        SKIP_WITHOUT_SERVER();
        QFETCH(QString, statement);
        QFETCH(bool, allowed);
        makeAccounts();
        TestData::MakeRecordDatabase({{"WEQ-1951", "P2024-00001", "A123456789", "張家銘", "資工", "一甲", "B10901",
                                       "台北市", "0912345678", "021234567", QVariant(), "日間部"}});
        // A grant of the earlier advice is taken away.
        TestData::UseReadOnlyRole({"Userinfo", "Kelvo"});
        Connection owner(QStringLiteral("Owner"));
        owner.SetServer(TestData::ServerConnInfo());
        owner.Open();
        for (int run = 0; run < 2; ++run) // the second changes nothing
            QCOMPARE(GateRole::Grant(owner, QStringLiteral("kelvo_gate")).columns.size(), 8);

        {
            Connection gate(QStringLiteral("Gate"));
            gate.SetServer(Store::ServerConnInfo());
            gate.Open();
            bool ran = true;
            try {
                gate.Exec(statement);
            } catch (const DatabaseError& e) {
                ran = false;
                QVERIFY2(e.Text().contains("permission denied"), qPrintable(e.Text()));
            }
            QCOMPARE(ran, allowed);
            const auto hashes = [&](const char* role, const char* account) {
                QSqlQuery query = gate.Exec(QStringLiteral("SELECT * FROM kelvo_account_hash(?, ?)"),
                                            {QString::fromUtf8(role), QString::fromUtf8(account)});
                int count = 0;
                while (query.next())
                    count += query.value(0).toString().startsWith("$argon2id$");
                return count;
            };
            QCOMPARE(hashes("瀏覽者", "viewer"), 1);
            QCOMPARE(hashes("管理者", "boss"), 0);
        }

        ScriptedDialogs dialogs;
        LoginWindow login(dialogs);
        QCOMPARE(login.roles->Items(), QStringList({"瀏覽者", "瀏覽者"}));
        QString status;
        login.lookupProbe = [&] {
            LookupWindow* lookup = login.form.Lookup();
            QTest::keyClicks(lookup->Input, "weq1951");
            QTest::keyClick(lookup->Input, Qt::Key_Return);
            status = lookup->Status->text() + lookup->Name->text();
        };
        login.SignIn("viewer", "pw2", 0);
        QCOMPARE(login.lookupsShown, 1);
        QCOMPARE(status, QStringLiteral("有效張家銘"));
        QCOMPARE(dialogs.Take(), QStringList{accepted("viewer")});
        const std::vector<Audit::Entry> entries = Audit::List(owner, {{}, {}, "viewer", "登入", {}, 0, 0});
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries.front().role, QStringLiteral("瀏覽者"));
    }

    // Only the items themselves open a window: a role with a trailing space finds its trimmed rows, yet gets
    // nothing, as does any role but the two.
    void otherRolesOpenNothing_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("管理者 with a trailing space") << "管理者 ";
        QTest::newRow("瀏覽者 with a trailing space") << "瀏覽者 ";
        QTest::newRow("another role") << "訪客";
    }
    void otherRolesOpenNothing()
    {
        QFETCH(QString, role);
        TestData::MakeAccountDatabase({{role, "someone", "pw"}, {Schema::Trim(role), "other", "pw1"}});
        ScriptedDialogs dialogs;
        RecordWindow records(dialogs);
        LoginWindow login(dialogs);
        QCOMPARE(login.roles->ItemText(0), role);

        login.SignIn("other", "pw1", 0);
        QCOMPARE(dialogs.Take(), QStringList{accepted("other")});
        QCOMPARE(records.shown, 0);
        QCOMPARE(login.lookupsShown, 0);
        QVERIFY(!login.form.Lookup());
    }
};

QTEST_MAIN(TestGateSignin)
#include "TestGateSignin.moc"
