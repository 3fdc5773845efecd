// The gate desk's sign-in: a viewer gets the lookup window, modally, and comes back to the login window; no
// other role does.
#include "SigninFixture.h"

#include "schema/Schema.h"

#include <QLabel>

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
