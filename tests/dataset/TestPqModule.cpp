// The driver for a server is a module found beside the program: where it is missing, reaching a server fails with
// an error naming the file, and a desk on the files goes on without it.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

const QString Away = QStringLiteral("host=/nonexistent/kelvo dbname=kelvo connect_timeout=2");

// What opening a server connection and reading a connection string throw, a line each.
QString attempts()
{
    QString out;
    Connection connection(QStringLiteral("server"));
    connection.SetServer(Away);
    try {
        connection.Open();
        out += QStringLiteral("opened\n");
    } catch (const DatabaseError& e) {
        out += e.Text().section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n');
    }
    try {
        out += QString::number(Engine::ParseConnInfo(Away).size()) + QLatin1Char('\n');
    } catch (const DatabaseError& e) {
        out += e.Text() + QLatin1Char('\n');
    }
    return out;
}

} // namespace

class TestPqModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingModuleNamed()
    {
        // This program, copied where no module is beside it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = QDir(dir.path()).filePath(QStringLiteral("bin/test_pqmodule"));
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess child;
        child.start(copy, {QStringLiteral("--attempts")});
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(lines[i].startsWith(QStringLiteral("Kelvo's driver for a server cannot be loaded: ")),
                     qPrintable(lines[i]));
            QVERIFY2(lines[i].contains(QStringLiteral("kelvo-pq.so")), qPrintable(lines[i]));
        }
    }

    // With the module beside the program, the same attempts reach libpq: a server away, a string read.
    void moduleFound()
    {
        const QStringList lines = attempts().split(QLatin1Char('\n'));
        QVERIFY2(!lines[0].contains(QStringLiteral("cannot be loaded")) && lines[0] != QLatin1String("opened"),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("3"));
    }
};

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--attempts") == 0) {
        QCoreApplication application(argc, argv);
        std::fputs(attempts().toUtf8().constData(), stdout);
        return 0;
    }
    QCoreApplication application(argc, argv);
    TestPqModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestPqModule.moc"
