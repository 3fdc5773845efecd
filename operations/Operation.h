#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <exception>
#include <functional>

// What every whole-register operation shares: progress that can stop it, and failures as data that the caller
// words (kelvo-admin in English, the record window in Chinese). No console and no widget here.
namespace Operation {

// Called now and then with the work done and the whole (both in the operation's own unit: rows, files, bytes).
// Returning false asks the operation to stop: it throws Stopped, having written nothing that stays.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Calls `progress` when there is one; throws Stopped when it asks to stop.
void Report(const Progress& progress, qint64 done, qint64 total);

// Text as kelvo-admin and the windows show it: control characters (C0, DEL, C1) as \x1b, format and separator
// characters (Schema::InvisibleCharacter's) as \u{202e}, so that a value can neither drive the terminal nor turn
// the message around it. `lines` keeps line feeds and tabs, for a message's own layout.
QString Escaped(QStringView text, bool lines = false);
// A value as a message quotes it: escaped, and cut to ShownLength characters with "..." after, so that a file's
// oversized field never makes an oversized message.
constexpr qsizetype ShownLength = 40;
QString Shown(QStringView value);

class Stopped : public std::exception
{
public:
    const char* what() const noexcept override { return "stopped"; }
};

// An operation's failure: `Kind` is the operation's own enumeration of what can go wrong, `values` the things the
// failure names, in the order the kind documents (a path, a count, the engine's text). The caller renders it.
template <typename Kind> class Error : public std::exception
{
public:
    Error(Kind kind, QStringList values) : kind_(kind), values_(std::move(values)), text_(values_.join(u' ').toUtf8())
    {
    }
    Kind What() const { return kind_; }
    const QStringList& Values() const { return values_; }
    QString Value(qsizetype i) const { return values_.value(i); }
    const char* what() const noexcept override { return text_.constData(); }

private:
    Kind kind_;
    QStringList values_;
    QByteArray text_;
};

} // namespace Operation
