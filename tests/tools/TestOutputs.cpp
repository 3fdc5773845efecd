// What kelvo-admin writes and prints, tried as an attacker would: an output aimed at the data folder or through a
// planted link, names and values carrying terminal escapes, passwords the login window cannot take.
#include "CommandTest.h"

#include "schema/DataFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace CommandTest;

namespace {

// Every file of the data folder with a digest of its bytes: what no refused output may change.
QStringList dataFolderDigest()
{
    QStringList digest;
    const QDir folder(DataFolder::Path());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        digest.append(
            name + QLatin1Char(' ') +
            QString::fromLatin1(
                QCryptographicHash::hash(contents(folder.filePath(name)), QCryptographicHash::Sha256).toHex()));
    return digest;
}

// "$DATA" is the data folder, "$DROP" a folder of the test's own, "$LINKED" a link to the data folder in it.
QStringList expand(QStringList args, const QString& drop)
{
    for (QString& arg : args) {
        arg.replace(QLatin1String("$DATA"), DataFolder::Path());
        arg.replace(QLatin1String("$LINKED"), drop + QStringLiteral("/linked"));
        arg.replace(QLatin1String("$DROP"), drop);
    }
    return args;
}

// The real kelvo-admin run on a pseudo-terminal, as a user at the console runs it: its exit code and all it wrote.
std::pair<int, QByteArray> onTerminal(const QStringList& args)
{
    // Made before the fork: the child only execs.
    std::vector<QByteArray> owned{QByteArray(KELVO_ADMIN)};
    for (const QString& arg : args)
        owned.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return {-1, QByteArray("forkpty failed")};
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    QByteArray written;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0)
            written.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child has gone and closed its side
    }
    ::close(terminal);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, written};
}

} // namespace

class TestOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        SKIP_ON_SERVER(); // the register's files are what is at stake
        removeDataFolder();
        TestData::FreshDataFolder();
        TestData::MakeAccountDatabase({{"管理者", "admin", "secret"}});
        TestData::MakeRecordDatabase({{"A-1", {}, {}, "甲", {}, {}, "S001", {}, {}, {}, TestData::SampleBitmap()}});
    }
    void cleanupTestCase() { removeDataFolder(); }

    void outputsStayOutOfTheDataFolder_data();
    void outputsStayOutOfTheDataFolder();
    void outputsNeverWriteThroughALink_data();
    void outputsNeverWriteThroughALink();
    void outputsAreOwnerOnly_data();
    void outputsAreOwnerOnly();
    void controlCharactersAreShownEscaped_data();
    void controlCharactersAreShownEscaped();
    void passwordsTheLoginWindowCannotTake_data();
    void passwordsTheLoginWindowCannotTake();
    void invisibleCharactersInNames_data();
    void invisibleCharactersInNames();
    void defaultIgnorableCodePoints_data();
    void defaultIgnorableCodePoints();
    void oversizedLineMakesAShortMessage();
    void exportNeverWritesToATerminal();
};

void TestOutputs::outputsStayOutOfTheDataFolder_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("export over the register") << QStringList{"export", "-o", "$DATA/Kelvo.mdb"};
    QTest::newRow("workbook over the accounts")
        << QStringList{"export", "-o", "$DATA/Password.mdb", "--format", "xlsx"};
    QTest::newRow("new file in it") << QStringList{"export", "-o", "$DATA/register.csv"};
    QTest::newRow("through a linked folder") << QStringList{"export", "-o", "$LINKED/Kelvo.mdb"};
    QTest::newRow("through a dotted path") << QStringList{"export", "-o", "$DROP/x/../linked/./Kelvo.mdb"};
    QTest::newRow("print over the accounts") << QStringList{"print", "register", "-o", "$DATA/Password.mdb"};
    QTest::newRow("photos into it") << QStringList{"photos", "export", "$DATA", "--by", "學號", "--replace"};
    QTest::newRow("photos into it, linked") << QStringList{"photos", "export", "$LINKED/", "--by", "學號"};
    QTest::newRow("backup into it") << QStringList{"backup", "$DATA"};
    QTest::newRow("backup into it, linked") << QStringList{"backup", "$LINKED"};
}

