/*
 * Routes kelvo-admin's prompts, answers and messages through one place, so that a live Capture can
 * replace the real streams with buffers. Every read goes through readLine, which takes the next
 * line from the Capture's input or from stdin and rejects any line that is not UTF-8. On a
 * terminal a question is asked up to three times, and secrets are read under EchoOff, whose signal
 * handlers give echo back before the process dies. Off a terminal each answer is just the next
 * line and must be non-empty.
 */
#include "tools/Console.h"

#include "operations/Accounts.h"
#include "operations/Operation.h"
#include "schema/Schema.h"

#include <QBuffer>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

namespace Console {

// Capture's state: input is consumed from offset read onward, error collects stderr text, and
// output collects both Out's text and Output()'s raw bytes.
struct Capture::Buffers
{
    QByteArray input;
    qsizetype read = 0;
    QByteArray error;
    QBuffer output;
};

namespace {

// Set only while a Capture exists, and every function here tests it first. Captures must not
// overlap: the destructor sets this back to null, not to an earlier Capture.
Capture::Buffers* captured = nullptr;

constexpr int kTerminalAttempts = 3;

// The terminal's settings while echo is off, so that a signal can give the user their echo back.
struct termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the saved terminal settings back, then reinstates the default action and raises the signal
// again, so the process still ends as that signal would have ended it.
void restoreEchoAndDie(int signal)
{
    if (echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff
{
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            throw Failure(QStringLiteral("Cannot read the terminal's settings"));
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key, so the cursor leaves the prompt line while the
        // password itself stays hidden.
        quiet.c_lflag |= ECHONL;
        // Handlers go in before echo goes off, so there is never a moment with echo off and no
        // handler to turn it back on.
        for (int s : kSignals)
            previous_[index(s)] = std::signal(s, restoreEchoAndDie);
        echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            // restore() also puts the old handlers back, since a throwing constructor means no
            // destructor will run.
            restore();
            throw Failure(QStringLiteral("Cannot turn the terminal's echo off"));
        }
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static int index(int s) { return s == SIGINT ? 0 : s == SIGTERM ? 1 : s == SIGHUP ? 2 : 3; }
    void restore()
    {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        for (int s : kSignals)
            std::signal(s, previous_[index(s)]);
    }
    void (*previous_[4])(int) = {};
};

// Bytes in another encoding (Big5 from a pipe) would become U+FFFD, and different passwords the same one.
QString notUtf8()
{
    return QStringLiteral(
        "Standard input is not UTF-8 text; nothing changed (convert it, e.g. iconv -f big5 -t utf-8)");
}

// A password that the login window's box cannot hold could never sign in.
QString checkedPassword(const QString& password)
{
    if (!Accounts::PasswordFits(password))
        throw Failure(QStringLiteral("The password is %1 characters long; the login window takes at most %2")
                          .arg(password.size())
                          .arg(Accounts::MaxPasswordLength));
    return password;
}

// One line of standard input without its line end; false at end of input. The raw bytes are wiped after use.
bool readLine(QString& line)
{
    if (captured) {
        const QByteArray& input = captured->input;
        if (captured->read >= input.size())
            return false;
        // Example: with input "ab\r\ncd" and read 0, end is 3 and next is 4, the CR trims end to
        // 2, and the line is "ab". On the next call no '\n' is found, so next and end are both 6
        // and the line is "cd".
        qsizetype end = input.indexOf('\n', captured->read);
        const qsizetype next = end < 0 ? input.size() : end + 1;
        if (end < 0)
            end = input.size();
        while (end > captured->read && input.at(end - 1) == '\r')
            --end;
        const QByteArrayView bytes(input.constData() + captured->read, end - captured->read);
        // The offset moves past the line before the UTF-8 check, so a rejected line is still
        // consumed.
        captured->read = next;
        if (!bytes.isValidUtf8())
            throw Failure(notUtf8());
        line = QString::fromUtf8(bytes);
        return true;
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t length = getline(&buffer, &capacity, stdin);
    if (length < 0) {
        std::free(buffer);
        return false;
    }
    ssize_t end = length;
    // Strips any trailing run of CR and LF, so CRLF line ends give the same text as LF.
    while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r'))
        --end;
    const bool utf8 = QByteArrayView(buffer, end).isValidUtf8();
    if (utf8)
        line = QString::fromUtf8(buffer, end);
    // The whole capacity is zeroed, not just the line, because getline's buffer can hold password
    // bytes. The UTF-8 result is kept so that the throw comes only after the buffer is freed.
    sodium_memzero(buffer, capacity);
    std::free(buffer);
    if (!utf8)
        throw Failure(notUtf8());
    return true;
}

void writeError(const QByteArray& bytes)
{
    if (captured)
        captured->error += bytes;
    else
        std::fputs(bytes.constData(), stderr);
}

void prompt(const char* text)
{
    if (captured) {
        writeError(text);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

QString readRequiredLine(const QString& what)
{
    QString line;
    if (!readLine(line))
        throw Failure(QStringLiteral("Standard input ended before the %1").arg(what));
    line = Schema::Trim(line);
    if (line.isEmpty())
        throw Failure(QStringLiteral("The %1 on standard input is empty").arg(what));
    return line;
}

QString readSecret(const char* text)
{
    // The prompt is written while echo is still on. The destructor of quiet restores the terminal
    // on return and on any throw.
    prompt(text);
    EchoOff quiet;
    QString line;
    if (!readLine(line))
        throw Failure(QStringLiteral("No password given"));
    return Schema::Trim(line);
}

} // namespace

bool InputIsTerminal()
{
    return !captured && isatty(STDIN_FILENO) == 1;
}

bool ErrorIsTerminal()
{
    return !captured && isatty(STDERR_FILENO) == 1;
}

bool OutputIsTerminal()
{
    return !captured && isatty(STDOUT_FILENO) == 1;
}

QString AskAccount(const char* question)
{
    if (!InputIsTerminal())
        return readRequiredLine(QStringLiteral("account name"));
    // An empty line uses up an attempt, while end of input stops asking at once.
    for (int attempt = 0; attempt < kTerminalAttempts; ++attempt) {
        prompt(question);
        QString line;
        if (!readLine(line))
            break;
        line = Schema::Trim(line);
        if (!line.isEmpty())
            return line;
        Err(QStringLiteral("The account name must not be empty."));
    }
    throw Failure(QStringLiteral("No account name given"));
}

QString AskPassword(const char* question)
{
    if (!InputIsTerminal())
        return readRequiredLine(QStringLiteral("password"));
    return readSecret(question);
}

QString AskNewPassword()
{
    if (!InputIsTerminal())
        return checkedPassword(readRequiredLine(QStringLiteral("password")));
    // An empty first answer, or two answers that differ, each use one of the three attempts. The
    // length limit is checked only once the two agree, and exceeding it throws instead of asking
    // again.
    for (int attempt = 0; attempt < kTerminalAttempts; ++attempt) {
        const QString first = readSecret("Password: ");
        if (first.isEmpty()) {
            Err(QStringLiteral("The password must not be empty."));
            continue;
        }
        const QString second = readSecret("Password again: ");
        if (first == second)
            return checkedPassword(first);
        Err(QStringLiteral("The two passwords differ."));
    }
    throw Failure(QStringLiteral("No password set"));
}

// Whatever a message quotes, an ESC from a file's name or a register's value never reaches the terminal as one.
void Out(const QString& text)
{
    const QByteArray bytes = (Operation::Escaped(text, true) + QLatin1Char('\n')).toUtf8();
    if (captured)
        captured->output.write(bytes);
    else
        std::fputs(bytes.constData(), stdout);
}

void Err(const QString& text)
{
    writeError((Operation::Escaped(text, true) + QLatin1Char('\n')).toUtf8());
}

QIODevice& Output()
{
    if (captured)
        return captured->output;
    // Opened on stdout only once. stdout is flushed first, so text already written through stdio
    // comes out ahead of this device's bytes.
    static QFile standardOutput;
    if (!standardOutput.isOpen()) {
        std::fflush(stdout);
        standardOutput.open(stdout, QIODevice::WriteOnly);
    }
    return standardOutput;
}

Capture::Capture(QByteArray input) : buffers_(new Buffers)
{
    buffers_->input = std::move(input);
    buffers_->output.open(QIODevice::WriteOnly);
    captured = buffers_;
}

Capture::~Capture()
{
    captured = nullptr;
    delete buffers_;
}

QByteArray Capture::Out() const
{
    return buffers_->output.data();
}

QByteArray Capture::Err() const
{
    return buffers_->error;
}

} // namespace Console
