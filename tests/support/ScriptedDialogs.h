#pragma once

#include "desktop/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

// A Dialogs that records every box and answers questions from a queue. A question with no answer queued
// fails the running test at once (and is answered No) instead of waiting for a click that never comes.
class ScriptedDialogs : public Dialogs
{
public:
    enum class Kind { Message, Confirm, Error, ConfirmDelete, Beep };
    struct Shown
    {
        Kind kind;
        QString text;
    };

    void ShowMessage(const QString& text) override;
    bool Confirm(const QString& text) override;
    void ShowError(const QString& text) override;
    bool ConfirmDelete() override;
    void Beep() override;

    // Answers for the next questions, in order (true: Yes / OK).
    void Answer(bool yes) { answers_.append(yes); }
    int PendingAnswers() const { return answers_.size(); }

    const QList<Shown>& Log() const { return log_; }
    // The log as readable lines, such as "message: 資料已儲存", "error: ...", "beep".
    QStringList Lines() const;
    // Lines() since the last call of Take(), then forgets them.
    QStringList Take();
    void Clear();

private:
    bool nextAnswer(const QString& text);

    QList<Shown> log_;
    QList<bool> answers_;
    int taken_ = 0;
};
