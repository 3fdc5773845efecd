#pragma once

#include "tools/Errors.h"

#include <QByteArray>
#include <QString>

class QIODevice;

// Questions asked on the terminal, or answers read line by line from standard input when it is not one.
namespace Console {

bool InputIsTerminal();
bool ErrorIsTerminal();
bool OutputIsTerminal();

// On a terminal: asks until a non-empty name is given. Otherwise: the next line, which must be non-empty.
QString AskAccount(const char* question = "Account name: ");
// An existing password: on a terminal asked once without echo, with the question; otherwise the next line, which must
// be non-empty. Never echoed or printed.
QString AskPassword(const char* question);
// On a terminal: asks twice without echo until both agree and the password is non-empty.
// Otherwise: the next line, which must be non-empty. Never echoed or printed.
QString AskNewPassword();

// stdout and stderr, each followed by a newline; control, format and separator characters shown escaped
// (Operation::Escaped), line feeds and tabs kept.
void Out(const QString& text);
void Err(const QString& text);
// Standard output as a device, for a command's raw bytes (an export without -o).
QIODevice& Output();

// While one exists, the commands read their input from it and write their output into it, and no stream is a
// terminal: how tests run commands in-process.
class Capture
{
public:
    explicit Capture(QByteArray input = {});
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    QByteArray Out() const;
    QByteArray Err() const;

    struct Buffers;

private:
    Buffers* buffers_;
};

} // namespace Console