void TestOutputs::outputsStayOutOfTheDataFolder()
{
    QFETCH(QStringList, args);
    QTemporaryDir drop;
    QVERIFY(QDir().mkpath(drop.filePath(QStringLiteral("x"))));
    QVERIFY(QFile::link(DataFolder::Path(), drop.filePath(QStringLiteral("linked"))));
    const QStringList before = dataFolderDigest();
    const Run run = admin(expand(args, drop.path()));
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(QStringLiteral("is in the data folder %1").arg(DataFolder::Path())), qPrintable(run.err));
    QCOMPARE(dataFolderDigest(), before);
}

// A folder others may write holds a link to one of the user's files, named as the output: the file stays as it
// was, whichever output is aimed at the link.
void TestOutputs::outputsNeverWriteThroughALink_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("export") << QStringList{"export", "-o", "$DROP/r.csv"};
    QTest::newRow("workbook") << QStringList{"export", "-o", "$DROP/r.csv", "--format", "xlsx"};
    QTest::newRow("print") << QStringList{"print", "permits", "-o", "$DROP/r.csv"};
    QTest::newRow("photos into a linked folder") << QStringList{"photos", "export", "$DROP/r.csv", "--by", "學號"};
}

void TestOutputs::outputsNeverWriteThroughALink()
{
    QFETCH(QStringList, args);
    QTemporaryDir home, drop;
    const QString victim = home.filePath(QStringLiteral(".bashrc"));
    writeFile(victim, "alias ls='ls --color'\n");
    const bool folder = args.at(0) == QLatin1String("photos");
    QVERIFY(QFile::link(folder ? home.path() : victim, drop.filePath(QStringLiteral("r.csv"))));
    const Run run = admin(expand(args, drop.path()));
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(QStringLiteral("is a symbolic link")), qPrintable(run.err));
    QCOMPARE(contents(victim), QByteArray("alias ls='ls --color'\n"));
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{".bashrc"});
    QCOMPARE(QDir(drop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"r.csv"});
}

void TestOutputs::outputsAreOwnerOnly_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("replacing");
    QTest::newRow("export") << QStringList{"export", "-o", "$DROP/out"} << false;
    QTest::newRow("export over a file others read") << QStringList{"export", "-o", "$DROP/out"} << true;
    QTest::newRow("workbook") << QStringList{"export", "-o", "$DROP/out", "--format", "xlsx"} << false;
    QTest::newRow("workbook over a file others read")
        << QStringList{"export", "-o", "$DROP/out", "--format", "xlsx"} << true;
    QTest::newRow("print") << QStringList{"print", "register", "-o", "$DROP/out"} << false;
}

void TestOutputs::outputsAreOwnerOnly()
{
    QFETCH(QStringList, args);
    QFETCH(bool, replacing);
    QTemporaryDir drop;
    const QString out = drop.filePath(QStringLiteral("out"));
    if (replacing) {
        writeFile(out, "old");
        QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther));
    }
    const mode_t umask = ::umask(0);
    const Run run = admin(expand(args, drop.path()));
    ::umask(umask);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(mode(out), 0600);
    QVERIFY(contents(out).size() > 3);
    // Nothing else is left beside it.
    QCOMPARE(QDir(drop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"out"});
}

// ESC from a file's name or from a value in the register would reach the terminal and could rewrite it.
void TestOutputs::controlCharactersAreShownEscaped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shown");
    QTest::newRow("photo import's listing")
        << QStringList{"photos", "import", "$DROP", "--by", "學號"} << "S\\x1b]0;owned\\x07\\x1b[2J.png";
    QTest::newRow("photo export's listing")
        << QStringList{"photos", "export", "$DROP/out", "--by", "學號"} << "record 2: 'S\\x1b[2J\\u{202e}'";
    QTest::newRow("account list") << QStringList{"user", "list"} << "瀏覽者\tgate\\x1b[31m\\x0aroot";
}

