#include "TestData.h"

#include "operations/OutputFile.h"
#include "schema/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

OutputFile::Fault faultOf(const std::function<void()>& write)
{
    try {
        write();
    } catch (const OutputFile::Error& e) {
        return e.What();
    }
    QTest::qFail("no refusal", __FILE__, __LINE__);
    return OutputFile::Fault::System;
}

} // namespace

// The one way every output is written: a link planted before or during the writing, and the data folder.
class TestOutputFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestData::FreshDataFolder(); }

    // What a writer in a shared folder can do while the output is written: put a link where it will go.
    void linkPlantedWhileWriting()
    {
        QTemporaryDir drop, home;
        const QString victim = home.filePath(QStringLiteral("victim"));
        QFile(victim).open(QIODevice::WriteOnly);
        const QString path = drop.filePath(QStringLiteral("out.csv"));
        {
            OutputFile::File file(path);
            QCOMPARE(file.Device().write("new"), qint64(3));
            QVERIFY(QFile::link(victim, path));
            QCOMPARE(faultOf([&] { file.Commit(); }), OutputFile::Fault::Link);
        }
        QCOMPARE(contents(victim), QByteArray());
        QCOMPARE(QDir(drop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"out.csv"});
    }

    // The data folder by any path to it; a path beside it with the same beginning is another folder.
    void dataFolderByAnyPath()
    {
        QTemporaryDir drop;
        QVERIFY(QFile::link(DataFolder::Path(), drop.filePath(QStringLiteral("d"))));
        for (const QString& path :
             {DataFolder::Path(), DataFolder::Path() + QStringLiteral("/"), DataFolder::AccountDatabase(),
              drop.filePath(QStringLiteral("d/new.csv")), drop.filePath(QStringLiteral("d/../password/Kelvo.mdb"))})
            QVERIFY2(DataFolder::Contains(path), qPrintable(path));
        for (const QString& path : {DataFolder::Path() + QStringLiteral("2/x.csv"), drop.filePath(QStringLiteral("x")),
                                    drop.filePath(QStringLiteral("d/../x.csv"))})
            QVERIFY2(!DataFolder::Contains(path), qPrintable(path));
        QCOMPARE(faultOf([&] { OutputFile::File file(drop.filePath(QStringLiteral("d/Kelvo.mdb"))); }),
                 OutputFile::Fault::InDataFolder);
    }

    // Gone without a Commit: a stopped output leaves nothing, not even its temporary name.
    void uncommittedLeavesNothing()
    {
        QTemporaryDir drop;
        {
            OutputFile::File file(drop.filePath(QStringLiteral("out.csv")));
            file.Device().write("part");
        }
        QCOMPARE(QDir(drop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestOutputFile)
#include "TestOutputFile.moc"
