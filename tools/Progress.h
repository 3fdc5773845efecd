#pragma once

#include <QString>
#include <QtGlobal>

// A progress bar on standard error for long runs; nothing at all when standard error is not a terminal.
class Progress
{
public:
    Progress(const QString& label, qint64 total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Set(qint64 done);
    void Finish();

private:
    void draw();

    QByteArray label_;
    qint64 total_;
    qint64 done_ = 0;
    int shown_ = -1; // the last permille drawn
    bool active_;
};
