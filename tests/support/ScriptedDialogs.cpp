#include "ScriptedDialogs.h"

#include <QTest>

void ScriptedDialogs::ShowMessage(const QString& text)
{
    log_.append({Kind::Message, text});
}

bool ScriptedDialogs::Confirm(const QString& text)
{
    log_.append({Kind::Confirm, text});
    return nextAnswer(text);
}

void ScriptedDialogs::ShowError(const QString& text)
{
    log_.append({Kind::Error, text});
}

bool ScriptedDialogs::ConfirmDelete()
{
    log_.append({Kind::ConfirmDelete, QStringLiteral("Delete record?")});
    return nextAnswer(QStringLiteral("Delete record?"));
}

void ScriptedDialogs::Beep()
{
    log_.append({Kind::Beep, QString()});
}

// A question with an empty queue records a test failure and answers false. qFail does not abort
// the caller, so the code under test keeps running with a No.
bool ScriptedDialogs::nextAnswer(const QString& text)
{
    if (answers_.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected question: ") + text), __FILE__, __LINE__);
        return false;
    }
    return answers_.takeFirst();
}

QStringList ScriptedDialogs::Lines() const
{
    QStringList lines;
    for (const Shown& shown : log_) {
        switch (shown.kind) {
        case Kind::Message:
            lines << QStringLiteral("message: ") + shown.text;
            break;
        case Kind::Confirm:
            lines << QStringLiteral("confirm: ") + shown.text;
            break;
        case Kind::Error:
            lines << QStringLiteral("error: ") + shown.text;
            break;
        case Kind::ConfirmDelete:
            lines << QStringLiteral("confirm-delete: ") + shown.text;
            break;
        case Kind::Beep:
            lines << QStringLiteral("beep");
            break;
        }
    }
    return lines;
}

QStringList ScriptedDialogs::Take()
{
    // Lines rebuilds the whole log each time. For example, with five entries and taken_ at 3, Take
    // returns the last two and sets taken_ to 5.
    const QStringList lines = Lines().mid(taken_);
    taken_ = log_.size();
    return lines;
}

// The queued answers are dropped along with the log, so no answer carries over.
void ScriptedDialogs::Clear()
{
    log_.clear();
    answers_.clear();
    taken_ = 0;
}
