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