void TestOutputs::controlCharactersAreShownEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    QTemporaryDir drop;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(drop.filePath(QStringLiteral("S\x1b]0;owned\x07\x1b[2J.png")), "PNG"));
    TestData::MakeRecordDatabase(
        {{"A-1", {}, {}, {}, {}, {}, "S001", {}, {}, {}, TestData::SampleBitmap()},
         {"A-2", {}, {}, {}, {}, {}, QStringLiteral("S\x1b[2J\u202E"), {}, {}, {}, TestData::SampleBitmap()}});
    TestData::MakeAccountDatabase({{"管理者", "admin", "secret"}, {"瀏覽者", "gate\x1b[31m\nroot", "x"}});
    const Run run = admin(expand(args, drop.path()));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(shown), qPrintable(run.out));
    for (const QString& text : {run.out, run.err}) {
        QVERIFY(!text.contains(QChar(0x1b)));
        QVERIFY(!text.contains(QChar(0x07)));
        QVERIFY(!text.contains(QChar(0x202E)));
    }
}

void TestOutputs::passwordsTheLoginWindowCannotTake_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("as long as the box takes") << QByteArray(32767, 'a') + '\n' << QString();
    QTest::newRow("one more") << QByteArray(32768, 'a') + '\n' << "the login window takes at most 32767";
    QTest::newRow("40,000 characters") << QByteArray(40000, 'a') + '\n' << "the login window takes at most 32767";
    QTest::newRow("Big5 bytes") << QByteArray("\xB1\x4B\xBD\x58\n") << "not UTF-8";
    QTest::newRow("a stray byte") << QByteArray("pass\xFFword\n") << "not UTF-8";
}

void TestOutputs::passwordsTheLoginWindowCannotTake()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, refusal);
    for (const QStringList& args :
         {QStringList{"user", "add", "瀏覽者", "chen"}, QStringList{"user", "passwd", "管理者", "admin"}}) {
        const QList<Account> before = accounts();
        // An administrator's password is changed by one who knows an administrator's.
        const Run run = admin(args, (args[2] == QStringLiteral("管理者") ? "admin\nsecret\n" : "") + input);
        if (refusal.isEmpty()) {
            QVERIFY2(run.code == 0, qPrintable(run.err));
            continue;
        }
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(refusal), qPrintable(run.err));
        QCOMPARE(accounts().size(), before.size());
        QCOMPARE(accounts().last().hash, before.last().hash);
    }
}

void TestOutputs::invisibleCharactersInNames_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("code");
    QTest::newRow("zero-width space") << QStringLiteral("chen\u200B") << "U+200B";
    QTest::newRow("zero-width no-break space") << QStringLiteral("ch\uFEFFen") << "U+FEFF";
    QTest::newRow("right-to-left override") << QStringLiteral("ch\u202Een") << "U+202E";
    QTest::newRow("line separator") << QStringLiteral("chen\u2028admin") << "U+2028";
}

void TestOutputs::invisibleCharactersInNames()
{
    QFETCH(QString, account);
    QFETCH(QString, code);
    const Run add = admin({"user", "add", "瀏覽者", account}, "password\n");
    QCOMPARE(add.code, 1);
    QVERIFY2(add.err.contains(code), qPrintable(add.err));
    QCOMPARE(accounts().size(), 1);
    removeDataFolder();
    const Run init = admin({"init"}, account.toUtf8() + "\npassword\n");
    QCOMPARE(init.code, 1);
    QVERIFY2(init.err.contains(code), qPrintable(init.err));
    QVERIFY(!QFileInfo::exists(DataFolder::AccountDatabase()));
}

// Every range of Unicode's default-ignorable code points, at both ends, and the blanks that print as a space: an
// account name or a value holding one would stand beside the same name or plate without it. Their visible
// neighbours still pass.
void TestOutputs::defaultIgnorableCodePoints_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("refused");
    const std::pair<uint, uint> ranges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const auto& [first, last] : ranges) {
        QTest::addRow("U+%04X", first) << first << true;
        if (last != first)
            QTest::addRow("U+%04X", last) << last << true;
    }
    QTest::newRow("U+E0100, variation selector 17") << 0xE0100u << true;
    QTest::newRow("U+2800, braille blank") << 0x2800u << true;
    QTest::newRow("U+2801, braille dot") << 0x2801u << false;
    QTest::newRow("U+1161, after the fillers") << 0x1161u << false;
    QTest::newRow("U+FE10, after the selectors") << 0xFE10u << false;
    QTest::newRow("U+FFA1, after the halfwidth filler") << 0xFFA1u << false;
    QTest::newRow("U+E1000, after the tags") << 0xE1000u << false;
}

