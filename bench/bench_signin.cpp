// Sign-in's account check over an account database of one account, and over one that holds the same account 300
// times (a crafted Password.mdb): each as a ratio against one hash verified alone in the same run. The copies'
// figure should be about the single account's, for a right and for a wrong password.
#include "dataset/Connection.h"
#include "dataset/Query.h"
#include "schema/Schema.h"
#include "signin/AccountStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace {

QString makeAccounts(const QTemporaryDir& dir, const QString& name, int copies, const QString& hash)
{
    const QString path = dir.filePath(name);
    Schema::CreateAccountDatabase(path);
    Connection connection(name);
    connection.SetDatabaseFile(path);
    connection.Open();
    connection.Transaction();
    for (int i = 0; i < copies; ++i)
        connection.Exec(QStringLiteral("INSERT INTO Userinfo (Name, IDname, Password) VALUES (?, ?, ?)"),
                        {Schema::AdministratorRole, QStringLiteral("admin"), hash});
    connection.Commit();
    return path;
}

// The median of five sign-in checks, in seconds.
double signIn(const QString& path, const QString& password)
{
    Connection connection(QStringLiteral("Login-") + path);
    connection.SetDatabaseFile(path);
    connection.Open();
    Query query(QStringLiteral("ADOQuery1"), connection);
    double times[5];
    for (double& t : times) {
        QElapsedTimer timer;
        timer.start();
        AccountStore::Matches(query, Schema::AdministratorRole, QStringLiteral("admin"), password);
        t = timer.nsecsElapsed() / 1e9;
    }
    std::sort(std::begin(times), std::end(times));
    return times[2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    const QString hash = Schema::HashPassword(QStringLiteral("secret"));
    const QString one = makeAccounts(dir, QStringLiteral("one.mdb"), 1, hash);
    const QString copies = makeAccounts(dir, QStringLiteral("copies.mdb"), 300, hash);
    double verify[5];
    for (double& t : verify) {
        QElapsedTimer timer;
        timer.start();
        Schema::VerifyPassword(hash, QStringLiteral("wrong"));
        t = timer.nsecsElapsed() / 1e9;
    }
    std::sort(std::begin(verify), std::end(verify));
    const double baseline = verify[2];
    std::printf("baseline: one hash verified, %.4f s\n", baseline);
    for (const auto& [label, path] : {std::pair{"1 account", one}, std::pair{"300 copies", copies}}) {
        for (const char* password : {"secret", "wrong"}) {
            const double seconds = signIn(path, QString::fromLatin1(password));
            std::printf("%-10s %-6s password: %.2f x baseline (target <= 1.5)\n", label,
                        password[0] == 's' ? "right" : "wrong", seconds / baseline);
        }
    }
    return 0;
}
