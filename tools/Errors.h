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

// A failure that the engine's text explains. Over a server kelvo-admin first asks whether the server still
// answers: when it does not, that is what the user reads, in one line, instead of what the lost connection left.
class EngineFailure : public Failure
{
public:
    using Failure::Failure;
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