void TestOutputs::defaultIgnorableCodePoints()
{
    QFETCH(uint, code);
    QFETCH(bool, refused);
    // Not QString::fromUcs4, which takes a lone U+FEFF for a byte-order mark and drops it.
    const QChar pair[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
    const QString added = QChar::requiresSurrogates(code) ? QString(pair, 2) : QString(QChar(code));
    const QString shownCode = QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();

    const Run add = admin({"user", "add", "管理者", "admin" + added}, "admin\nsecret\npassword\n");
    QCOMPARE(add.code, refused ? 1 : 0);
    if (refused)
        QVERIFY2(add.err.contains(shownCode), qPrintable(add.err));
    QCOMPARE(accounts().size(), refused ? 1 : 2);

    QTemporaryDir drop;
    const QString csv = drop.filePath(QStringLiteral("plates.csv"));
    writeFile(csv, "車牌號碼\r\n" + ("A-1" + added).toUtf8() + "\r\n");
    const Run import = admin({"import", csv});
    QCOMPARE(import.code, refused ? 1 : 0);
    if (refused)
        QVERIFY2(import.err.contains(shownCode), qPrintable(import.err));
    QCOMPARE(registerText().size(), refused ? 1 : 2);
}

// A one-line file of megabytes: its first value is quoted in the message cut short, not whole.
void TestOutputs::oversizedLineMakesAShortMessage()
{
    QTemporaryDir drop;
    const QString path = drop.filePath(QStringLiteral("huge.csv"));
    writeFile(path, "車牌號碼," + QByteArray(4 << 20, 'x') + "\r\n");
    const Run run = admin({"import", path});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(QStringLiteral("line 1, column 2: a value of more than")), qPrintable(run.err.left(400)));
    QVERIFY2(run.err.size() < 1000, qPrintable(QString::number(run.err.size())));
    // A value from the file in a message: a few dozen characters of it.
    writeFile(path, "車牌號碼," + QByteArray(400, 'y') + "\r\nA-1,b\r\n");
    const Run unknown = admin({"import", path});
    QCOMPARE(unknown.code, 1);
    QVERIFY2(unknown.err.contains(QStringLiteral("unknown column name '%1...'").arg(QString(40, u'y'))),
             qPrintable(unknown.err));
    QVERIFY(!unknown.err.contains(QString(41, u'y')));
}

// A value holding ESC would drive the terminal it reached, and an export is a file for a spreadsheet: to a
// terminal it is refused, in either format; with -o the file gets the values as they are and the terminal only
// where they went.
void TestOutputs::exportNeverWritesToATerminal()
{
    const QString name = QStringLiteral("甲\x1b]0;owned\x07\x1b[2J");
    TestData::MakeRecordDatabase({{"A-1", {}, {}, name, {}, {}, "S001"}});
    for (const char* format : {"csv", "xlsx"}) {
        const auto [code, written] = onTerminal({"export", "--format", format});
        QCOMPARE(code, 1);
        QVERIFY2(written.contains("kelvo-admin: standard output is a terminal, which an export is not written to"),
                 written.constData());
        QVERIFY(!written.contains('\x1b'));
        QVERIFY(!written.contains("A-1"));
    }
    QTemporaryDir drop;
    const QString file = drop.filePath(QStringLiteral("out.csv"));
    const auto [code, written] = onTerminal({"export", "-o", file});
    QCOMPARE(code, 0);
    QVERIFY2(written.contains("Exported 1 records to"), written.constData());
    QVERIFY(!written.contains('\x1b'));
    QVERIFY(contents(file).contains(name.toUtf8()));
    // Not a terminal, as in a pipe: the CSV itself.
    const Run piped = admin({"export"});
    QCOMPARE(piped.code, 0);
    QVERIFY(piped.out.contains(name));
}

QTEST_MAIN(TestOutputs)
#include "TestOutputs.moc"
