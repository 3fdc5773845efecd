#pragma once

#include <QString>
#include <stdexcept>

// A failure the user reads on stderr; kelvo-admin exits 1.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString Text() const { return QString::fromUtf8(what()); }
};

// Wrong command line; kelvo-admin prints the usage and exits 2.
// `usage` is the command's own help; without it, kelvo-admin's list of commands is shown.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString& text, const QString& usage = {})
        : std::runtime_error(text.toStdString()), usage_(usage)
    {
    }
    QString Text() const { return QString::fromUtf8(what()); }
    QString Usage() const { return usage_; }

private:
    QString usage_;
};

// Questions asked on the terminal, or answers read line by line from standard input when it is not one.
namespace Console {

bool InputIsTerminal();
bool ErrorIsTerminal();

// On a terminal: asks until a non-empty name is given. Otherwise: the next line, which must be non-empty.
QString AskAccount();
// On a terminal: asks twice without echo until both agree and the password is non-empty.
// Otherwise: the next line, which must be non-empty. Never echoed or printed.
QString AskNewPassword();

void Out(const QString& text); // stdout, followed by a newline
void Err(const QString& text); // stderr, followed by a newline

} // namespace Console
